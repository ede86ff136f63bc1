#include <gtest/gtest.h>

#include <QAccessible>
#include <QTimeZone>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/platform/macos/appearance.h"
#include "app/shell/ui/components/settings_group.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/screens/about_view.h"

namespace {

using namespace std::chrono_literals;

class AboutViewTest : public ::testing::Test {
protected:
    AboutViewTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    ~AboutViewTest() override {
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    FakeAppearance appearance{AppearanceState{}};
};

const QDateTime kNow = QDateTime(QDate(2026, 3, 5), QTime(14, 0), Qt::UTC);

DeviceInfo device(bool withPeople) {
    DeviceInfo info;
    info.name = QStringLiteral("Ana's MacBook Pro");
    info.osLabel = QStringLiteral("macOS 14.4");
    info.version = QStringLiteral("3.2.1");
    if (withPeople) {
        info.userName = QStringLiteral("ana@example.org");
        info.organisation = QStringLiteral("Example Org");
    }
    return info;
}

ProtectionSnapshot snapshot(CloudLinkState state, std::optional<QDateTime> lastSync = kNow.addSecs(-120)) {
    ProtectionSnapshot value;
    value.cloud.state = state;
    value.cloud.lastSync = lastSync;
    value.update.version = QStringLiteral("3.2.1");
    return value;
}

ZtnaState access(ZtnaPhase phase) {
    ZtnaState state;
    state.phase = phase;
    return state;
}

QStringList labels(const SettingsGroup* group) {
    QStringList out;
    for (const SettingsRow* row : group->rows()) out << row->labelText()->text();
    return out;
}

QString cloudValue(const AboutView& view) { return view.connectionGroup()->rows().front()->valueText()->text(); }

TEST_F(AboutViewTest, WithoutUserAndOrganisationTheDeviceHasTwoRowsAndTheSummaryNoSuchLines) {
    QString copied;
    AboutView view(device(false), snapshot(CloudLinkState::connected), access(ZtnaPhase::connected), kNow,
                   {[&](const QString& text) { copied = text; }, {}}, ItsmTimeFormat());
    EXPECT_EQ(labels(view.deviceGroup()), QStringList({"Device name", "Operating system"}));
    view._copyDetails();
    EXPECT_FALSE(copied.contains("Signed in as"));
    EXPECT_FALSE(copied.contains("Managed by"));
    EXPECT_TRUE(copied.contains("Secure access: Connected"));

    AboutView full(device(true), snapshot(CloudLinkState::connected), std::nullopt, kNow, {}, ItsmTimeFormat());
    EXPECT_EQ(labels(full.deviceGroup()), QStringList({"Device name", "Operating system", "Signed in as", "Managed by"}));
    EXPECT_EQ(full.copyButton(), nullptr);
    EXPECT_EQ(full.websiteLink(), nullptr);
}

TEST_F(AboutViewTest, SecureAccessOffLeavesOnlyTheCloudRowAndNoSummaryLine) {
    QString copied;
    AboutView view(device(true), snapshot(CloudLinkState::connected), access(ZtnaPhase::off), kNow,
                   {[&](const QString& text) { copied = text; }, {}}, ItsmTimeFormat());
    EXPECT_EQ(labels(view.connectionGroup()), QStringList({"Varn cloud"}));
    view._copyDetails();
    EXPECT_FALSE(copied.contains("Secure access"));

    AboutView waiting(device(true), snapshot(CloudLinkState::connected), access(ZtnaPhase::waitingForNetwork), kNow, {}, ItsmTimeFormat());
    ASSERT_EQ(labels(waiting.connectionGroup()), QStringList({"Varn cloud", "Secure access"}));
    EXPECT_EQ(waiting.connectionGroup()->rows()[1]->valueText()->text(), "Waiting for network");
}

TEST_F(AboutViewTest, TheCopiedTextIsTheSupportSummaryLineForLine) {
    QString copied;
    const DeviceInfo info = device(true);
    const ProtectionSnapshot snap = snapshot(CloudLinkState::connected);
    AboutView view(info, snap, access(ZtnaPhase::connecting), kNow, {[&](const QString& text) { copied = text; }, {}}, ItsmTimeFormat());
    ItsmAnimationClock::advance(3s);
    view.copyButton()->activate();
    EXPECT_EQ(copied, info.supportSummary(ItsmTimeFormat(), kNow.addSecs(3), snap, access(ZtnaPhase::connecting)));
    EXPECT_EQ(copied.split('\n').first(), "Varn Endpoint Protection 3.2.1");
}

TEST_F(AboutViewTest, ASecondCopyKeepsCopiedUntilTwoSecondsAfterIt) {
    int copies = 0;
    AboutView view(device(false), snapshot(CloudLinkState::connected), std::nullopt, kNow, {[&](const QString&) { ++copies; }, {}},
                   ItsmTimeFormat());
    ItsmButton* button = view.copyButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->label(), "Copy diagnostic info");
    button->activate();
    EXPECT_TRUE(view.copied());
    EXPECT_EQ(button->label(), "Copied");
    ItsmAnimationClock::advance(1500ms);
    button->activate();
    ItsmAnimationClock::advance(1500ms);
    EXPECT_TRUE(view.copied()) << "the first press's revert must not end the second's";
    EXPECT_EQ(button->label(), "Copied");
    ItsmAnimationClock::advance(500ms);
    EXPECT_FALSE(view.copied());
    EXPECT_EQ(button->label(), "Copy diagnostic info");
    EXPECT_EQ(copies, 2);
}

TEST_F(AboutViewTest, TheCloudLineMovesEverySecondAndANewTimeResetsTheClock) {
    ProtectionSnapshot snap = snapshot(CloudLinkState::connected, kNow.addSecs(-58));
    AboutView view(device(false), snap, std::nullopt, kNow, {}, ItsmTimeFormat());
    const QString first = cloudValue(view);
    EXPECT_EQ(first, AboutView::cloudLine(snap.cloud, kNow, ItsmTimeFormat()));
    ItsmAnimationClock::advance(1s);
    EXPECT_EQ(view._now(), kNow.addSecs(1));
    ItsmAnimationClock::advance(1s);
    EXPECT_EQ(view._now(), kNow.addSecs(2));
    EXPECT_EQ(cloudValue(view), AboutView::cloudLine(snap.cloud, kNow.addSecs(2), ItsmTimeFormat()));
    EXPECT_NE(cloudValue(view), first) << "58 s ago turns into a minute";

    const QDateTime later = kNow.addSecs(600);
    view.setNow(later);
    EXPECT_EQ(view._now(), later);
    ItsmAnimationClock::advance(1s);
    EXPECT_EQ(view._now(), later.addSecs(1));
}

TEST_F(AboutViewTest, CloudLinesByState) {
    const ItsmTimeFormat format;
    struct Case {
        CloudLinkState state;
        QString prefix;
    };
    for (const Case& c : std::vector<Case>{{CloudLinkState::connected, "Connected · synced"},
                                          {CloudLinkState::syncing, "Syncing…"},
                                          {CloudLinkState::offline, "Offline · last synced"},
                                          {CloudLinkState::error, "Error · last synced"},
                                          {CloudLinkState::removed, "Unenrolled · Pending uninstall"}}) {
        EXPECT_TRUE(AboutView::cloudLine(snapshot(c.state).cloud, kNow, format).startsWith(c.prefix)) << c.prefix.toStdString();
    }
    EXPECT_EQ(AboutView::cloudLine(snapshot(CloudLinkState::offline, std::nullopt).cloud, kNow, format), "Offline · last not synced yet");
    AboutView removed(device(false), snapshot(CloudLinkState::removed), std::nullopt, kNow, {}, format);
    EXPECT_EQ(cloudValue(removed), "Unenrolled · Pending uninstall");
}

TEST_F(AboutViewTest, TheYearTurnsAtLocalMidnightOfNewYear) {
    const ItsmTimeFormat plusTwo(std::chrono::hours(2));
    const QDateTime beforeUtc(QDate(2026, 12, 31), QTime(21, 59, 59), Qt::UTC);
    EXPECT_EQ(AboutView::yearLine(beforeUtc, plusTwo), "© 2026 Varn");
    EXPECT_EQ(AboutView::yearLine(beforeUtc.addSecs(1), plusTwo), "© 2027 Varn");
    AboutView view(device(false), snapshot(CloudLinkState::connected), std::nullopt, beforeUtc, {}, plusTwo);
    EXPECT_EQ(view.footer()->text(), "© 2026 Varn");
    ItsmAnimationClock::advance(1s);
    EXPECT_EQ(view.footer()->text(), "© 2027 Varn");
}

TEST_F(AboutViewTest, TheWebsiteLinkOnlyWithItsCallback) {
    int opened = 0;
    AboutView view(device(false), snapshot(CloudLinkState::connected), std::nullopt, kNow, {{}, [&] { ++opened; }}, ItsmTimeFormat());
    ASSERT_NE(view.websiteLink(), nullptr);
    EXPECT_EQ(view.websiteLink()->label(), "Visit website");
    view.websiteLink()->activate();
    EXPECT_EQ(opened, 1);
}

}  // namespace
