/*
 * Drives the button widgets with synthetic mouse, key, hover and accessibility input and checks
 * their colours, scale, sizes, focus and tooltips. The fixture replaces the process-wide inputs
 * they read: the appearance, the animation clock, the Alt guard's time and the rendering flags.
 * Animations therefore move only when a test advances the clock, and the guard's time only when a
 * test changes its own time value. Appearance and rendering flags are set before a button is
 * created, so that it starts out under them.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QtTest/qtestspontaneevent.h>

#include "app/itsm/ui/foundation/alt_guard.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/tooltip.h"
#include "app/start/rendering_probe.h"

namespace {

using namespace std::chrono_literals;

// The events go straight to the widget, so the result doesn't depend on where the real pointer is.
void hover(QWidget& widget, bool in) {
    if (in) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&widget, &leave);
    }
}

QColor over(QColor top, QColor base) { return itsmCompositeOver(top, base); }

class ButtonsTest : public ::testing::Test {
protected:
    // These settings are process-wide, so the destructor has to undo them or later tests would
    // inherit a stopped clock or a dangling appearance.
    ButtonsTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
        ItsmAltGuard::_reset();
        ItsmAltGuard::now = [this] { return at; };
        softwareRenderingFlags().setAll(false);
    }
    ~ButtonsTest() override {
        ItsmAnimationClock::setManual(false);
        ItsmAltGuard::_reset();
        softwareRenderingFlags().setAll(false);
        Appearance::install(nullptr);
    }

    const ItsmColors& colors() const { return *ItsmTheme::_platform(ItsmBrightness::light, false)->colors; }

    FakeAppearance appearance{AppearanceState{}};
    // Time for the Alt guard alone, separate from the animation clock; advancing one doesn't move
    // the other.
    std::chrono::steady_clock::time_point at{100s};
};

TEST_F(ButtonsTest, AButtonWithoutAnActionShowsNoFeedbackAndIsDisabledForAssistiveTechnology) {
    ItsmButton button("Open", ItsmButtonKind::primary);
    button.show();
    const QColor rest = button.currentFill();
    hover(button, true);
    QTest::mousePress(&button, Qt::LeftButton);
    // Hover and press events do arrive here, but without an action none of them may show in the
    // reported state.
    EXPECT_EQ(button.pressState(), (ItsmPressState{false, false, false, false}));
    EXPECT_EQ(button.currentFill(), rest);
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    // A disabled primary keeps its full accent fill.
    EXPECT_EQ(rest, colors().accent);

    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&button);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Button);
    EXPECT_TRUE(node->state().disabled);
    EXPECT_EQ(node->text(QAccessible::Name), "Open");
    // What assistive technology is told can be set apart from the action: the node reads as
    // enabled although there is still no callback.
    button.setSemanticEnabled(true);
    EXPECT_FALSE(node->state().disabled);

    // Enabled later, the flags set while disabled are not reported until they happen again.
    int activations = 0;
    button.setOnPressed([&activations] { ++activations; });
    EXPECT_EQ(button.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    // The accessibility press takes the same callback as a click or a key.
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(activations, 1);
}

TEST_F(ButtonsTest, TheAltGuardBlocksEnterAndSpaceButNotAClick) {
    int activations = 0;
    ItsmButton button("Send");
    button.setOnPressed([&activations] { ++activations; });
    button.show();
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    // A key event built by hand isn't marked as coming from the system, so the mark is set before
    // the guard sees it.
    QSpontaneKeyEvent::setSpontaneous(&altUp);
    ItsmAltGuard::_onKey(altUp);

    // 300 ms after Alt is released Return, Space and the keypad's Enter are all swallowed, while
    // the mouse click still counts.
    at += 300ms;
    for (const int key : {Qt::Key_Return, Qt::Key_Space}) QTest::keyClick(&button, static_cast<Qt::Key>(key));
    QTest::keyClick(&button, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(activations, 0);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(activations, 1);

    // Now 600 ms after the release, each of the three keys activates once, which with the earlier
    // click makes four.
    at += 300ms;
    QTest::keyClick(&button, Qt::Key_Return);
    QTest::keyClick(&button, Qt::Key_Space);
    QTest::keyClick(&button, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(activations, 4);
    // Modified keys are not activations.
    QTest::keyClick(&button, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(&button, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(activations, 4);
}

TEST_F(ButtonsTest, PressesShrinkOnlyWithFullMotionAndHardwareRendering) {
    struct Row {
        const char* name;
        bool reduced;
        bool software;
        double scale;
    };
    // Either condition alone is enough to switch the shrinking off. The pressed state is still set
    // in all three rows; only the scale stays at 1.
    const Row rows[] = {{"normal", false, false, 0.98}, {"reduced motion", true, false, 1.0}, {"software", false, true, 1.0}};
    for (const Row& row : rows) {
        appearance.set(AppearanceState{.disableAnimations = row.reduced});
        softwareRenderingFlags().setAll(row.software);
        ItsmButton button("Go");
        button.setOnPressed([] {});
        button.show();
        QTest::mousePress(&button, Qt::LeftButton);
        EXPECT_TRUE(button.pressState().pressed) << row.name;
        // 200 ms is long enough for the scale to settle, so the end value is compared and not one
        // on the way.
        ItsmAnimationClock::advance(200ms);
        EXPECT_DOUBLE_EQ(button.currentScale(), row.scale) << row.name;
        QTest::mouseRelease(&button, Qt::LeftButton);
        ItsmAnimationClock::advance(200ms);
        EXPECT_DOUBLE_EQ(button.currentScale(), 1.0) << row.name;
    }
}

TEST_F(ButtonsTest, ColoursFollowTheHoverDurationAndAreImmediateUnderSoftwareRendering) {
    const ItsmColors& c = colors();
    // The theme colours can be translucent, so the expected fill is built in painting order: the
    // standard fill over the surface, then the hover overlay over that result.
    const QColor rest = over(c.standardFill, c.surface);
    const QColor hovered = over(c.hoverOverlay, rest);
    {
        ItsmButton button("Standard");
        button.setOnPressed([] {});
        button.show();
        hover(button, true);
        EXPECT_TRUE(button.pressState().hovered);
        EXPECT_EQ(button.currentFill(), rest);  // the transition starts here
        // Halfway through the 90 ms transition the fill has left its resting colour; after the
        // second 45 ms it has to match the hovered one exactly.
        ItsmAnimationClock::advance(45ms);
        EXPECT_NE(button.currentFill(), rest);
        ItsmAnimationClock::advance(45ms);
        EXPECT_EQ(button.currentFill(), hovered);
    }
    // Without hardware rendering there is no transition, so the hovered colour is expected without
    // advancing the clock.
    softwareRenderingFlags().setAll(true);
    ItsmButton button("Standard");
    button.setOnPressed([] {});
    button.show();
    hover(button, true);
    EXPECT_EQ(button.currentFill(), hovered);
}

TEST_F(ButtonsTest, SizesAndPaddingsFollowTheKind) {
    struct Row {
        ItsmButtonKind kind;
        bool large;
        int minWidth, paddingH, paddingV, height;
    };
    // Heights follow from the vertical padding: one 20-pixel line, the padding twice and 2 more
    // pixels. That is 20 + 10 + 2 = 32, or 20 + 18 + 2 = 40 for a large button.
    const Row rows[] = {
        {ItsmButtonKind::subtle, false, 0, 7, 5, 32},
        {ItsmButtonKind::standard, false, 88, 13, 5, 32},
        {ItsmButtonKind::primary, false, 88, 13, 5, 32},
        {ItsmButtonKind::standard, true, 88, 13, 9, 40},
    };
    for (const Row& row : rows) {
        ItsmButton button("OK", row.kind);
        button.setLarge(row.large);
        EXPECT_EQ(button.minimumButtonWidth(), row.minWidth);
        EXPECT_EQ(button.paddingHorizontal(), row.paddingH);
        EXPECT_EQ(button.paddingVertical(), row.paddingV);
        EXPECT_EQ(button.sizeHint().height(), row.height);
        EXPECT_GE(button.sizeHint().width(), row.minWidth);
    }
    ItsmButton subtle("OK", ItsmButtonKind::subtle);
    // With no minimum width a short label may make the button narrower than the 88 pixels of the
    // other kinds.
    EXPECT_LT(subtle.sizeHint().width(), 88);
    // A wrapped label takes at most two lines, the second cut with an ellipsis.
    ItsmButton wrapped(QString("Remind me about this campaign tomorrow morning at nine o'clock please"), ItsmButtonKind::standard);
    wrapped.setWrap(true);
    // Lines are broken for the current width, so the button is resized before they are read. Two
    // lines give 40 + 10 + 2 = 52 pixels.
    wrapped.resize(160, wrapped.heightForWidth(160));
    const QStringList lines = wrapped.labelLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_EQ(wrapped.heightForWidth(160), 2 * 20 + 2 * 5 + 2);
}

TEST_F(ButtonsTest, HighContrastOutlines) {
    appearance.set(AppearanceState{.highContrast = true});
    const ItsmColors& c = *ItsmTheme::_platform(ItsmBrightness::light, true)->colors;
    ItsmIconButton toggled(ItsmGlyphs::snooze(), "Remind me later…");
    toggled.setOnPressed([] {});
    toggled.setToggled(true);
    // Lets the change to the toggled look finish before the colours are compared.
    ItsmAnimationClock::advance(100ms);
    EXPECT_EQ(toggled.currentOutline(), c.accent);
    EXPECT_EQ(toggled.glyphColor(), c.textPrimary);
    ItsmIconButton plain(ItsmGlyphs::close(), "Close");
    plain.setOnPressed([] {});
    // High contrast alone gives an icon button no outline; that takes the toggled state. The
    // standard button below has one at rest, even without an action.
    EXPECT_EQ(plain.currentOutline().alpha(), 0);
    EXPECT_EQ(plain.glyphColor(), c.textSecondary);
    ItsmButton standard("Later");
    EXPECT_EQ(standard.currentOutline(), c.controlStroke);
    EXPECT_EQ(standard.currentFill(), c.controlFill);
    ItsmIconButton disabled(ItsmGlyphs::chevronLeft(), "Previous message");
    // An icon button without an action fades, unlike the primary button, which keeps its full
    // fill.
    EXPECT_DOUBLE_EQ(disabled.opacity(), 0.4);
    EXPECT_EQ(plain.sizeHint(), QSize(32, 32));
}

TEST_F(ButtonsTest, EqualButtonBarStacksFullWidthEightApart) {
    EqualButtonBar bar;
    auto* first = new ItsmButton("Acknowledge", ItsmButtonKind::primary);
    auto* second = new ItsmButton("Later");
    bar.addButton(first);
    bar.addButton(second);
    bar.resize(348, 200);
    bar.show();
    // Applies the layout at once; otherwise the sizes could still be the old ones until the event
    // loop runs.
    bar.layout()->activate();
    EXPECT_EQ(first->width(), 348);
    EXPECT_EQ(second->width(), 348);
    EXPECT_EQ(second->y() - (first->y() + first->height()), 8);
    EqualButtonBar single;
    // The subtle kind has no minimum width, so the 300 pixels can only come from the bar
    // stretching it.
    auto* only = new ItsmButton("OK", ItsmButtonKind::subtle);
    single.addButton(only);
    single.resize(300, 40);
    single.show();
    single.layout()->activate();
    EXPECT_EQ(only->width(), 300);
}

TEST_F(ButtonsTest, FocusNeverChangesAButtonsGeometry) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new ItsmButton("Focus me");
    button->setOnPressed([] {});
    layout->addWidget(button);
    window.show();
    // Qt gives a widget keyboard focus only inside the active window.
    QApplication::setActiveWindow(&window);
    window.layout()->activate();
    const QRect before = button->geometry();
    button->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(button->pressState().focused);
    // Laying out again brings out any size change that focus might have caused, such as a wider
    // border in the size hint.
    window.layout()->activate();
    EXPECT_EQ(button->geometry(), before);
}

TEST_F(ButtonsTest, TheTooltipShowsAfterHalfASecondOutsideTheAccessibilityTree) {
    ItsmIconButton button(ItsmGlyphs::copy(), "Copy address");
    button.setTooltip(true);
    EXPECT_EQ(button.tooltip(), nullptr);  // no action, no tooltip
    button.setOnPressed([] {});
    ASSERT_NE(button.tooltip(), nullptr);
    button.show();
    hover(button, true);
    // The delay is 500 ms exactly: nothing at 499, shown one millisecond later.
    ItsmAnimationClock::advance(499ms);
    EXPECT_FALSE(button.tooltip()->isShown());
    ItsmAnimationClock::advance(1ms);
    ASSERT_TRUE(button.tooltip()->isShown());
    // Nothing in the tree speaks the tooltip: its window's node is silent and invisible.
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; i < app->childCount(); ++i) {
        QAccessibleInterface* node = app->child(i);
        // The button is a top-level window here and rightly carries this name, so it is left out
        // of the search.
        if (node->object() != &button) {
            EXPECT_NE(node->text(QAccessible::Name), "Copy address");
        }
        if (node->object() == button.tooltip()->popup()) {
            EXPECT_TRUE(node->state().invisible);
            EXPECT_EQ(node->childCount(), 0);
        }
    }
    // Leaving hides the tooltip at once, with no time passing on the clock.
    hover(button, false);
    EXPECT_FALSE(button.tooltip()->isShown());
}

TEST_F(ButtonsTest, LinksAndUnderlines) {
    ItsmLinkButton link("Why am I seeing this?");
    // Only changes the role that is announced; the press callback is set in the same way as for a
    // button.
    link.setLink(true);
    link.setOnPressed([] {});
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&link)->role(), QAccessible::Link);
    EXPECT_GE(link.sizeHint().height(), 24);
    EXPECT_EQ(link.underlineColor(), colors().link);
    struct Row {
        double baseline, ratio, offset;
    };
    // The offset is in logical pixels but has to land on a whole device pixel: 15.5 at ratio 2 is
    // 31, and 22 / 1.5 at ratio 1.5 is 22. A ratio of 0 gives the same result as 1, so it must not
    // be used as a divisor.
    for (const Row row : {Row{13.3, 1, 15}, Row{13.3, 2, 15}, Row{13.3, 1.5, 22 / 1.5}, Row{13.8, 2, 15.5}, Row{13.3, 0, 15}})
        EXPECT_DOUBLE_EQ(ItsmUnderline::offset(row.baseline, row.ratio), row.offset) << row.baseline << " " << row.ratio;
}

}  // namespace
