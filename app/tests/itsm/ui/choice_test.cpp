/*
 * Drives a group of options through key, mouse and accessibility events, and checks the colours an
 * option box takes in each state. The Group helper holds the selection; its items report back
 * through callbacks, where selecting rewrites that state and reconfigures all items, while arrows,
 * Home and End only move the focus through the shared RovingFocus. The fixture replaces the clock
 * and the Alt query of ItsmAltGuard, which are static, so it resets the guard before and after
 * each test. Checks on the real focus need a shown, active window first.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QtTest/qtestspontaneevent.h>

#include <map>
#include <set>

#include "app/itsm/ui/foundation/alt_guard.h"
#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/choice.h"

namespace {

using namespace std::chrono_literals;

// A radio group as the question fields build it: the selected option (or the first) is the tab
// stop, arrows move the focus, Space selects.
class Group : public QWidget {
public:
    // The items are configured while the vector is still filling. That works because the callbacks
    // read items.size() when they are called, not when they are made.
    Group(int count, ChoiceRole role, std::function<void()> onSubmit = {}) : role_(role), onSubmit_(std::move(onSubmit)) {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        for (int i = 0; i < count; ++i) {
            items.push_back(new ItsmChoiceItem(config(i)));
            layout->addWidget(items.back());
        }
        auto* outer = new QVBoxLayout(this);
        // The group is built as required and not invalid, which the accessibility test reads back
        // as "Required".
        semantics = new ChoiceGroupSemantics("Pick one", role == ChoiceRole::radio, false, true, content);
        outer->addWidget(semantics);
    }

    // Takes a snapshot of selected and disabled for one option. A test that changes either must
    // call rebuild() before the items show it.
    ChoiceItemConfig config(int i) {
        ChoiceItemConfig c;
        c.node = roving.node(i);
        // With nothing selected (-1) option 0 is the tab stop, otherwise the selected one, so Tab
        // can still enter a group that has no answer yet.
        c.tabStop = i == (selected < 0 ? 0 : selected);
        c.checked = i == selected;
        c.role = role_;
        c.label = QString("Option %1").arg(i);
        c.hint = i == 0 ? std::optional<QString>("first") : std::nullopt;
        // selected has to change before rebuild(), because config() reads it to work out the
        // checked state and the tab stop.
        c.onSelect = [this, i] {
            selects << i;
            selected = i;
            rebuild();
        };
        // Wraps at both ends without touching the selection. Adding count keeps the left side of %
        // from going negative: of three options, -1 from 0 gives (0 - 1 + 3) % 3 = 2, and +1 from
        // 2 gives 0.
        c.onMove = [this, i](int step) {
            moves << step;
            const int count = static_cast<int>(items.size());
            roving.focus((i + step + count) % count);
        };
        c.onEdge = [this](bool end) { roving.focus(end ? static_cast<int>(items.size()) - 1 : 0); };
        // May be empty, and then the item leaves Enter unhandled.
        c.onSubmit = onSubmit_;
        c.enabled = disabled.count(i) == 0;
        // Keeps the last state each option was built with, so a test can see what the visual was
        // told as well as what the item reports.
        c.builder = [this, i](const ChoiceItemState& state) {
            states[i] = state;
            // The two marks are different types, so both branches are cast to the common base for
            // the conditional to compile.
            QWidget* mark = role_ == ChoiceRole::radio ? static_cast<QWidget*>(new RadioMark(state.selected))
                                                       : static_cast<QWidget*>(new CheckMark(state.selected));
            return new OptionBox(state, mark, QString("Option %1").arg(i));
        };
        return c;
    }
    // Reconfigures the items in place. onSelect runs this from inside an item's own callback, so
    // replacing the widgets here would delete the caller.
    void rebuild() {
        for (int i = 0; i < static_cast<int>(items.size()); ++i) items[i]->configure(config(i));
    }

    RovingFocus roving;
    std::vector<ItsmChoiceItem*> items;
    ChoiceGroupSemantics* semantics = nullptr;
    std::map<int, ChoiceItemState> states;
    std::set<int> disabled;
    // Index of the chosen option, -1 for none.
    int selected = -1;
    QList<int> selects;
    // Steps passed to onMove, in order. Home and End go through onEdge and leave no entry here.
    QList<int> moves;

private:
    ChoiceRole role_;
    std::function<void()> onSubmit_;
};

class ChoiceTest : public ::testing::Test {
protected:
    // The clock hook captures this fixture, so the guard must not call it once the test is over.
    ChoiceTest() {
        ItsmAltGuard::_reset();
        ItsmAltGuard::now = [this] { return at; };
        // An Alt flag on an event counts as held (the framework agrees).
        ItsmAltGuard::frameworkAltDown = [] { return false; };
    }
    ~ChoiceTest() override { ItsmAltGuard::_reset(); }

    // A widget gets the real focus only in an active window, hence the wait and the activation
    // before focus(). A failed ASSERT leaves only this helper; the calling test goes on.
    void showAndFocus(Group& group, int index) {
        group.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&group));
        QApplication::setActiveWindow(&group);
        group.roving.focus(index);
    }

    // The time the guard sees. It moves only when a test adds to it, so no test has to sleep.
    std::chrono::steady_clock::time_point at{100s};
};

TEST_F(ChoiceTest, OnlyTheTabStopIsReachedByTabAndArrowsReachTheOthers) {
    Group group(3, ChoiceRole::radio);
    group.selected = 1;
    group.rebuild();
    // ClickFocus keeps an option out of the Tab order while a click can still focus it.
    EXPECT_EQ(group.items[0]->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(group.items[1]->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(group.items[2]->focusPolicy(), Qt::ClickFocus);
    showAndFocus(group, 1);
    EXPECT_EQ(QApplication::focusWidget(), group.items[1]);
    QTest::keyClick(group.items[1], Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), group.items[2]);
    EXPECT_EQ(group.roving.lastFocused(), 2);
    QTest::keyClick(group.items[2], Qt::Key_Home);
    EXPECT_EQ(QApplication::focusWidget(), group.items[0]);
    QTest::keyClick(group.items[0], Qt::Key_End);
    EXPECT_EQ(QApplication::focusWidget(), group.items[2]);
    // Left and Up both step by -1, taking the focus from 2 to 1 and then to 0.
    QTest::keyClick(group.items[2], Qt::Key_Left);
    QTest::keyClick(group.items[1], Qt::Key_Up);
    EXPECT_EQ(group.moves, (QList<int>{1, -1, -1}));
    // The focus highlight shows for keyboard focus only.
    EXPECT_TRUE(group.items[0]->state().focused);
}

TEST_F(ChoiceTest, SpaceSelectsExceptRightAfterAltAndModifiedKeysAreNotHandled) {
    Group group(3, ChoiceRole::radio);
    showAndFocus(group, 0);
    // Marked spontaneous so that it passes for a key event from the window system, then handed
    // straight to the guard.
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    QSpontaneKeyEvent::setSpontaneous(&altUp);
    ItsmAltGuard::_onKey(altUp);
    // Space is swallowed 300 ms after the Alt release and selects again at 600 ms, so the cutoff
    // lies between the two.
    at += 300ms;
    QTest::keyClick(group.items[0], Qt::Key_Space);
    EXPECT_TRUE(group.selects.isEmpty());
    at += 300ms;
    QTest::keyClick(group.items[0], Qt::Key_Space);
    EXPECT_EQ(group.selects, QList<int>{0});

    for (const Qt::KeyboardModifier modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::MetaModifier, Qt::AltModifier}) {
        for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End, Qt::Key_Space, Qt::Key_Return}) {
            // Sent by hand because keyClick() would not give back the accepted flag. A key event
            // starts out accepted, so the item has to ignore it explicitly for it to stay
            // available to others.
            QKeyEvent press(QEvent::KeyPress, key, modifier);
            QApplication::sendEvent(group.items[0], &press);
            EXPECT_FALSE(press.isAccepted()) << key << " with " << modifier;
        }
    }
    EXPECT_EQ(group.selects, QList<int>{0});
    EXPECT_TRUE(group.moves.isEmpty());
}

TEST_F(ChoiceTest, ADisabledOptionShowsNoFeedbackIgnoresClickAndSpaceButPassesArrows) {
    Group group(3, ChoiceRole::radio);
    group.disabled = {1};
    // The enabled flag is part of the snapshot in config(), so the new disabled set needs a
    // rebuild to take effect.
    group.rebuild();
    showAndFocus(group, 0);
    ItsmChoiceItem* off = group.items[1];
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(off, &enter);
    QTest::mousePress(off, Qt::LeftButton);
    EXPECT_FALSE(group.states[1].hovered);
    EXPECT_FALSE(group.states[1].pressed);
    EXPECT_FALSE(off->state().hovered);
    QTest::mouseRelease(off, Qt::LeftButton);
    EXPECT_EQ(off->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(group.items[0]->cursor().shape(), Qt::PointingHandCursor);
    // Arrows do not skip a disabled option: Down goes from 0 to 1, and from there on to 2. The
    // option can hold the focus and be read out, but Space does nothing on it.
    QTest::keyClick(group.items[0], Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), off);
    QTest::keyClick(off, Qt::Key_Space);
    EXPECT_TRUE(group.selects.isEmpty());
    QTest::keyClick(off, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), group.items[2]);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(off);
    EXPECT_TRUE(node->state().disabled);
    // No action is offered either, so assistive technology cannot select what the mouse and the
    // keyboard cannot.
    EXPECT_TRUE(node->actionInterface()->actionNames().isEmpty());

    // An enabled option: hover and press show, a click selects.
    QApplication::sendEvent(group.items[2], &enter);
    QTest::mousePress(group.items[2], Qt::LeftButton);
    EXPECT_TRUE(group.items[2]->state().hovered);
    EXPECT_TRUE(group.items[2]->state().pressed);
    QTest::mouseRelease(group.items[2], Qt::LeftButton);
    EXPECT_EQ(group.selects, QList<int>{2});
    EXPECT_FALSE(group.items[2]->state().pressed);
}

TEST_F(ChoiceTest, EnterSubmitsOnlyWithASubmitHandler) {
    int submitted = 0;
    Group withSubmit(2, ChoiceRole::radio, [&submitted] { ++submitted; });
    QTest::keyClick(withSubmit.items[0], Qt::Key_Return);
    // The Enter key of the number pad arrives with KeypadModifier, which must not count as a
    // modifier that leaves the key unhandled.
    QTest::keyClick(withSubmit.items[0], Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(submitted, 2);
    // Without a handler Enter must stay unaccepted and must not fall back to selecting the option.
    Group category(2, ChoiceRole::radio);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(category.items[0], &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_TRUE(category.selects.isEmpty());
}

TEST_F(ChoiceTest, RovingFocusGrowsOnDemandAndDisposesToEmpty) {
    RovingFocus roving;
    EXPECT_EQ(roving.size(), 0);
    // Asking for node 3 creates nodes 0 to 3, hence a size of 4.
    roving.node(3);
    EXPECT_EQ(roving.size(), 4);
    QWidget host;
    auto* target = new QWidget(&host);
    target->setFocusPolicy(Qt::StrongFocus);
    // focus(2) can reach the widget only through the node it is attached to.
    roving.node(2)->attach(target);
    host.show();
    QApplication::setActiveWindow(&host);
    roving.focus(2);
    EXPECT_TRUE(target->hasFocus());
    // Disposing also takes the focus off the attached widget, although the widget itself lives on.
    roving.dispose();
    EXPECT_EQ(roving.size(), 0);
    EXPECT_FALSE(target->hasFocus());
}

TEST_F(ChoiceTest, AccessibilityReadsRolesCheckedStatesAndTheGroup) {
    Group radios(2, ChoiceRole::radio);
    radios.selected = 0;
    radios.rebuild();
    QAccessibleInterface* first = QAccessible::queryAccessibleInterface(radios.items[0]);
    QAccessibleInterface* second = QAccessible::queryAccessibleInterface(radios.items[1]);
    EXPECT_EQ(first->role(), QAccessible::RadioButton);  // one of a mutually exclusive group
    EXPECT_TRUE(first->state().checkable);
    EXPECT_TRUE(first->state().checked);
    EXPECT_FALSE(second->state().checked);
    EXPECT_EQ(first->text(QAccessible::Name), "Option 0");
    EXPECT_EQ(first->text(QAccessible::Description), "first");
    EXPECT_EQ(first->childCount(), 0);  // the drawn option is hidden behind the node
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(radios.items[0]->visual());
    EXPECT_TRUE(box->state().invisible);
    // The accessible press takes the same onSelect path as a click, and it reports option 0 even
    // though that is already checked.
    first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(radios.selects, QList<int>{0});

    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(radios.semantics);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), "Pick one");
    EXPECT_EQ(group->text(QAccessible::Description), "Required");
    radios.semantics->setInvalid(true);
    EXPECT_EQ(group->text(QAccessible::Description), "Required, Invalid");

    Group boxes(1, ChoiceRole::checkbox);
    QAccessibleInterface* check = QAccessible::queryAccessibleInterface(boxes.items[0]);
    EXPECT_EQ(check->role(), QAccessible::CheckBox);
    EXPECT_FALSE(check->state().checked);
}

TEST_F(ChoiceTest, OptionBoxTakesTheThemeColoursOfItsState) {
    QWidget host;
    const ItsmColors& c = *ItsmTheme::of(&host)->colors;
    OptionBox box(ChoiceItemState{}, new RadioMark(false), QString::fromUtf8("אפשרות"), false, false, &host);
    EXPECT_EQ(box.targetFill(), c.layer);
    EXPECT_EQ(box.targetBorder(), c.divider);
    // The direction comes from the Hebrew label itself, not from the host.
    EXPECT_EQ(box.labelView()->layoutDirection(), Qt::RightToLeft);
    // The state is filled by position: the first value is selected, the third hovered and the
    // fourth pressed.
    box.setChoiceState(ChoiceItemState{false, true, true, false, false});
    EXPECT_EQ(box.targetFill(), itsmCompositeOver(c.hoverOverlay, c.layer));
    box.setChoiceState(ChoiceItemState{false, true, true, true, false});
    // Hovered is still set here, but pressed wins and the two overlays do not stack.
    EXPECT_EQ(box.targetFill(), itsmCompositeOver(c.pressedOverlay, c.layer));
    box.setInvalid(true);
    EXPECT_EQ(box.targetBorder(), c.criticalForeground);
    // The box is still invalid at this point. The accent border expected below shows that
    // selection outranks the invalid colour, and the fill now sits on surface instead of layer.
    box.setChoiceState(ChoiceItemState{true, true, false, false, false});
    EXPECT_EQ(box.targetFill(), itsmCompositeOver(c.accentTint, c.surface));
    QColor accent = c.accent;
    // Scales the theme's own alpha instead of replacing it, so an opaque accent ends at 0.45 and a
    // translucent one lower.
    accent.setAlphaF(accent.alphaF() * 0.45);
    EXPECT_EQ(box.targetBorder(), accent);
    // The mark was built unselected, so the box has to pass each new state on to it.
    EXPECT_TRUE(static_cast<RadioMark*>(box.mark())->selected());
    EXPECT_GE(box.minimumHeight(), 40);
    OptionBox compact(ChoiceItemState{}, new CheckMark(false), "x", true);
    EXPECT_EQ(compact.minimumHeight(), 36);
    EXPECT_EQ(box.mark()->size(), QSize(20, 20));
}

}  // namespace
