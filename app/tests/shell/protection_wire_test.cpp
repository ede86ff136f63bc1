/*
 * Checks how a policy JSON document becomes a ProtectionReport, how raw names are cleaned for
 * display, and how the policy fingerprint is formed. The parser tests go through a table: each
 * entry holds a document and a check, and one loop at the end parses the document and hands the
 * report to its check, which reads the section it needs from the variant of feature details. The
 * fingerprint tests compare the canonical text first and then its hash, so a mismatch shows which
 * of the two steps changed. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <functional>

#include "app/shell/data/protection_wire.h"
#include "app/tests/fakes/qstring_printer.h"

using protectionWire::Json;

namespace {

// Uses EXPECT because gtest's ASSERT macros need a function returning void. If the parser gives no
// report, the failure is recorded and a default report goes on to the caller's check, which may
// then add follow-on failures.
ProtectionReport parsed(const Json& document) {
    std::optional<ProtectionReport> report = parseAppJson(document);
    EXPECT_TRUE(report.has_value());
    return report.value_or(ProtectionReport{});
}

// Details has to be one of the alternatives of FeatureDetails and default constructible. The
// result is a copy, so it stays valid after the report is gone.
template <typename Details>
Details detailsOf(const ProtectionReport& report, ProtectionKind kind) {
    const FeatureDetails* details = report.details(kind);
    // The null test has to come first, since the second operand dereferences the pointer. A
    // missing section and one of another type both end here, so a case that expects default
    // details still fails when the section is absent.
    if (details == nullptr || !std::holds_alternative<Details>(*details)) {
        ADD_FAILURE() << "no details of " << enumText(kind).toStdString();
        return Details{};
    }
    return std::get<Details>(*details);
}

// A document with one app-category group per name (id "g<n>"), its features switched on.
Json withAppGroups(Json document, const QStringList& names) {
    // The document is a by-value copy, and operator[] creates whatever levels are missing while
    // leaving existing ones alone. Two names give g0 and g1. Numbering starts at 0 on each call,
    // so a second call on the same document would overwrite the names of the first groups.
    for (qsizetype i = 0; i < names.size(); ++i) {
        document["CLASSIFICATION_GROUPS"]["APP_CLASSIFICATION_GROUPS"]["g" + std::to_string(i)]["name"] =
            names[i].toStdString();
    }
    return document;
}

// One row of the parser table. The document is held by value, so the blocks that build it can end
// before the row runs; the name is a bare pointer and must outlive the loop, as a string literal
// does.
struct ParserCase {
    const char* name;
    Json document;
    std::function<void(const ProtectionReport&)> check;
};

TEST(ProtectionWire, ParserCases) {
    const Json screenLockOn = Json::parse(R"({"AGENT_APP_FEATURES": {"screen_lock": "1"}})");
    // Builds a document with the feature switched on but the policy's own "enabled" set to false.
    // The cases below still expect true as the first detail, so that flag in the policy does not
    // switch the screen lock off.
    auto screenLock = [&](Json minutes) {
        Json d = screenLockOn;
        d["GLOBAL_POLICIES"]["SCREEN_LOCK_POLICY"] = {{"scr_idle_time_mins", minutes}, {"enabled", false}};
        return d;
    };
    // Puts the given data under the device policy with the switch given as a JSON boolean, another
    // accepted form beside 1 and "1".
    auto devices = [](Json data) {
        Json d = Json::parse(R"({"AGENT_APP_FEATURES": {"device_control": true}})");
        d["DEVICE_CONTROL_POLICY"]["DEVICE_CONTROL_POLICY_DATA"] = std::move(data);
        return d;
    };

    std::vector<ParserCase> cases;
    // An empty object is still a valid document: it gives a report with nothing switched on, and
    // the three optional flags are Unset rather than Off.
    cases.push_back({"no feature switches", Json::object(), [](const ProtectionReport& r) {
                         EXPECT_TRUE(r.features.empty());
                         EXPECT_FALSE(r.secureAccess);
                         EXPECT_EQ(r.campaigns, OptionalFlag::Unset);
                         EXPECT_EQ(r.supportRequests, OptionalFlag::Unset);
                         EXPECT_EQ(r.tipOfTheDay, OptionalFlag::Unset);
                         EXPECT_TRUE(r.fingerprint.startsWith("ps-"));
                         // Three characters of "ps-" plus the 64 hex digits of a SHA-256 digest
                         // make 67.
                         EXPECT_EQ(r.fingerprint.size(), 67);
                     }});
    // On is the number 1, also as 1.0, or the text "1" or "true" in any case with blanks around
    // it. The number 2 and the text "yes" do not switch a feature on. For the optional flags 0 and
    // " False " mean Off, while "maybe" is not understood and leaves the flag Unset.
    cases.push_back({"switch forms", Json::parse(R"({"AGENT_APP_FEATURES": {
                         "web_control": 1.0, "threat_monitoring": " TRUE ", "app_control": 2, "data_protection": "yes",
                         "secure_access": "1", "campaigns": 0, "support_requests": " False ", "tip_of_the_day": "maybe"}})"),
                     [](const ProtectionReport& r) {
                         // ASSERT guards the iterator steps below, which would run past the end of
                         // a shorter container. It leaves just this lambda, so the remaining cases
                         // still run.
                         ASSERT_EQ(r.features.size(), 2u);
                         EXPECT_EQ(r.features.begin()->first, ProtectionKind::webControl);
                         EXPECT_EQ(std::next(r.features.begin())->first, ProtectionKind::threatMonitoring);
                         EXPECT_EQ(*r.details(ProtectionKind::webControl),
                                   FeatureDetails(PlainFeatureDetails{ProtectionKind::webControl, true}));
                         EXPECT_TRUE(r.secureAccess);
                         EXPECT_EQ(r.campaigns, OptionalFlag::Off);
                         EXPECT_EQ(r.supportRequests, OptionalFlag::Off);
                         EXPECT_EQ(r.tipOfTheDay, OptionalFlag::Unset);
                     }});
    cases.push_back({"features not an object", Json::parse(R"({"AGENT_APP_FEATURES": ["screen_lock"]})"),
                     [](const ProtectionReport& r) { EXPECT_TRUE(r.features.empty()); }});
    cases.push_back({"screen lock minutes as text with blanks", screenLock(" 15 "), [](const ProtectionReport& r) {
                         EXPECT_EQ(detailsOf<ScreenLockDetails>(r, ProtectionKind::screenLock), (ScreenLockDetails{true, 15}));
                     }});
    cases.push_back({"screen lock minutes 2.0", screenLock(2.0), [](const ProtectionReport& r) {
                         EXPECT_EQ(detailsOf<ScreenLockDetails>(r, ProtectionKind::screenLock), (ScreenLockDetails{true, 2}));
                     }});
    // Zero, 1441 (one more than the 1440 minutes of a day), text that is no number and a boolean
    // each lose the minutes, but the feature itself stays reported as on. Note the contrast with "
    // 15 " and 2.0 above, which are accepted.
    for (Json out : {Json(0), Json(1441), Json("x"), Json(true)}) {
        cases.push_back({"screen lock minutes out of range", screenLock(out), [](const ProtectionReport& r) {
                             EXPECT_EQ(detailsOf<ScreenLockDetails>(r, ProtectionKind::screenLock),
                                       (ScreenLockDetails{true, std::nullopt}));
                         }});
    }
    // With the switch on but no policy the section still exists and holds default details; it is
    // not left out of the report.
    cases.push_back({"screen lock without a policy", screenLockOn, [](const ProtectionReport& r) {
                         EXPECT_EQ(detailsOf<ScreenLockDetails>(r, ProtectionKind::screenLock), ScreenLockDetails{});
                     }});
    cases.push_back({"disk encryption without a policy", Json::parse(R"({"AGENT_APP_FEATURES": {"disk_encryption": true}})"),
                     [](const ProtectionReport& r) {
                         EXPECT_EQ(detailsOf<DiskEncryptionDetails>(r, ProtectionKind::diskEncryption), DiskEncryptionDetails{false});
                     }});
    // The policy's "enabled" accepts the text "true" as well as a boolean. Unlike for the screen
    // lock, here it decides the value of the details.
    cases.push_back({"disk encryption required",
                     Json::parse(R"({"AGENT_APP_FEATURES": {"disk_encryption": true},
                                     "GLOBAL_POLICIES": {"DISK_ENCRYPTION_POLICY": {"enabled": "true"}}})"),
                     [](const ProtectionReport& r) {
                         EXPECT_EQ(detailsOf<DiskEncryptionDetails>(r, ProtectionKind::diskEncryption), DiskEncryptionDetails{true});
                     }});
    // The policy alone asks for encryption, but without the feature switch details() returns null,
    // which is different from details that say false.
    cases.push_back({"a section whose switch is off is not read",
                     Json::parse(R"({"GLOBAL_POLICIES": {"DISK_ENCRYPTION_POLICY": {"enabled": true}}})"),
                     [](const ProtectionReport& r) { EXPECT_EQ(r.details(ProtectionKind::diskEncryption), nullptr); }});
    // Code 1 blocks, 2 allows and 3 is read-only, given bare or as "action" in an object. Dropped
    // here are the webcam with 3, the CD/DVD drive with 2, a null action, the text "1" and the
    // unknown device. So whether a code yields a rule depends on the kind of device: Bluetooth
    // with 2 is listed, the CD/DVD drive with 2 is not.
    cases.push_back({"device actions by kind",
                     devices(Json::parse(R"({"webcam": 3, "usb_storage_device": {"action": 3}, "cd_dvd": 2,
                                              "serial_port": {"action": 1}, "wifi": {"action": null}, "bluetooth": 2,
                                              "card_reader": "1", "unknown_device": 4, "usb_port": 1})")),
                     [](const ProtectionReport& r) {
                         const auto d = detailsOf<DeviceControlDetails>(r, ProtectionKind::deviceControl);
                         EXPECT_TRUE(d.enabled);
                         EXPECT_EQ(d.when, RuleWhen::unlimited());
                         // The order is part of the check. Bluetooth comes before the serial ports
                         // although the document names them the other way round, so the parser
                         // sets the order itself.
                         const std::vector<DeviceRule> expected = {{"USB storage", DeviceAction::readOnly},
                                                                   {"Bluetooth", DeviceAction::allow},
                                                                   {"Serial ports", DeviceAction::block},
                                                                   {"USB ports", DeviceAction::block}};
                         EXPECT_EQ(d.rules, expected);
                     }});
    cases.push_back({"device rule as object or bare code", devices(Json::parse(R"({"wifi": 1})")), [](const ProtectionReport& r) {
                         EXPECT_EQ(detailsOf<DeviceControlDetails>(r, ProtectionKind::deviceControl).rules,
                                   (std::vector<DeviceRule>{{"Wi-Fi", DeviceAction::block}}));
                     }});
    // When no rule survives, the details equal default ones as a whole, not merely an empty rule
    // list.
    cases.push_back({"devices only allowed where hidden when allowed", devices(Json::parse(R"({"cd_dvd": 2, "webcam": 3})")),
                     [](const ProtectionReport& r) {
                         EXPECT_EQ(detailsOf<DeviceControlDetails>(r, ProtectionKind::deviceControl), DeviceControlDetails{});
                     }});
    {
        // The schedule id " sg " is trimmed, then the group's ids are looked up in order:
        // "missing" has no entry and is skipped, and s1 gives the name. The tab and outer blanks
        // of that name are cleaned to "Office hours". The entry s2 after it does not change the
        // result.
        Json d = devices(Json::parse(R"({"usb_storage_device": 1, "schedule_classification_group_id": " sg "})"));
        d["CLASSIFICATION_GROUPS"]["SCHEDULE_CLASSIFICATION_GROUPS"]["sg"] = {"missing", "s1", "s2"};
        d["CLASSIFICATIONS"]["SCHEDULE_CLASSIFICATIONS"]["s1"] = {{"duration_type", 2}, {"name", " Office\thours "}};
        d["CLASSIFICATIONS"]["SCHEDULE_CLASSIFICATIONS"]["s2"] = {{"duration_type", 1}, {"name", "Always"}};
        cases.push_back({"device schedule", d, [](const ProtectionReport& r) {
                             EXPECT_EQ(detailsOf<DeviceControlDetails>(r, ProtectionKind::deviceControl).when,
                                       (RuleWhen{true, QString("Office hours")}));
                         }});
    }
    {
        // Of the six entries two become rules. Action 3, the text "1", 9 and the entry that is no
        // object are skipped without harming their neighbours, while 4.0 counts as the number 4.
        Json d = Json::parse(R"({"AGENT_APP_FEATURES": {"data_protection": 1}, "DLP_CONTROL_POLICY": {"APP_FILE_ACCESS_POLICIES": [
            {"action": 1, "app_classification_groups": ["g0", "nameless", "g0", "unknown"], "file_classifications": "fg",
             "schedule_classification_group_id": "sg"},
            {"action": 3, "app_classification_groups": "g0"},
            {"action": "1", "app_classification_groups": "g0"},
            {"action": 9},
            "not an object",
            {"action": 4.0, "file_classifications": ["f2", "f1"]}]}})");
        d = withAppGroups(d, {"Editors"});
        // A group without a name falls back to the names of its apps: a0 is unknown, and a1 is
        // cleaned from "Editor_x64 (macOS)" to "Editor". The JSON library reads two plain strings
        // in braces as an array; it makes an object only when each element is itself a pair
        // starting with a string.
        d["CLASSIFICATION_GROUPS"]["APP_CLASSIFICATION_GROUPS"]["nameless"]["app_classification_ids"] = {"a0", "a1"};
        d["CLASSIFICATIONS"]["APP_CLASSIFICATIONS"]["a1"]["name"] = "Editor_x64 (macOS)";
        d["CLASSIFICATIONS"]["FILE_CLASSIFICATIONS"]["f1"]["name"] = "Card numbers";
        d["CLASSIFICATIONS"]["FILE_CLASSIFICATIONS"]["f2"] = {{"name", "  "}};
        d["CLASSIFICATIONS"]["FILE_CLASSIFICATIONS"]["f3"]["name"] = "Passports";
        // File ids may come from a group, as in the first rule, or directly as a list, as in the
        // last. Here f3, f2, f1, f3 give Passports and Card numbers: the blank name of f2 and the
        // repeated f3 drop out, and the group's order is kept.
        d["CLASSIFICATION_GROUPS"]["FILE_CLASSIFICATION_GROUPS"]["fg"] = {"f3", "f2", "f1", "f3"};
        d["CLASSIFICATION_GROUPS"]["SCHEDULE_CLASSIFICATION_GROUPS"]["sg"] = "s1";
        // A limited schedule with no name must stay limited, so the rule gets RuleWhen{true,
        // nullopt} and not unlimited.
        d["CLASSIFICATIONS"]["SCHEDULE_CLASSIFICATIONS"]["s1"] = {{"duration_type", 3}};
        cases.push_back({"file access rules", d, [](const ProtectionReport& r) {
                             const auto dp = detailsOf<DataProtectionDetails>(r, ProtectionKind::dataProtection);
                             EXPECT_TRUE(dp.enabled);
                             EXPECT_FALSE(dp.truncated);
                             const std::vector<FileAccessRule> expected = {
                                 {true, {"Editors", "Editor"}, {"Passports", "Card numbers"}, RuleWhen{true, std::nullopt}},
                                 {false, {}, {"Card numbers"}, RuleWhen::unlimited()}};
                             EXPECT_EQ(dp.rules, expected);
                         }});
    }
    {
        Json d = Json::parse(R"({"AGENT_APP_FEATURES": {"data_protection": 1}})");
        // The reference points to a null value that operator[] has just created; the first
        // push_back turns it into an array. All 201 entries are alike, which also shows that equal
        // file rules are not merged before the limit of 200 applies.
        Json& list = d["DLP_CONTROL_POLICY"]["APP_FILE_ACCESS_POLICIES"];
        for (int i = 0; i < 201; ++i) list.push_back({{"action", 2}});
        cases.push_back({"201 file rules keep 200", d, [](const ProtectionReport& r) {
                             const auto dp = detailsOf<DataProtectionDetails>(r, ProtectionKind::dataProtection);
                             EXPECT_EQ(dp.rules.size(), 200u);
                             EXPECT_TRUE(dp.truncated);
                         }});
    }
    {
        Json d = Json::parse(R"({"AGENT_APP_FEATURES": {"data_protection": 1}})");
        QStringList names;
        Json ids = Json::array();
        for (int i = 0; i < 201; ++i) {
            names << QStringLiteral("App %1").arg(i);
            ids.push_back("g" + std::to_string(i));
        }
        d = withAppGroups(d, names);
        // The extra pair of braces makes a list holding one rule object. The ids run from g0 to
        // g200, so keeping the first 200 ends at "App 199".
        d["DLP_CONTROL_POLICY"]["APP_FILE_ACCESS_POLICIES"] = {{{"action", 1}, {"app_classification_groups", ids}}};
        cases.push_back({"a rule naming 201 apps keeps 200", d, [](const ProtectionReport& r) {
                             const auto dp = detailsOf<DataProtectionDetails>(r, ProtectionKind::dataProtection);
                             ASSERT_EQ(dp.rules.size(), 1u);
                             // QStringList has a signed size, unlike the vectors checked with
                             // 200u, hence the plain literal.
                             EXPECT_EQ(dp.rules[0].apps.size(), 200);
                             EXPECT_EQ(dp.rules[0].apps.back(), "App 199");
                             // The flag covers apps cut from a single rule too, not just rules cut
                             // from the list.
                             EXPECT_TRUE(dp.truncated);
                         }});
    }
    {
        // The first entry allows Games, so the second, which blocks the same name, is ignored.
        // Chat is found through "app_classification_groups" given as plain text. Torrent appears
        // in neither list: as an array that key is not read here, unlike in file access rules, and
        // action 3 yields no rule. The unknown group is skipped.
        Json d = Json::parse(R"({"AGENT_APP_FEATURES": {"app_control": 1}, "APP_CONTROL_POLICY": {"APP_CONTROL_POLICY_DATA": [
            {"action": 2, "app_classification_group_id": " g0 "},
            {"action": 1, "app_classification_group_id": "g0"},
            {"action": 1, "app_classification_group_id": "", "app_classification_groups": "g1"},
            {"action": 1, "app_classification_groups": ["g2"]},
            {"action": 3, "app_classification_group_id": "g2"},
            {"action": 1, "app_classification_group_id": "missing"}]}})");
        d = withAppGroups(d, {"Games", "Chat", "Torrent"});
        cases.push_back({"app control keeps the first rule per name", d, [](const ProtectionReport& r) {
                             const auto ac = detailsOf<AppControlDetails>(r, ProtectionKind::appControl);
                             EXPECT_TRUE(ac.enabled);
                             EXPECT_EQ(ac.allowed, (std::vector<NamedRule>{{"Games", RuleWhen::unlimited()}}));
                             EXPECT_EQ(ac.blocked, (std::vector<NamedRule>{{"Chat", RuleWhen::unlimited()}}));
                         }});
    }
    {
        // Categories 0 to 201 all have distinct names, so the limit and not the merging of equal
        // names brings 202 rules down to 200.
        Json d = Json::parse(R"({"AGENT_APP_FEATURES": {"app_control": 1}})");
        QStringList names;
        for (int i = 0; i < 202; ++i) {
            names << QStringLiteral("Category %1").arg(i);
            d["APP_CONTROL_POLICY"]["APP_CONTROL_POLICY_DATA"].push_back(
                {{"action", 1}, {"app_classification_group_id", "g" + std::to_string(i)}});
        }
        d = withAppGroups(d, names);
        cases.push_back({"app control lists stop at 200", d, [](const ProtectionReport& r) {
                             const auto ac = detailsOf<AppControlDetails>(r, ProtectionKind::appControl);
                             EXPECT_EQ(ac.blocked.size(), 200u);
                             EXPECT_TRUE(ac.truncated);
                         }});
    }
    {
        // Ids are trimmed of any white space, Unicode's too; an id of white space only is none.
        Json d = Json::parse(R"({"AGENT_APP_FEATURES": {"data_protection": 1}, "DLP_CONTROL_POLICY": {"APP_FILE_ACCESS_POLICIES": [
            {"action": 1, "app_classification_groups": ["\u00a0g0\u3000", "\tg1\n", "\u00a0", "\u00e9"],
             "file_classifications": " f1", "schedule_classification_group_id": "\u2003sg"}]}})");
        d = withAppGroups(d, {"Editors", "Chat"});
        d["CLASSIFICATION_GROUPS"]["APP_CLASSIFICATION_GROUPS"]["\u00e9"]["name"] = "Accents";
        d["CLASSIFICATIONS"]["FILE_CLASSIFICATIONS"]["f1"]["name"] = "Card numbers";
        d["CLASSIFICATION_GROUPS"]["SCHEDULE_CLASSIFICATION_GROUPS"]["sg"] = {" s1 "};
        d["CLASSIFICATIONS"]["SCHEDULE_CLASSIFICATIONS"]["s1"] = {{"duration_type", 2}, {"name", "Nights"}};
        cases.push_back({"ids trimmed", d, [](const ProtectionReport& r) {
                             const auto dp = detailsOf<DataProtectionDetails>(r, ProtectionKind::dataProtection);
                             const std::vector<FileAccessRule> expected = {
                                 {true, {"Editors", "Chat", "Accents"}, {"Card numbers"}, RuleWhen{true, QString("Nights")}}};
                             EXPECT_EQ(dp.rules, expected);
                         }});
    }
    // An object where a list is expected counts as no rules and gives default details; the report
    // itself is not rejected.
    cases.push_back({"app control data not a list",
                     Json::parse(R"({"AGENT_APP_FEATURES": {"app_control": 1}, "APP_CONTROL_POLICY": {"APP_CONTROL_POLICY_DATA": {}}})"),
                     [](const ProtectionReport& r) {
                         EXPECT_EQ(detailsOf<AppControlDetails>(r, ProtectionKind::appControl), AppControlDetails{});
                     }});

    // The trace adds the case name to failures inside the check, which would otherwise show just
    // the line of a shared lambda. One failing case does not stop the rest.
    for (const ParserCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(parsed(c.document));
    }
}

// Valid JSON of another type, null included, gives no report at all, while an empty object gives
// an empty one.
TEST(ProtectionWire, NotAnObjectGivesNoReport) {
    for (const char* text : {"[]", "1", "\"x\"", "null"}) EXPECT_FALSE(parseAppJson(Json::parse(text)).has_value()) << text;
}

// Runs of white space and control characters become one blank, and a value that is no text or is
// empty after cleaning gives no name. The internal flag also removes suffixes such as "_x64" and a
// platform in brackets, in any case, but leaves "(beta)". With 119 letters and " yz" the cut at
// 120 would end in a blank, so 119 remain.
TEST(ProtectionWire, DisplayNames) {
    struct Row {
        Json value;
        bool internal;
        std::optional<QString> expected;
    };
    // The literal with control characters is split because a hex escape takes in all hex digits
    // after it: "\x02b" would be read as one escape.
    const Row rows[] = {
        {"  Office \t\n hours ", false, "Office hours"},
        {"a\x01\x02" "b\x7f" "c", false, "a b c"},
        {"   ", false, std::nullopt},
        {42, false, std::nullopt},
        {"Editor_x64 (macOS)", true, "Editor"},
        {"Editor_x64 (macOS)", false, "Editor_x64 (macOS)"},
        {"Browser ( Windows )", true, "Browser"},
        {"Browser (MAC)", true, "Browser"},
        {"Browser (beta)", true, "Browser (beta)"},
        {"_hidden", true, std::nullopt},
        {std::string(130, 'x') , false, QString(120, 'x')},
        {std::string(119, 'x') + " yz", false, QString(119, 'x')},
    };
    for (const Row& row : rows) EXPECT_EQ(displayName(&row.value, row.internal), row.expected) << row.value.dump();
    // 120 code points, not UTF-16 units.
    std::string faces;
    // Each round adds one four-byte character outside the basic plane. Of the 121 characters 120
    // are kept, and each takes two UTF-16 units in a QString, hence 240.
    for (int i = 0; i < 121; ++i) faces += "\xF0\x9F\x98\x80";
    const Json value(faces);
    EXPECT_EQ(displayName(&value)->size(), 240);
}

// No phrase at all means the rule holds without limit; a limited rule whose schedule has no name
// still gets a general phrase, so the limit is not lost on the reader.
TEST(ProtectionWire, RuleWhenPhrases) {
    EXPECT_EQ(RuleWhen::unlimited().phrase(), std::nullopt);
    EXPECT_EQ((RuleWhen{true, QString("Office hours")}).phrase(), QString("During Office hours"));
    EXPECT_EQ((RuleWhen{true, std::nullopt}).phrase(), QString("On a schedule"));
    EXPECT_EQ(enumText(ProtectionKind::appControl), "ProtectionKind.appControl");
    EXPECT_EQ(enumText(DeviceAction::readOnly), "DeviceAction.readOnly");
}

TEST(ProtectionWire, FingerprintGoldens) {
    // Worked out by hand from the canonical rules.
    struct Row {
        const char* document;
        const char* canonical;
        const char* fingerprint;
    };
    // Canonical text has sorted keys and no white space, keeps 2 and 2.0 apart, and writes DEL and
    // non-ASCII characters as raw UTF-8. Sorting by UTF-8 bytes would be wrong: U+1F600 starts
    // with F0 and U+E000 with EE, but in UTF-16 the order is D83D before E000. The two rows with
    // "screen_lock" share a fingerprint because the three optional flags are left out.
    const Row rows[] = {
        {R"({"b":[1,2], "a":{"y":true,"x":null}})", R"({"a":{"x":null,"y":true},"b":[1,2]})",
         "ps-7058f4e6917ddfe171aac86113017f5460f071628275222260c35b67a9e0669a"},
        {R"({"n":2})", R"({"n":2})", "ps-363379742f80b51bdb9206579af7754911543079b9399cb3fc315fb199f476e8"},
        {R"({"n":2.0})", R"({"n":2.0})", "ps-ca2d98237a036e2327d4dd4f318c5e217e00fffb9d3de70e43c4d61447b8fede"},
        {R"({"s":"q\"b\\c\u0001\n\t\u007f\u00e9"})", "{\"s\":\"q\\\"b\\\\c\\u0001\\n\\t\x7f\xC3\xA9\"}",
         "ps-8f2ce92a66ebb9f4ec8b2d4e78c393deb67c550443e9b6bd5e0e6ff6a8883bed"},
        // U+1F600 is a surrogate pair in UTF-16 and sorts before U+E000 there.
        {R"({"\ue000":1,"\ud83d\ude00":2})", "{\"\xF0\x9F\x98\x80\":2,\"\xEE\x80\x80\":1}",
         "ps-28c95d1bbb2209223307e62f489020e8f9e0cfa16adf2daf6d88127a1e8dd22a"},
        {R"({"AGENT_APP_FEATURES":{"screen_lock":1,"campaigns":true,"support_requests":"0","tip_of_the_day":false},"x":1.5e300})",
         R"({"AGENT_APP_FEATURES":{"screen_lock":1},"x":1.5e+300})",
         "ps-a8afd9b130e7be6b083b88376b6aa3029c15378b388a74530410d3da0a8f2fe8"},
        {R"({"AGENT_APP_FEATURES":{"screen_lock":1}, "x":1.5e300})", R"({"AGENT_APP_FEATURES":{"screen_lock":1},"x":1.5e+300})",
         "ps-a8afd9b130e7be6b083b88376b6aa3029c15378b388a74530410d3da0a8f2fe8"},
        // Keys in UTF-16 order: code points below U+D800 in order, then those above U+FFFF
        // (surrogate pairs), then U+E000..U+FFFF; equal beginnings longer than eight bytes.
        {R"({"\uffff":3,"\ud800\udc00":4,"\ue001":15,"\ue000":5,"\u00ff":6,"a\u0000":7,"a":8,"abcdefgh2":9,"abcdefgh1":10,
             "abcdefgh":11,"\u07ff":12,"\u0800":13,"\ud7ff":14,"\udbff\udfff":16,"z":2,"\u00e9":1})",
         "{\"a\":8,\"a\\u0000\":7,\"abcdefgh\":11,\"abcdefgh1\":10,\"abcdefgh2\":9,\"z\":2,\"\xC3\xA9\":1,\"\xC3\xBF\":6,"
         "\"\xDF\xBF\":12,\"\xE0\xA0\x80\":13,\"\xED\x9F\xBF\":14,\"\xF0\x90\x80\x80\":4,\"\xF4\x8F\xBF\xBF\":16,"
         "\"\xEE\x80\x80\":5,\"\xEE\x80\x81\":15,\"\xEF\xBF\xBF\":3}",
         "ps-698be68f4f029fa98beee7e64c826d0e8ed4f962492ac9226d7c4787aa61739d"},
        {R"({"i":[-1,0,-9223372036854775808,9223372036854775807,18446744073709551615],"f":[-0.0,100000.0,1e-7,0.1,1e21]})",
         R"({"f":[-0.0,100000.0,1e-07,0.1,1e+21],"i":[-1,0,-9223372036854775808,9223372036854775807,18446744073709551615]})",
         "ps-58158e926c726b56d6c5b7b93fca780d6df317a371e75d9210e53e5951493e74"},
        {R"({"\u0000\b\t\n\f\r\u001f \"\\\/\u007f":"\u0080\u2028"})",
         "{\"\\u0000\\b\\t\\n\\f\\r\\u001f \\\"\\\\/\x7f\":\"\xC2\x80\xE2\x80\xA8\"}",
         "ps-6ef34903cc67b888cc76e8b9ef429f172438ea84565177a2f056b1918c902d96"},
    };
    for (const Row& row : rows) {
        const Json document = Json::parse(row.document);
        EXPECT_EQ(canonicalPolicyText(document), row.canonical) << row.document;
        EXPECT_EQ(policyFingerprintOf(document), row.fingerprint) << row.document;
    }
}

// Texts far longer than the encoder's buffer, with escapes and numbers falling on its edges,
// come out whole and hash as one text.
TEST(ProtectionWire, LargeCanonicalTexts) {
    std::string text;
    std::string escaped;
    // Position 0 fits both conditions and becomes a line break, as that test comes first. The
    // expected text is built alongside, with two characters for each escaped one, so it does not
    // depend on the encoder under test.
    for (int i = 0; i < 200000; ++i) {
        const char c = i % 9973 == 0 ? '\n' : i % 20011 == 0 ? '"' : static_cast<char>('a' + i % 26);
        text += c;
        escaped += c == '\n' ? "\\n" : c == '"' ? "\\\"" : std::string(1, c);
    }
    Json numbers = Json::array();
    std::string numbersText;
    for (std::int64_t n = 0; n < 40000; ++n) {
        // Even positions give large numbers, up to 39998 * 1000003 = 39998119994, which needs 64
        // bits; odd ones give small negatives. The changing lengths move the numbers across
        // different offsets of the output.
        const std::int64_t value = n % 2 == 0 ? n * 1000003 : -n;
        numbers.push_back(value);
        numbersText += (n > 0 ? "," : "") + std::to_string(value);
    }
    Json document;
    document["numbers"] = numbers;
    document["long"] = text;
    // "long" comes first although "numbers" was added before it, since keys are sorted.
    const std::string expected = "{\"long\":\"" + escaped + "\",\"numbers\":[" + numbersText + "]}";
    EXPECT_EQ(canonicalPolicyText(document), expected);
    // Hashes the expected text in one call, as a reference for whatever way the encoder feeds its
    // own hash.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(expected), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(policyFingerprintOf(document), QStringLiteral("ps-") + QString::fromLatin1(digest));
}

TEST(ProtectionWire, FingerprintFollowsContentNotOrder) {
    const Json base = Json::parse(R"({"AGENT_APP_FEATURES": {"screen_lock": 1, "campaigns": 1},
                                      "DLP_CONTROL_POLICY": {"APP_FILE_ACCESS_POLICIES": [{"action": 1}, {"action": 2}]}})");
    const QString fingerprint = policyFingerprintOf(base);
    const Json reordered = Json::parse(R"({"DLP_CONTROL_POLICY": {"APP_FILE_ACCESS_POLICIES": [{"action": 1}, {"action": 2}]},
                                           "AGENT_APP_FEATURES": {"campaigns": 1, "screen_lock": 1}})");
    EXPECT_EQ(policyFingerprintOf(reordered), fingerprint);
    // "support_requests" and "tip_of_the_day" are missing from the base, so this covers adding a
    // switch as well as changing "campaigns".
    for (const char* key : {"campaigns", "support_requests", "tip_of_the_day"}) {
        Json switched = base;
        switched["AGENT_APP_FEATURES"][key] = "off";
        EXPECT_EQ(policyFingerprintOf(switched), fingerprint) << key;
    }
    // Order within an array carries meaning, as app control keeps the first rule for a name, so
    // swapping two entries has to give another fingerprint.
    Json arrayReordered = base;
    std::swap(arrayReordered["DLP_CONTROL_POLICY"]["APP_FILE_ACCESS_POLICIES"][0],
              arrayReordered["DLP_CONTROL_POLICY"]["APP_FILE_ACCESS_POLICIES"][1]);
    EXPECT_NE(policyFingerprintOf(arrayReordered), fingerprint);
    Json otherFeature = base;
    // "secure_access" is reported as a flag of its own like the three switches above, but it does
    // count towards the fingerprint.
    otherFeature["AGENT_APP_FEATURES"]["secure_access"] = 1;
    EXPECT_NE(policyFingerprintOf(otherFeature), fingerprint);
    // Only the top level's switches are left out.
    Json nested = Json::parse(R"({"X": {"AGENT_APP_FEATURES": {"campaigns": 1}}})");
    Json nestedChanged = Json::parse(R"({"X": {"AGENT_APP_FEATURES": {"campaigns": 0}}})");
    EXPECT_NE(policyFingerprintOf(nested), policyFingerprintOf(nestedChanged));
}

}  // namespace
