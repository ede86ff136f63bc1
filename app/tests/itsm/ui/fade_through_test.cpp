#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/tests/itsm/ui/width_recording_row.h"

namespace {

using namespace std::chrono_literals;

// A row that counts its paint events.
class CountingRow : public QWidget {
public:
    explicit CountingRow(int* paints) : paints_(paints) { setFixedHeight(20); }

protected:
    void paintEvent(QPaintEvent*) override { ++*paints_; }

private:
    int* paints_;
};

QWidget* page(int rows, int* paints) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < rows; ++i) layout->addWidget(new CountingRow(paints));
    return widget;
}

class FadeThroughTest : public ::testing::Test {
protected:
    FadeThroughTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    ~FadeThroughTest() override {
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }

    // `window` shown and active, `field` focused on the switcher's first page.
    static void showWithFocusOn(QWidget& window, FadeThroughSwitcher* switcher, QLineEdit* field) {
        switcher->setChild(field, "form");
        window.resize(380, 300);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
    }

    FakeAppearance appearance{AppearanceState{}};
};

TEST_F(FadeThroughTest, TheFirstPageShowsAtOnceAndASwitchBeforeLayoutLeavesNothing) {
    FadeThroughSwitcher switcher;
    switcher.setChild(new QLabel("one"), "one");
    EXPECT_FALSE(switcher.running());
    switcher.setChild(new QLabel("two"), "two");
    EXPECT_FALSE(switcher.leaving());  // never laid out
    switcher.resize(380, 200);
    switcher.show();
    switcher.setChild(new QLabel("three"), "three");
    EXPECT_TRUE(switcher.leaving());
    EXPECT_EQ(switcher.leavingSize(), QSize(380, 200));
    ItsmAnimationClock::advance(240ms);
    EXPECT_FALSE(switcher.running());
    EXPECT_FALSE(switcher.leaving());
    EXPECT_TRUE(switcher.current()->mask().isEmpty());
    // The same key updates in place.
    auto* same = new QLabel("three again");
    switcher.setChild(same, "three");
    EXPECT_FALSE(switcher.running());
    EXPECT_EQ(switcher.current(), same);
}

// A page set before the switcher is placed shows along with it, across the width the switcher
// is given, and is never laid out at the width of a widget not yet placed.
TEST_F(FadeThroughTest, APageSetBeforeTheSwitcherIsPlacedShowsWithItAtItsWidth) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* switcher = new FadeThroughSwitcher;  // unparented: a new window's default size
    std::vector<int> widths;
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(new WidthRecordingRow(&widths));
    switcher->setChild(content, "content");
    layout->addWidget(switcher);
    host.resize(300, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(content->geometry(), switcher->rect());
    EXPECT_EQ(switcher->width(), 300);
    for (const int width : widths) EXPECT_LE(width, 300);
}

TEST_F(FadeThroughTest, TimingCurvesAndReducedMotion) {
    const ItsmMotion& motion = *ItsmTheme::_platform(ItsmBrightness::light, false)->motion;
    EXPECT_DOUBLE_EQ(FadeThroughSwitcher::outOpacity(0, motion), 1);
    EXPECT_DOUBLE_EQ(FadeThroughSwitcher::outOpacity(0.4, motion), 0);
    EXPECT_DOUBLE_EQ(FadeThroughSwitcher::outOpacity(0.9, motion), 0);
    EXPECT_DOUBLE_EQ(FadeThroughSwitcher::inProgress(0.25, motion), 0);
    EXPECT_DOUBLE_EQ(FadeThroughSwitcher::inProgress(1, motion), 1);
    EXPECT_GT(FadeThroughSwitcher::inProgress(0.5, motion), 0.5);

    appearance.set(AppearanceState{.disableAnimations = true});
    FadeThroughSwitcher switcher;
    switcher.resize(380, 200);
    switcher.show();
    switcher.setChild(new QLabel("one"), "one");
    switcher.setChild(new QLabel("two"), "two");
    EXPECT_TRUE(switcher.running());
    ItsmAnimationClock::advance(144ms);
    EXPECT_TRUE(switcher.running());
    ItsmAnimationClock::advance(16ms);
    EXPECT_FALSE(switcher.running());  // 150 ms under reduced motion
}

TEST_F(FadeThroughTest, FocusInTheLeavingPageIsReleasedFocusOutsideIsKept) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* outside = new QLineEdit;
    auto* switcher = new FadeThroughSwitcher;
    layout->addWidget(outside);
    layout->addWidget(switcher);
    auto* field = new QLineEdit;
    showWithFocusOn(window, switcher, field);
    ASSERT_EQ(QApplication::focusWidget(), field);
    switcher->setChild(new QLabel("done"), "done");
    EXPECT_NE(QApplication::focusWidget(), outside);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);

    auto* second = new QLineEdit;
    switcher->setChild(second, "again");
    outside->setFocus();
    switcher->setChild(new QLabel("later"), "later");
    EXPECT_EQ(QApplication::focusWidget(), outside);
}

TEST_F(FadeThroughTest, NoRowRepaintsWhileASwitchRuns) {
    int oldPaints = 0;
    int newPaints = 0;
    FadeThroughSwitcher switcher;
    switcher.resize(380, 600);
    switcher.setChild(page(200, &oldPaints), "old");
    switcher.show();
    QApplication::processEvents();
    switcher.setChild(page(200, &newPaints), "new");  // both pages are snapshot once here
    const int afterSnapshots = oldPaints + newPaints;
    for (int frame = 0; frame < 12; ++frame) {
        ItsmAnimationClock::advance(16ms);
        switcher.repaint();
    }
    EXPECT_TRUE(switcher.running());
    EXPECT_EQ(oldPaints + newPaints, afterSnapshots);
    ItsmAnimationClock::advance(100ms);
    EXPECT_FALSE(switcher.running());
}

TEST_F(FadeThroughTest, MeasureSizeReportsAChangedSizeOnceAfterTheFrame) {
    std::vector<QSize> reports;
    MeasureSize measure(new QLabel("content"), [&reports](QSize size) { reports.push_back(size); });
    measure.resize(200, 50);
    measure.show();
    EXPECT_TRUE(reports.empty());  // after the frame, not during layout
    QApplication::processEvents();
    measure.resize(200, 50);
    measure.resize(210, 50);
    measure.resize(200, 50);
    QApplication::processEvents();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], QSize(200, 50));
    measure.resize(220, 60);
    QApplication::processEvents();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], QSize(220, 60));
}

// After a switch the keyboard is on the new page, and a click 50 ms into the fade reaches it.
TEST_F(FadeThroughTest, TheNewPageHasTheFocusAndTakesAClickWhileItFadesIn) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* switcher = new FadeThroughSwitcher;
    layout->addWidget(switcher);
    showWithFocusOn(window, switcher, new QLineEdit);

    auto* next = new QWidget;
    auto* rows = new QVBoxLayout(next);
    rows->addWidget(new QLabel("Sent"));
    auto* button = new QPushButton("Back to the list");
    rows->addWidget(button);
    rows->addStretch();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, button, [&clicks] { ++clicks; });
    switcher->setChild(next, "done");
    EXPECT_EQ(QApplication::focusWidget(), button);
    ASSERT_TRUE(switcher->running());

    ItsmAnimationClock::advance(50ms);
    ASSERT_TRUE(switcher->running());
    const ItsmMotion& motion = *ItsmTheme::of(switcher)->motion;
    const double shown = FadeThroughSwitcher::inProgress(switcher->value(), motion);
    const QPointF seen = QRectF(button->geometry()).center() + switcher->pos() + next->pos() + QPointF(0, 1) * (1 - shown) * 8;
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, seen.toPoint());
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(switcher->running());
}

}  // namespace
