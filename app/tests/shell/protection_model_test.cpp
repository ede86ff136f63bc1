#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/config/config_manager.h"
#include "app/constants/app_paths.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/shell/model/protection.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/qstring_printer.h"

using namespace std::chrono_literals;

namespace {

const ItsmTimeFormat kUtc(std::chrono::seconds(0), true);
const QDateTime kNow(QDate(2026, 3, 12), QTime(15, 40), QTimeZone::utc());
const QDateTime kTenMinutesAgo = kNow.addSecs(-600);

ZtnaState phase(ZtnaPhase p) { return ZtnaState{p}; }

TEST(ProtectionModel, CloudLinkFirstMatchWins) {
    struct Row {
        std::optional<QString> loginError;
        bool signedIn, offline, removed;
        CloudLinkState state;
        std::optional<QString> reason;
    };
    const Row rows[] = {
        {"bad key", true, true, true, CloudLinkState::removed, std::nullopt},
        {"bad key", true, true, false, CloudLinkState::offline, std::nullopt},
        {"  bad key ", true, false, false, CloudLinkState::error, "bad key"},
        {"   ", true, false, false, CloudLinkState::connected, std::nullopt},
        {std::nullopt, false, false, false, CloudLinkState::syncing, std::nullopt},
    };
    for (const Row& row : rows) {
        const CloudLink link = ShellMapping::cloud(row.loginError, kTenMinutesAgo, row.signedIn, row.offline, row.removed);
        EXPECT_EQ(link, (CloudLink{row.state, kTenMinutesAgo, row.reason})) << enumText(row.state).toStdString();
    }
}

TEST(ProtectionModel, SnapshotTextsByLinkState) {
    struct Row {
        CloudLinkState state;
        std::optional<ZtnaPhase> ztna;
        bool synced;
        const char* statusWord;
        const char* headline;
        const char* subline;
        const char* announcement;
    };
    const Row rows[] = {
        {CloudLinkState::connected, std::nullopt, true, "Connected", "Connected to Varn", "Active", "Connected to Varn"},
        {CloudLinkState::connected, ZtnaPhase::off, true, "Connected", "Connected to Varn", "Active", "Connected to Varn"},
        {CloudLinkState::connected, ZtnaPhase::connecting, true, "Connected", "Connected to Varn", "Secure access connecting…",
         "Connected to Varn"},
        {CloudLinkState::syncing, std::nullopt, false, "Connecting", "Connecting to Varn", "Active", "Connecting to Varn"},
        {CloudLinkState::offline, ZtnaPhase::disconnected, true, "Offline", "Not connected to Varn",
         "Offline · Secure access not connected", "Not connected to Varn"},
        {CloudLinkState::offline, std::nullopt, true, "Offline", "Not connected to Varn", "Offline · synced 10 min ago",
         "Not connected to Varn"},
        {CloudLinkState::offline, std::nullopt, false, "Offline", "Not connected to Varn", "Offline · not synced yet",
         "Not connected to Varn"},
        {CloudLinkState::error, std::nullopt, true, "Not connected", "Not connected to Varn",
         "Authentication failed · synced 10 min ago", "Not connected to Varn. Authentication failed"},
        {CloudLinkState::removed, ZtnaPhase::connected, true, "Removed", "Removed from Varn",
         "This device has been unenrolled and Varn will be uninstalled.",
         "This device has been unenrolled and Varn will be uninstalled."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(enumText(row.state).toStdString());
        const CloudLink link{row.state, row.synced ? std::optional(kTenMinutesAgo) : std::nullopt, std::nullopt};
        const ProtectionSnapshot snapshot = ShellMapping::protection(
            " 2.4.1 ", link, row.ztna ? std::optional(phase(*row.ztna)) : std::nullopt);
        EXPECT_EQ(snapshot.overall(), OverallProtection::running);
        EXPECT_TRUE(snapshot.off().empty());
        EXPECT_EQ(snapshot.offSummary(), std::nullopt);
        EXPECT_EQ(snapshot.update.version, "2.4.1");
        EXPECT_EQ(snapshot.statusWord(), row.statusWord);
        EXPECT_EQ(snapshot.headline(), row.headline);
        EXPECT_EQ(snapshot.subline(kNow, kUtc), row.subline);
        EXPECT_EQ(snapshot.announcement(), row.announcement);
    }
}

TEST(ProtectionModel, SafeErrorReason) {
    const QString invisible = QString(QChar(0x200B)) + QChar(0x202E) + QChar(0xFEFF) + QChar(0x2066);
    struct Row {
        std::optional<QString> reason;
        std::optional<QString> expected;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {"  Key\trefused\n\nby   server ", "Key refused by server"},
        {"a" + invisible + "b" + QChar(0x0085) + "c" + QChar(0x2028) + "d", "ab c d"},
        {QString(QChar(0x1)) + invisible + "\r\n " + QChar(0xFFFE), std::nullopt},
        {QString(250, u'x'), QString(199, u'x') + QChar(0x2026)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ((CloudLink{CloudLinkState::error, std::nullopt, row.reason}).safeErrorReason(), row.expected)
            << row.reason.value_or("(none)");
    }
}

TEST(ProtectionModel, OfflineBanner) {
    const auto banner = [](CloudLinkState state, std::optional<QDateTime> lastSync, std::optional<QString> reason) {
        return OfflineBannerModel::from(ShellMapping::protection("1", CloudLink{state, lastSync, reason}, std::nullopt), kNow, kUtc);
    };
    EXPECT_EQ(banner(CloudLinkState::connected, kTenMinutesAgo, std::nullopt), std::nullopt);
    EXPECT_EQ(banner(CloudLinkState::syncing, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(banner(CloudLinkState::removed, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(banner(CloudLinkState::offline, kTenMinutesAgo, std::nullopt),
              (OfflineBannerModel{"Offline", "Last synced 10 min ago", "Offline", false}));
    EXPECT_EQ(banner(CloudLinkState::offline, std::nullopt, std::nullopt),
              (OfflineBannerModel{"Offline", "Policies haven't synced yet", "Offline", false}));
    EXPECT_EQ(banner(CloudLinkState::error, std::nullopt, " Key refused "),
              (OfflineBannerModel{"Connection error", "Key refused", "Connection error — Key refused", true}));
    EXPECT_EQ(banner(CloudLinkState::error, std::nullopt, QString(QChar(0x200B)) + "\x01"),
              (OfflineBannerModel{"Connection error", "Unable to authenticate with Varn cloud.",
                                  "Connection error — Unable to authenticate with Varn cloud.", true}));
}

TEST(ProtectionModel, CloudRow) {
    const QDateTime yesterday = kNow.addDays(-1);
    struct Row {
        CloudLinkState state;
        std::optional<QDateTime> lastSync;
        CloudRowModel expected;
    };
    const Row rows[] = {
        {CloudLinkState::connected, kTenMinutesAgo, {"Connected to Varn cloud", "Policies synced 10 min ago", "Sync now"}},
        {CloudLinkState::connected, std::nullopt, {"Connected to Varn cloud", "Policies not synced yet", "Sync now"}},
        {CloudLinkState::syncing, kTenMinutesAgo, {"Syncing with Varn cloud", "Getting the latest policies…", std::nullopt}},
        {CloudLinkState::offline, kTenMinutesAgo, {"Varn cloud · offline", "Last sync 15:30", "Try again"}},
        {CloudLinkState::offline, std::nullopt, {"Varn cloud · offline", "Never synced", "Try again"}},
        {CloudLinkState::error, yesterday, {"Varn cloud · not connected", "Last sync Wed 15:40", "Try again"}},
        {CloudLinkState::removed, kTenMinutesAgo, {"Removed from Varn", "Pending uninstall", std::nullopt}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CloudRowModel::from(CloudLink{row.state, row.lastSync, std::nullopt}, kNow, kUtc), row.expected)
            << enumText(row.state).toStdString();
    }
}

TEST(ProtectionModel, UpdateStatus) {
    EXPECT_EQ(ShellMapping::protection(std::nullopt, {}, std::nullopt).update.title(), "Varn");
    EXPECT_EQ(ShellMapping::protection("  ", {}, std::nullopt).update.title(), "Varn");
    EXPECT_EQ((UpdateStatus{"unknown"}).title(), "Varn");
    EXPECT_EQ((UpdateStatus{""}).title(), "Varn");
    EXPECT_EQ((UpdateStatus{"2.4.1"}).title(), "Varn 2.4.1");
    EXPECT_EQ((UpdateStatus{"2.4.1"}).subtitle(), "Installed on this device");
}

TEST(ProtectionModel, DeviceAndOrganisation) {
    const jsonRead::Json branding = jsonRead::Json::parse(R"({"company_name": " Example Corp "})");
    const jsonRead::Json defaultBranding = jsonRead::Json::parse(R"({"company_name": ""})");
    const jsonRead::Json notAnObject = jsonRead::Json::parse(R"("Example Corp")");
    EXPECT_EQ(ShellMapping::organisationOf(&branding), QString("Example Corp"));
    EXPECT_EQ(ShellMapping::organisationOf(&defaultBranding), std::nullopt);  // the default counts as none
    EXPECT_EQ(ShellMapping::organisationOf(&notAnObject), std::nullopt);
    EXPECT_EQ(ShellMapping::organisationOf(nullptr), std::nullopt);

    const DeviceInfo device = ShellMapping::device(" 2.4.1 ", &branding, " HW-1 ", " mac-01 ",
                                                   "Version 14.2.1 (Build 23C71)", "  ");
    EXPECT_EQ(device, (DeviceInfo{"mac-01", "macOS 14.2.1", "2.4.1", std::nullopt, "HW-1", "Example Corp"}));
    const DeviceInfo bare = ShellMapping::device(std::nullopt, nullptr, std::nullopt, "   ", "", "ann");
    EXPECT_EQ(bare, (DeviceInfo{"This device", "macOS", "unknown", "ann", std::nullopt, std::nullopt}));
}

TEST(ProtectionModel, OsLabel) {
    const std::pair<const char*, const char*> rows[] = {
        {"Version 14.2.1 (Build 23C71)", "macOS 14.2.1"},
        {"  Version 15 ", "macOS 15"},
        {"14.2.1", "macOS"},
        {"Version beta", "macOS"},
        {"", "macOS"},
    };
    for (const auto& [text, label] : rows) EXPECT_EQ(DeviceInfo::osLabelOf(text), label) << text;
}

TEST(ProtectionModel, StatusAndFooterLines) {
    const DeviceInfo managed{"mac-01", "macOS", "2.4.1", "ann", std::nullopt, "Example Corp"};
    const DeviceInfo userOnly{"mac-01", "macOS", "unknown", "ann", std::nullopt, std::nullopt};
    const DeviceInfo nobody{"mac-01", "macOS", "unknown", std::nullopt, std::nullopt, std::nullopt};
    struct Row {
        CloudLinkState state;
        std::optional<QString> managed, userOnly, nobody;
    };
    const Row rows[] = {
        {CloudLinkState::connected, "Managed by Example Corp", "Signed in as ann", std::nullopt},
        {CloudLinkState::offline, "Managed by Example Corp", "Signed in as ann", std::nullopt},
        {CloudLinkState::syncing, "Managed by Example Corp", std::nullopt, std::nullopt},
        {CloudLinkState::error, "Managed by Example Corp", std::nullopt, std::nullopt},
        {CloudLinkState::removed, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(enumText(row.state).toStdString());
        EXPECT_EQ(managed.statusLine(row.state), row.managed);
        EXPECT_EQ(userOnly.statusLine(row.state), row.userOnly);
        EXPECT_EQ(nobody.statusLine(row.state), row.nobody);
    }
    EXPECT_EQ(managed.footerLine(), "mac-01 · v2.4.1");
    EXPECT_EQ(userOnly.footerLine(), "mac-01");
}

TEST(ProtectionModel, SupportSummary) {
    const DeviceInfo full{"mac-01", "macOS 14.2", "2.4.1", "ann", "HW-1", "Example Corp"};
    const DeviceInfo bare{"This device", "macOS", "unknown", std::nullopt, std::nullopt, std::nullopt};
    const auto snapshot = [](CloudLinkState state, std::optional<QString> reason) {
        return ShellMapping::protection("2.4.1", CloudLink{state, kTenMinutesAgo, reason}, std::nullopt);
    };
    EXPECT_EQ(full.supportSummary(kUtc, kNow, snapshot(CloudLinkState::connected, std::nullopt), phase(ZtnaPhase::connected)),
              "Varn Endpoint Protection 2.4.1\nDevice name: mac-01\nOperating system: macOS 14.2\nSigned in as: ann\n"
              "Managed by: Example Corp\nStatus: Connected\nVarn cloud: connected, synced 10 min ago\n"
              "Secure access: Connected\nCopied on 12 Mar at 15:40");
    EXPECT_EQ(bare.supportSummary(kUtc, kNow, snapshot(CloudLinkState::error, " Key\nrefused "), std::nullopt),
              "Varn Endpoint Protection unknown\nDevice name: This device\nOperating system: macOS\n"
              "Status: Not connected\nVarn cloud: error (Key refused), synced 10 min ago\nCopied on 12 Mar at 15:40");
    EXPECT_EQ(bare.supportSummary(kUtc, kNow, snapshot(CloudLinkState::error, QString(QChar(0x200B))), std::nullopt)
                  .split('\n')[4],
              "Varn cloud: error, synced 10 min ago");
    EXPECT_EQ(bare.supportSummary(ItsmTimeFormat(std::chrono::seconds(0), false), kNow,
                                  snapshot(CloudLinkState::removed, std::nullopt), phase(ZtnaPhase::off))
                  .split('\n')
                  .mid(3),
              (QStringList{"Status: Removed", "Varn cloud: removed (Varn will be uninstalled), synced 10 min ago",
                           "Secure access: Off", "Copied on 12 Mar at 3:40 PM"}));
    EXPECT_EQ(bare.supportSummary(kUtc, kNow, snapshot(CloudLinkState::offline, std::nullopt), std::nullopt).split('\n')[4],
              "Varn cloud: offline, synced 10 min ago");
}

TEST(ProtectionModel, PrettyNameFromOsRelease) {
    struct Row {
        const char* text;
        std::optional<QString> expected;
    };
    const Row rows[] = {
        {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "Debian GNU/Linux 12 (bookworm)"},
        {"  PRETTY_NAME='Fedora Linux 40'  \n", "Fedora Linux 40"},
        {"PRETTY_NAME=\"Unbalanced'\n", "\"Unbalanced'"},
        {"PRETTY_NAME=Arch #rolling\x01\x7f Linux\n", "Arch rolling Linux"},
        {"PRETTY_NAME=\"\"\nPRETTY_NAME=Later\n", std::nullopt},
        {"PRETTY_NAME=\" # \"\n", std::nullopt},
        {"NAME=Debian\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(DeviceInfo::prettyNameFromOsRelease(row.text), row.expected) << row.text;
}

TEST(ProtectionModel, HostPlatform) {
    EXPECT_EQ(HostPlatform::detected, HostPlatform{HostOs::macos});
    EXPECT_EQ(HostPlatform::detected.toString(), "HostPlatform(macos)");
    EXPECT_EQ(HostPlatform::detected.appVersionSource(), AppVersionSource::config);
    EXPECT_EQ(HostPlatform::detected.osNameSource(), OsNameSource::platformVersion);
    EXPECT_EQ(HostPlatform{HostOs::windows}.appVersionSource(), AppVersionSource::nativeResource);
    EXPECT_EQ(HostPlatform{HostOs::linux}.osNameSource(), OsNameSource::osRelease);
    EXPECT_EQ(enumText(OverallProtection::protected_), "OverallProtection.protected");
    EXPECT_EQ(enumText(ZtnaPhase::waitingForNetwork), "ZtnaPhase.waitingForNetwork");
    EXPECT_EQ(enumText(CloudLinkState::removed), "CloudLinkState.removed");
}

TEST(ProtectionModel, DeviceOsVersionFromTheRootsSystemVersion) {
    AppTestRoot root;
    app_paths::setRoot(root.path());
    EXPECT_EQ(deviceOsVersion(), "");
    EXPECT_EQ(DeviceInfo::osLabelOf(deviceOsVersion()), "macOS");
    AppTestRoot::writeFile(root.path() + "/System/Library/CoreServices/SystemVersion.plist",
                           "<plist><dict><key>ProductName</key><string>macOS</string>"
                           "<key>ProductVersion</key>\n  <string>14.2.1</string>"
                           "<key>ProductBuildVersion</key><string>23C71</string></dict></plist>");
    EXPECT_EQ(deviceOsVersion(), "Version 14.2.1 (Build 23C71)");
    EXPECT_EQ(DeviceInfo::osLabelOf(deviceOsVersion()), "macOS 14.2.1");
    app_paths::setRoot({});
}

TEST(ProtectionModel, ConfigAppVersion) {
    AppTestRoot root;
    root.writeConfig(R"({"app_version": " 2.4.1 "})");
    ConfigManager::loadConfig();
    EXPECT_EQ(configAppVersion(), QString("2.4.1"));
    root.writeConfig(R"({"app_version": "  "})");
    ConfigManager::loadConfig();
    EXPECT_EQ(configAppVersion(), std::nullopt);
}

TEST(ProtectionModel, OfflineRule) {
    struct Row {
        int failures;
        std::chrono::milliseconds streak;
        bool offline;
    };
    const Row rows[] = {
        {0, 0ms, false}, {1, 60s, false}, {2, 14999ms, false}, {2, 15s, true}, {5, 1h, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CloudReachabilityRule::offline(row.failures, row.streak), row.offline) << row.failures << " " << row.streak.count();
    }
}

TEST(ProtectionModel, OfflineRuleOnAReachabilityRecord) {
    ItsmReachability::Monotonic now{};
    ItsmReachability reachability([&] { return now; });
    reachability.noteNetworkFailure();
    EXPECT_FALSE(CloudReachabilityRule::offline(reachability));  // one failure never
    now += 14s;
    reachability.noteNetworkFailure();
    EXPECT_FALSE(CloudReachabilityRule::offline(reachability));  // two, but within 15 s
    now += 1s;
    reachability.noteNetworkFailure();
    EXPECT_TRUE(CloudReachabilityRule::offline(reachability));
    reachability.noteContact();
    EXPECT_FALSE(CloudReachabilityRule::offline(reachability));
    EXPECT_FALSE(CloudReachabilityRule::offline(signInReachability()));
}

}  // namespace
