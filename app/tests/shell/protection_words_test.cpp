#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>

#include "app/service/app_logger.h"
#include "app/shell/data/app_json_policy.h"
#include "app/shell/app/shell_routes.h"
#include "app/shell/data/protection_words.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

const RuleWhen kOfficeHours{true, QString("Office hours")};

TEST(ProtectionWords, Names) {
    struct Row {
        QStringList list;
        int max;
        const char* expected;
    };
    const Row rows[] = {
        {{}, 3, ""},
        {{"Alpha"}, 3, "Alpha"},
        {{"Alpha", "Beta"}, 3, "Alpha and Beta"},
        {{"Alpha", "Beta", "Gamma"}, 3, "Alpha, Beta and Gamma"},
        {{"Alpha", "Beta", "Gamma", "Delta", "Epsilon"}, 3, "Alpha, Beta, Gamma and 2 more"},
        {{"Alpha", "Beta", "Gamma", "Delta"}, 4, "Alpha, Beta, Gamma and Delta"},
        {{"A", "B", "C", "D", "E"}, 4, "A, B, C, D and 1 more"},
    };
    for (const Row& row : rows) EXPECT_EQ(ProtectionWords::names(row.list, row.max), row.expected) << row.list.join(",");
}

TEST(ProtectionWords, FeatureHeadlines) {
    const FileAccessRule blockFive{true, {"A", "B", "C", "D", "E"}, {"Card numbers"}, {}};
    const FileAccessRule blockNamed{true, {}, {}, kOfficeHours};
    const FileAccessRule allow{false, {"Editors"}, {"Passports", "Card numbers"}, {}};
    struct Row {
        const char* name;
        FeatureDetails details;
        bool on;
        const char* headline;
    };
    const Row rows[] = {
        {"screen lock off", ScreenLockDetails{}, false, "Not configured"},
        {"screen lock minutes", ScreenLockDetails{true, 5}, true, "Locks after 5 min idle"},
        {"screen lock without minutes", ScreenLockDetails{true, std::nullopt}, true, "Enabled"},
        {"disk encryption", DiskEncryptionDetails{true}, true, "Required"},
        {"disk encryption not required", DiskEncryptionDetails{false}, false, "Not required"},
        {"no file rules", DataProtectionDetails{}, false, "No file restrictions"},
        {"only allowing file rules", DataProtectionDetails{true, {allow}, false}, true, "No file access is blocked"},
        {"one blocking file rule", DataProtectionDetails{true, {blockFive, allow}, false}, true,
         "A, B, C, D and 1 more can't open Card numbers"},
        {"an unnamed blocking rule", DataProtectionDetails{true, {blockNamed}, false}, true, "Apps can't open these files"},
        {"three blocking file rules", DataProtectionDetails{true, {blockFive, blockNamed, allow, blockFive}, false}, true,
         "3 file access rules block apps"},
        {"no device rules", DeviceControlDetails{}, false, "No device restrictions"},
        {"devices all allowed", DeviceControlDetails{true, {}, {{"Webcam", DeviceAction::allow}}}, true, "All devices are allowed"},
        {"one limited device", DeviceControlDetails{true, {}, {{"Webcam", DeviceAction::allow}, {"USB storage", DeviceAction::readOnly}}},
         true, "USB storage: read only"},
        {"three limited devices",
         DeviceControlDetails{true, {}, {{"USB storage", DeviceAction::block}, {"Wi-Fi", DeviceAction::allow},
                                         {"CD/DVD", DeviceAction::block}, {"USB ports", DeviceAction::block}}},
         true, "USB storage: blocked, and 2 more limited"},
        {"no app rules", AppControlDetails{}, false, "No app restrictions"},
        {"only allowed apps", AppControlDetails{true, {}, {{"Office", {}}}, false}, true, "No blocked categories"},
        {"blocked apps", AppControlDetails{true, {{"Games", {}}, {"Chat", {}}, {"Torrent", {}}, {"Crypto", {}}}, {}, false}, true,
         "Blocked app categories: Games, Chat, Torrent and 1 more"},
        {"web control", PlainFeatureDetails{ProtectionKind::webControl, true}, true, "Active"},
        {"threat monitoring", PlainFeatureDetails{ProtectionKind::threatMonitoring, true}, true, "Active"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FeatureWords words = ProtectionWords::of(row.details);
        EXPECT_EQ(words.kind, kindOfDetails(row.details));
        EXPECT_EQ(words.on, row.on);
        EXPECT_EQ(words.headline, row.headline);
        EXPECT_FALSE(words.blurb.isEmpty());
    }
}

TEST(ProtectionWords, DataProtectionSectionsAndNotes) {
    const DataProtectionDetails details{
        true, {{true, {}, {}, kOfficeHours}, {false, {"Editors"}, {"Passports"}, RuleWhen{true, std::nullopt}}}, true};
    const FeatureWords words = ProtectionWords::of(details);
    EXPECT_EQ(words.notes, QStringList{"Showing first entries only."});
    EXPECT_EQ(words.blurb, "Your IT team decides which apps can open which kinds of files, to keep company data safe.");
    ASSERT_EQ(words.sections.size(), 1u);
    EXPECT_EQ(words.sections[0], (WordSection{"File access rules",
                                              {{"Apps can't open these files", "Blocked", WordTone::blocked, "During Office hours"},
                                               {"Editors can open Passports", "Allowed", WordTone::allowed, "On a schedule"}}}));
}

TEST(ProtectionWords, DeviceNotesAndSection) {
    const DeviceControlDetails allAllowed{true, {}, {{"Webcam", DeviceAction::allow}, {"Bluetooth", DeviceAction::allow}}};
    const FeatureWords allowed = ProtectionWords::of(allAllowed);
    EXPECT_TRUE(allowed.notes.isEmpty());
    EXPECT_EQ(allowed.sections, (std::vector<WordSection>{{"Devices",
                                                           {{"Webcam", "Allowed", WordTone::allowed, std::nullopt},
                                                            {"Bluetooth", "Allowed", WordTone::allowed, std::nullopt}}}}));
    const DeviceControlDetails scheduled{true, kOfficeHours, {{"USB storage", DeviceAction::readOnly}, {"CD/DVD", DeviceAction::block}}};
    const FeatureWords limited = ProtectionWords::of(scheduled);
    EXPECT_EQ(limited.notes, (QStringList{"During Office hours", "Read only: files on it can be opened, but nothing can be copied to it"}));
    EXPECT_EQ(limited.sections[0].items[0], (WordItem{"USB storage", "Read only", WordTone::limited, std::nullopt}));
    EXPECT_EQ(limited.sections[0].items[1], (WordItem{"CD/DVD", "Blocked", WordTone::blocked, std::nullopt}));
}

TEST(ProtectionWords, AppControlSections) {
    const AppControlDetails details{true, {{"Games", kOfficeHours}}, {{"Office", {}}}, true};
    const FeatureWords words = ProtectionWords::of(details);
    EXPECT_EQ(words.notes, QStringList{"Showing first entries only."});
    EXPECT_EQ(words.sections, (std::vector<WordSection>{
                                  {"Blocked app categories", {{"Games", "Blocked", WordTone::blocked, "During Office hours"}}},
                                  {"Allowed app categories", {{"Office", "Allowed", WordTone::allowed, std::nullopt}}}}));
}

// The sample organisation the run signs in to: its feature words say what its DLP, device and
// disk-encryption policies do (the card statement the editor is refused, read-only USB storage).
TEST(ProtectionWords, TheSampleOrganisationSaysWhatItsPoliciesDo) {
    QFile file(QStringLiteral(ZEPH_SAMPLE_APP_JSON));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto document = AppJsonPolicy::decodeFile(file.readAll());
    ASSERT_TRUE(document.has_value());
    const auto report = parseAppJson(*document);
    ASSERT_TRUE(report.has_value());
    const ProtectionSummary summary = summaryOf(*report, std::nullopt);
    const auto headline = [&](ProtectionFeature feature) {
        const FeaturePolicy* policy = summary.of(feature);
        return policy == nullptr ? QString("(absent)") : policy->summary.value_or(QString("(none)"));
    };
    EXPECT_EQ(headline(ProtectionFeature::dataProtection), QString("Editors can't open FINANCIAL files (card numbers)"));
    ASSERT_NE(summary.of(ProtectionFeature::dataProtection), nullptr);
    EXPECT_EQ(summary.of(ProtectionFeature::dataProtection)->sections,
              (std::vector<PolicySection>{{"File access rules", {"Editors can't open FINANCIAL files (card numbers), blocked"}}}));
    EXPECT_EQ(headline(ProtectionFeature::deviceControl), QString("USB storage: read only"));
    EXPECT_EQ(headline(ProtectionFeature::diskEncryption), QString("Not required"));
    EXPECT_TRUE(summary.secureAccess);
}

TEST(ProtectionWords, SummaryOfAReport) {
    ProtectionReport report;
    report.secureAccess = true;
    report.features.emplace(ProtectionKind::screenLock, ScreenLockDetails{true, 10});
    report.features.emplace(ProtectionKind::deviceControl,
                            DeviceControlDetails{true, {}, {{"USB storage", DeviceAction::block}}});
    report.features.emplace(ProtectionKind::dataProtection,
                            DataProtectionDetails{true, {{true, {}, {}, kOfficeHours}}, false});
    report.features.emplace(ProtectionKind::webControl, PlainFeatureDetails{ProtectionKind::webControl, true});
    const QDateTime applied(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());
    const ProtectionSummary summary = summaryOf(report, applied);
    EXPECT_TRUE(summary.fromPolicy);
    EXPECT_TRUE(summary.secureAccess);
    EXPECT_EQ(summary.appliedAt, applied);
    ASSERT_EQ(summary.features.size(), 4u);
    // Feature order, not kind order.
    EXPECT_EQ(summary.features[0], (FeaturePolicy{ProtectionFeature::webControl, "Active", {}, false}));
    EXPECT_FALSE(summary.features[0].hasDetails());
    EXPECT_EQ(summary.features[1], (FeaturePolicy{ProtectionFeature::deviceControl, "USB storage: blocked",
                                                  {{"Devices", {"USB storage, blocked"}}}, true}));
    EXPECT_EQ(summary.features[2],
              (FeaturePolicy{ProtectionFeature::dataProtection, "Apps can't open these files",
                             {{"File access rules", {"Apps can't open these files, blocked, during Office hours"}}}, true}));
    EXPECT_EQ(summary.features[3], (FeaturePolicy{ProtectionFeature::screenLock, "Locks after 10 min idle", {}, true}));
    EXPECT_EQ(summary.of(ProtectionFeature::screenLock), &summary.features[3]);
    EXPECT_EQ(summary.of(ProtectionFeature::appControl), nullptr);

    ProtectionReport webOnly;
    webOnly.features.emplace(ProtectionKind::webControl, PlainFeatureDetails{ProtectionKind::webControl, true});
    const ProtectionSummary web = summaryOf(webOnly, std::nullopt);
    ASSERT_EQ(web.features.size(), 1u);
    EXPECT_EQ(web.features[0].summary, QString("Active"));
    EXPECT_FALSE(web.features[0].hasPage);
}

TEST(ProtectionWords, SummaryWithoutAPolicyAndRoutes) {
    EXPECT_EQ(ShellMapping::protectionSummary(std::nullopt), ProtectionSummary{});
    EXPECT_EQ(ShellMapping::protectionSummary(ZtnaState{ZtnaPhase::off}), ProtectionSummary{});
    EXPECT_EQ(ShellMapping::protectionSummary(ZtnaState{ZtnaPhase::failed}),
              (ProtectionSummary{{{ProtectionFeature::secureAccess, std::nullopt, {}, true}}, false, std::nullopt, false}));
    EXPECT_EQ(ShellRoutes::protection(ProtectionFeature::deviceControl), "protection/deviceControl");
    EXPECT_EQ(ShellRoutes::protection(ProtectionFeature::secureAccess), "protection/secureAccess");
    EXPECT_EQ(kindOf(ProtectionFeature::secureAccess), std::nullopt);
    for (const ProtectionKind kind : kProtectionKinds) {
        EXPECT_EQ(kindOf(featureOf(kind)), kind);
        EXPECT_EQ(label(featureOf(kind)), title(kind));
    }
    EXPECT_EQ(enumText(ProtectionFeature::secureAccess), "ProtectionFeature.secureAccess");
    EXPECT_EQ(enumText(WordTone::limited), "WordTone.limited");
    const QDateTime now(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());
    EXPECT_EQ(ProtectionWords::synced(now.addSecs(-120), now), QString("Policies synced 2 min ago"));
    EXPECT_EQ(ProtectionWords::synced(std::nullopt, now), std::nullopt);
}

TEST(ProtectionWords, PluginHooksReadTheHolder) {
    ItsmSwitch switches;
    AppLogger logger([](AppLogger::Level, const QString&) {});
    AppJsonPolicy policy(switches, logger, [](const QString&, const std::exception&) {});
    ShellPolicyReaders plugin(policy);
    const ShellPageContext context{QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc()), [] {}, {}};
    EXPECT_EQ(plugin.policyFingerprint(), std::nullopt);
    EXPECT_EQ(plugin.summary().current(), std::nullopt);
    EXPECT_FALSE(plugin._featurePage(context, ProtectionKind::screenLock).has_value());

    const QString text = QStringLiteral(R"({"AGENT_APP_FEATURES": {"screen_lock": 1, "secure_access": 1}})");
    ASSERT_TRUE(policy.receive(text, text.size()));
    EXPECT_EQ(plugin.policyFingerprint(), policy.report()->fingerprint);
    EXPECT_EQ(plugin.summary().current(), summaryOf(*policy.report(), policy.appliedAt()));
    const auto page = plugin._featurePage(context, ProtectionKind::screenLock);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->details, FeatureDetails(ScreenLockDetails{}));
    EXPECT_EQ(page->appliedAt, policy.appliedAt());
    EXPECT_EQ(page->now, context.now);
    EXPECT_FALSE(plugin._featurePage(context, ProtectionKind::appControl).has_value());
}

TEST(ProtectionWords, PlainTextOfAWordItem) {
    struct Row {
        WordItem item;
        const char* expected;
    };
    const Row rows[] = {
        {{"USB storage", "Blocked", WordTone::blocked, std::nullopt}, "USB storage, blocked"},
        {{"USB storage", "Read only", WordTone::limited, QString("Except Approved Drives")}, "USB storage, read only, except Approved Drives"},
        {{"USB storage", "Allowed", WordTone::allowed, QString()}, "USB storage, allowed, "},
    };
    for (const Row& row : rows) EXPECT_EQ(row.item.plain(), row.expected);
}

}  // namespace

