#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/entrance.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

using namespace std::chrono_literals;

class EntranceTest : public ::testing::Test {
protected:
    EntranceTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    ~EntranceTest() override {
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    FakeAppearance appearance{AppearanceState{}};
};

// A scope of `rows` staggered rows, with or without the marker above.
struct List {
    List(int rows, bool on) {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        for (int i = 0; i < rows; ++i) {
            auto* row = new StaggeredEntrance(i, new QLabel(QStringLiteral("row %1").arg(i)));
            layout->addWidget(row);
            entries.push_back(row);
        }
        scope = new ItsmEntranceScope(column, 1);
        root = on ? static_cast<QWidget*>(new ItsmEntrancesOn(scope)) : scope;
        root->resize(380, 600);
        root->show();
    }
    ~List() { delete root; }
    QWidget* root;
    ItsmEntranceScope* scope;
    std::vector<StaggeredEntrance*> entries;
};

TEST_F(EntranceTest, IntervalsOfTheRows) {
    const ItsmMotion& motion = *ItsmTheme::_platform(ItsmBrightness::light, false)->motion;
    EXPECT_EQ(ItsmEntranceScope::total(motion), 390ms);
    const StaggerInterval first = StaggeredEntrance::intervalFor(0, motion);
    EXPECT_DOUBLE_EQ(first.begin, 0);
    EXPECT_NEAR(first.end, 0.4615, 0.0001);
    const StaggerInterval eighth = StaggeredEntrance::intervalFor(7, motion);
    EXPECT_NEAR(eighth.begin, 0.5385, 0.0001);
    EXPECT_DOUBLE_EQ(eighth.end, 1);
    const StaggerInterval later = StaggeredEntrance::intervalFor(12, motion);
    EXPECT_EQ(later.begin, eighth.begin);
    EXPECT_EQ(later.end, eighth.end);
    const ItsmMotion& reduced = *ItsmTheme::_platform(ItsmBrightness::light, false)->reducedCopy()->motion;
    EXPECT_EQ(ItsmEntranceScope::total(reduced), 0ms);
    const StaggerInterval whole = StaggeredEntrance::intervalFor(3, reduced);
    EXPECT_EQ(whole.begin, 0);
    EXPECT_EQ(whole.end, 1);
}

TEST_F(EntranceTest, RowsEnterInTurnWhereEntrancesAreOn) {
    List list(10, true);
    EXPECT_TRUE(list.scope->running());
    ItsmAnimationClock::advance(100ms);
    EXPECT_GT(list.entries[0]->progress(), list.entries[2]->progress());
    EXPECT_EQ(list.entries[7]->progress(), list.entries[9]->progress());  // the eighth and later together
    EXPECT_FALSE(list.entries[1]->findChild<QLabel*>()->mask().isEmpty());
    ItsmAnimationClock::advance(400ms);
    for (StaggeredEntrance* row : list.entries) {
        EXPECT_EQ(row->progress(), 1);
        EXPECT_TRUE(row->findChild<QLabel*>()->mask().isEmpty());
    }
    // A new serial plays again; the same one does not.
    list.scope->setSerial(1);
    EXPECT_FALSE(list.scope->running());
    list.scope->setSerial(2);
    EXPECT_TRUE(list.scope->running());
}

TEST_F(EntranceTest, WithoutTheMarkerRowsAppearAtOnce) {
    List list(3, false);
    EXPECT_FALSE(list.scope->running());
    EXPECT_EQ(ItsmEntranceScope::of(list.entries[0]), nullptr);
    for (StaggeredEntrance* row : list.entries) EXPECT_EQ(row->progress(), 1);
}

}  // namespace

namespace {

TEST_F(EntranceTest, APopInPlaysOnceWhereEntrancesAreOn) {
    ItsmEntrancesOn on(new ItsmPopIn(new QLabel("3")));
    auto* pop = dynamic_cast<ItsmPopIn*>(on.layout()->itemAt(0)->widget());
    ASSERT_NE(pop, nullptr);
    on.show();
    EXPECT_EQ(pop->value(), 0);
    ItsmAnimationClock::advance(200ms);
    EXPECT_EQ(pop->value(), 1);
    ItsmPopIn plain(new QLabel("3"));
    plain.show();
    EXPECT_EQ(plain.value(), 1);  // no marker: shown at once
}

TEST_F(EntranceTest, ACountAnimatesOnlyOnAChangeAndNotUnderReducedMotion) {
    AnimatedCount count(3, [](int value) { return new QLabel(QString::number(value)); });
    count.show();
    count.setValue(3);
    EXPECT_FALSE(count.running());
    count.setValue(4);
    EXPECT_TRUE(count.running());
    EXPECT_EQ(static_cast<QLabel*>(count.view())->text(), "4");
    ItsmAnimationClock::advance(200ms);
    EXPECT_FALSE(count.running());
    appearance.set(AppearanceState{.disableAnimations = true});
    count.setValue(5);
    EXPECT_FALSE(count.running());
    EXPECT_EQ(static_cast<QLabel*>(count.view())->text(), "5");
}

}  // namespace
