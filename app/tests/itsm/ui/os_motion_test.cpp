/*
 * Checks how the system's reduce-motion answer is read, cached and announced, and how a scope
 * widget turns it into a reduced theme for the widgets inside it. The answer has three states:
 * true, false and unknown. Tests replace the static probe, then either refresh by hand or let a
 * scope do it, and compare the theme found inside the scope with the plain platform theme.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QVBoxLayout>

#include <ios>
#include <stdexcept>

#include "app/itsm/ui/foundation/os_motion.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

// The probe, its answer and the warning hook are static, so the fixture resets them on both sides
// of a test; otherwise an answer would carry over into the next one.
class OsMotionTest : public ::testing::Test {
protected:
    OsMotionTest() {
        OsMotion::_reset();
        Appearance::install(&appearance);
        OsMotion::warn = [this](const QString& line) { warnings << line; };
    }
    ~OsMotionTest() override {
        OsMotion::_reset();
        Appearance::install(nullptr);
    }

    FakeAppearance appearance{AppearanceState{}};
    QStringList warnings;
};

TEST_F(OsMotionTest, TheDefaultProbeAnswersUnknownOnFirstRead) {
    EXPECT_FALSE(OsMotion::probed());
    // Reading the value is what runs the first probe; nothing was probed before this line.
    EXPECT_EQ(OsMotion::value().value(), std::nullopt);
    EXPECT_TRUE(OsMotion::probed());
}

TEST_F(OsMotionTest, OnlyAChangedAnswerNotifies) {
    int heard = 0;
    // Calling value() here already probes, so unknown is the starting answer and the first
    // refresh, unknown again, is no change. Of the two refreshes that answer true, only the first
    // is one.
    auto subscription = OsMotion::value().changes().listen([&heard](const OsMotion::Answer&) { ++heard; });
    OsMotion::refresh();
    EXPECT_EQ(heard, 0);
    OsMotion::probe = [] { return OsMotion::Answer(true); };
    OsMotion::refresh();
    OsMotion::refresh();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(OsMotion::value().value(), std::optional<bool>(true));
}

TEST_F(OsMotionTest, AFailingProbeIsReportedAndCountsAsUnknown) {
    // Starting from true shows that the failure replaces the old answer with unknown instead of
    // keeping it.
    OsMotion::probe = [] { return OsMotion::Answer(true); };
    OsMotion::refresh();
    OsMotion::probe = []() -> OsMotion::Answer { throw std::ios_base::failure("defaults not readable"); };
    OsMotion::refresh();
    EXPECT_EQ(OsMotion::value().value(), std::nullopt);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("OsMotion: the reduce-motion setting was not read: ")) << warnings[0].toStdString();
    // A failure of another kind goes to error reporting, never out of refresh.
    OsMotion::probe = []() -> OsMotion::Answer { throw std::logic_error("bug"); };
    EXPECT_NO_THROW(OsMotion::refresh());
    EXPECT_EQ(OsMotion::value().value(), std::nullopt);
}

TEST_F(OsMotionTest, AProbeAnsweringTrueReducesEveryThemeBelowTheScope) {
    OsMotion::probe = [] { return OsMotion::Answer(true); };
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* inside = new QWidget;
    auto* scope = new ReducedMotionScope(inside);
    // The leaf sits inside the scope's child, while the other widget is only the scope's sibling
    // under the same root and must keep the normal theme.
    auto* leaf = new QWidget(inside);
    auto* outside = new QWidget;
    layout->addWidget(scope);
    layout->addWidget(outside);
    const ItsmThemePtr normal = ItsmTheme::_platform(ItsmBrightness::light, false);
    EXPECT_EQ(ItsmTheme::of(leaf), normal->reducedCopy());
    EXPECT_EQ(ItsmTheme::of(outside), normal);
    EXPECT_EQ(ItsmTheme::of(leaf)->motion->pick(ItsmTheme::of(leaf)->motion->cardEnter), std::chrono::milliseconds(150));

    // The answer going back to false is heard at once.
    OsMotion::probe = [] { return OsMotion::Answer(false); };
    OsMotion::refresh();
    EXPECT_EQ(ItsmTheme::of(leaf), normal);
}

TEST_F(OsMotionTest, WithAnUnknownAnswerThePlatformFlagAloneDecides) {
    QWidget root;
    auto* scope = new ReducedMotionScope(new QWidget, &root);
    QWidget* leaf = scope->child();
    const ItsmThemePtr normal = ItsmTheme::_platform(ItsmBrightness::dark, false);
    appearance.set(AppearanceState{.dark = true, .disableAnimations = false});
    EXPECT_EQ(ItsmTheme::of(leaf), normal);
    // The scope already exists when the flag flips, so the theme below it has to change in place.
    appearance.set(AppearanceState{.dark = true, .disableAnimations = true});
    EXPECT_EQ(ItsmTheme::of(leaf), normal->reducedCopy());
}

TEST_F(OsMotionTest, WithoutMediaInformationTheScopeChangesNothing) {
    // With no appearance state there is no media value for the scope to alter, so even a true
    // answer leaves the theme unreduced.
    appearance.set(std::nullopt);
    OsMotion::probe = [] { return OsMotion::Answer(true); };
    ReducedMotionScope scope(new QWidget);
    EXPECT_EQ(ItsmMedia::of(scope.child()), std::nullopt);
    EXPECT_EQ(ItsmTheme::of(scope.child()), ItsmTheme::_platform(ItsmBrightness::light, false));
}

TEST_F(OsMotionTest, ActivationAndAppearanceChangesProbeAgain) {
    int probes = 0;
    bool answer = false;
    OsMotion::probe = [&] {
        ++probes;
        return OsMotion::Answer(answer);
    };
    ReducedMotionScope scope(new QWidget);
    // Counted after the scope is built, so the test does not depend on how many probes its
    // construction makes.
    const int before = probes;
    answer = true;
    // Emitting the application's own signal stands for a switch back to the app. Becoming active
    // probes again; becoming inactive does not.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(probes, before + 1);
    EXPECT_TRUE(ItsmTheme::of(scope.child())->motion->reduced);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(probes, before + 1);
    answer = false;
    // The answer and the brightness change together: the new theme must be dark and also no longer
    // reduced, which needs the probe to run again on this change.
    appearance.set(AppearanceState{.dark = true});
    EXPECT_EQ(probes, before + 2);
    EXPECT_EQ(ItsmTheme::of(scope.child()), ItsmTheme::_platform(ItsmBrightness::dark, false));
}

}  // namespace
