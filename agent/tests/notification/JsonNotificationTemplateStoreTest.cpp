/*
 * Feeds JSON texts and temporary folders to the template store and checks what is merged, what is
 * skipped and what is reported in the load result and in the diagnostics. Loads add up: each
 * source is merged into the templates already held, so the order of the load calls decides which
 * value wins. A second group of tests builds folder trees to check where the bundled templates are
 * looked for.
 */
#include "notification/JsonNotificationTemplateStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "DiagnosticsCapture.h"
#include "TemplateFiles.h"
#include "notification/BundledTemplates.h"

namespace notification {
namespace {

using testing::DiagnosticsCapture;
using testing::TemplateFolder;
using Strings = std::vector<std::string>;

// A missing key fails the test but does not stop it; the caller goes on with a default-constructed
// template.
NotificationTemplate found(const JsonNotificationTemplateStore& store, const std::string& key) {
    NotificationTemplate out;
    EXPECT_TRUE(store.find(key, out)) << key;
    return out;
}

// diagnostics is declared before store, so the sink is in place before the store is built and goes
// away after it. GoogleTest makes a new fixture for each test, so no templates carry over.
class TemplateStore : public ::testing::Test {
protected:
    DiagnosticsCapture diagnostics;
    JsonNotificationTemplateStore store;
};

TEST_F(TemplateStore, MergesAnEnglishAndAHindiFileInNameOrder) {
    // The Hindi file is written first on purpose: the load order must come from the names, not
    // from the order of creation.
    TemplateFolder folder;
    folder.write("notifications.hi.json", R"({"language": "hi", "notifications": {
        "ApplicationBlocked": {"title": "hi-title", "body": "hi-body", "severity": "Warning"}}})");
    folder.write("notifications.en.json", R"({"schemaVersion": 1, "language": "en", "notifications": {
        "ApplicationBlocked": {"title": "en-title", "body": "en-body", "severity": "Blocked", "icon": "Application"}}})");

    const TemplateLoadResult result = store.loadFromDirectory(folder.path());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.files, 2u);
    EXPECT_EQ(result.failed, 0u);
    // Counts entries read over all files, so one key in two languages gives 2 here, while
    // store.size() below counts keys and gives 1.
    EXPECT_EQ(result.templates, 2u);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.toString(), "files=2 failed=0 templates=2");

    const NotificationTemplate t = found(store, "ApplicationBlocked");
    EXPECT_EQ(t.localized.size(), 2u);
    EXPECT_EQ(t.localized.at("en").title, "en-title");
    EXPECT_EQ(t.localized.at("hi").body, "hi-body");
    EXPECT_EQ(t.severity, NotificationSeverity::Warning);  // the later file ("hi") wins
    // The Hindi entry has no icon, so the one from the English file stays.
    EXPECT_EQ(t.icon, NotificationIcon::Application);
    EXPECT_EQ(store.languages(), (Strings{"en", "hi"}));
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.schemaVersion(), 1);
    EXPECT_TRUE(diagnostics.entries().empty());
}

TEST_F(TemplateStore, KeysMatchWithoutCaseAndKeepTheFirstSpelling) {
    store.loadFromString(R"({"notifications": {" usbstorageblocked ": {"title": "one"}}})", "first");
    store.loadFromString(R"({"notifications": {"UsbStorageBlocked": {"body": "two"}}})", "second");
    EXPECT_EQ(store.keys(), (Strings{"usbstorageblocked"}));
    const NotificationTemplate t = found(store, "  USBSTORAGEBLOCKED ");
    EXPECT_EQ(t.key, "usbstorageblocked");
    // The two sources each give one field; a field that is absent leaves the earlier text alone.
    // Neither names a language, so both land under en.
    EXPECT_EQ(t.localized.at("en").title, "one");
    EXPECT_EQ(t.localized.at("en").body, "two");

    NotificationTemplate untouched;
    // The marker shows that a failed find() leaves the caller's template as it was.
    untouched.key = "sentinel";
    EXPECT_FALSE(store.find("UsbStorageReadOnly", untouched));
    EXPECT_EQ(untouched.key, "sentinel");
}

TEST_F(TemplateStore, ReadsBomAndBothCommentFormsAndUpperCaseExtensions) {
    TemplateFolder folder;
    // The comments sit before the root object, across a line break inside it, and after a value,
    // so they have to be accepted in all three places.
    folder.write("a.JSON", "\xEF\xBB\xBF// leading comment\n{ /* block\n comment */ \"notifications\": {\n"
                           "  \"WebcamBlocked\": {\"title\": \"Camera\"} // trailing\n}}");
    folder.write("ignored.txt", "not json");
    std::filesystem::create_directory(folder.path() + "/sub.json");  // a folder is not a template file
    const TemplateLoadResult result = store.loadFromDirectory(folder.path());
    EXPECT_TRUE(result.ok) << result.toString();
    EXPECT_EQ(result.files, 1u);
    EXPECT_EQ(found(store, "WebcamBlocked").localized.at("en").title, "Camera");
}

TEST_F(TemplateStore, FileLanguageIsNormalisedAndDefaultsToEnglish) {
    store.loadFromString(R"({"notifications": {"PrinterBlocked": {"title": "plain"}}})", "no-language");
    // Language names are trimmed and lower-cased and an underscore becomes a hyphen: " PT_BR "
    // turns into pt-br. In the next source the language is a number, which counts as no language,
    // so its body joins the en texts.
    store.loadFromString(R"({"language": " PT_BR ", "notifications": {"PrinterBlocked": {"title": "br"}}})", "pt");
    store.loadFromString(R"({"language": 7, "notifications": {"PrinterBlocked": {"body": "number"}}})", "odd");
    store.loadFromString(
        R"({"notifications": {"PrinterBlocked": {"title": {" HI_in ": "x", "  ": "skipped", "de": 5}}}})", "object");
    const NotificationTemplate t = found(store, "PrinterBlocked");
    EXPECT_EQ(t.localized.at("en").title, "plain");
    EXPECT_EQ(t.localized.at("en").body, "number");
    EXPECT_EQ(t.localized.at("pt-br").title, "br");
    EXPECT_EQ(t.localized.at("hi-in").title, "x");
    EXPECT_EQ(store.languages(), (Strings{"en", "hi-in", "pt-br"}));
}

TEST_F(TemplateStore, EmptyNotificationsObjectLoadsNothing) {
    const TemplateLoadResult result = store.loadFromString(R"({"notifications": {}})", "empty");
    // ok needs at least one loaded template. A valid but empty source is therefore not ok,
    // although it counts as a file and nothing failed.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.files, 1u);
    EXPECT_EQ(result.templates, 0u);
    EXPECT_EQ(result.failed, 0u);
}

TEST_F(TemplateStore, MalformedSourcesFailAloneAndAreReported) {
    TemplateFolder folder;
    // The number prefixes fix the load order and with it the order of the errors. A root array is
    // valid JSON, but it is reported as malformed because the root has to be an object.
    const std::string array = folder.write("1-array.json", "[1, 2]");
    const std::string broken = folder.write("2-broken.json", "{\"notifications\": {");
    const std::string missing = folder.write("3-missing.json", "{\"language\": \"en\"}");
    folder.write("4-good.json", R"({"notifications": {"WifiBlocked": {"title": "Wi-Fi"}}})");

    const TemplateLoadResult result = store.loadFromDirectory(folder.path());
    // One good file is enough for ok, so callers that care about partial loads must look at failed
    // as well.
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.files, 1u);
    EXPECT_EQ(result.failed, 3u);
    EXPECT_EQ(result.templates, 1u);
    const Strings expected = {"malformed JSON in " + array, "malformed JSON in " + broken,
                              "missing or invalid \"notifications\" object in " + missing};
    EXPECT_EQ(result.errors, expected);
    EXPECT_EQ(result.toString(), "files=1 failed=3 templates=1 errors=[" + expected[0] + "; " + expected[1] + "; " +
                                     expected[2] + "]");
    EXPECT_EQ(diagnostics.count("[notification] malformed JSON in "), 2u);
    // The last report is the missing notifications object, since the good fourth file adds none.
    EXPECT_EQ(diagnostics.entries().back().level, DiagnosticLevel::Error);
    EXPECT_EQ(store.size(), 1u);
}

TEST_F(TemplateStore, SchemaVersionRules) {
    const TemplateLoadResult newer =
        store.loadFromString(R"({"schemaVersion": 3, "notifications": {"WifiBlocked": {"title": "t"}}})", "v3");
    EXPECT_TRUE(newer.ok);
    EXPECT_EQ(newer.failed, 0u);
    // A newer schema is only a warning: the source loads and failed stays 0, yet the text is
    // listed in errors. A non-empty errors list therefore does not mean that a load failed.
    EXPECT_EQ(newer.errors, (Strings{"v3 declares schemaVersion 3 but this build understands 1; unknown fields are ignored"}));
    EXPECT_EQ(store.schemaVersion(), 3);
    EXPECT_EQ(diagnostics.entries().at(0).level, DiagnosticLevel::Warning);
    EXPECT_EQ(diagnostics.entries().at(0).message,
              "[notification] v3 declares schemaVersion 3 but this build understands 1; unknown fields are ignored");

    // 2.9 is cut to 2, which is below the 3 already seen.
    store.loadFromString(R"({"schemaVersion": 2.9, "notifications": {}})", "fraction");
    EXPECT_EQ(store.schemaVersion(), 3);  // the highest stays

    // Fractions are cut, booleans count as 1 and 0, a negative number gives 0, and a huge one is
    // held at the largest 32-bit int.
    const std::pair<const char*, int> readAsInt[] = {{"1.9", 1}, {"true", 1}, {"false", 0}, {"-4", 0},
                                                     {"1e300", 2147483647}};
    for (const auto& [text, expected] : readAsInt) {
        // Each value needs a new store, because schemaVersion() keeps the highest version and
        // would hide a smaller one.
        JsonNotificationTemplateStore fresh;
        const auto result = fresh.loadFromString(std::string("{\"schemaVersion\": ") + text + ", \"notifications\": {}}", "s");
        EXPECT_EQ(result.failed, 0u) << text;
        EXPECT_EQ(fresh.schemaVersion(), expected) << text;
    }

    // A version that is neither number nor boolean rejects the whole source, including its valid
    // WifiBlocked entry.
    for (const char* invalid : {"\"1\"", "null", "[1]", "{}"}) {
        JsonNotificationTemplateStore fresh;
        const auto result = fresh.loadFromString(
            std::string("{\"schemaVersion\": ") + invalid + ", \"notifications\": {\"WifiBlocked\": {\"title\": \"t\"}}}", "bad");
        EXPECT_FALSE(result.ok) << invalid;
        EXPECT_EQ(result.failed, 1u) << invalid;
        ASSERT_EQ(result.errors.size(), 1u) << invalid;
        // rfind with position 0 tests for a prefix; only the fixed start of the message is
        // compared, not the detail after it.
        EXPECT_EQ(result.errors[0].rfind("failed to load bad: ", 0), 0u) << result.errors[0];
        EXPECT_EQ(fresh.size(), 0u) << invalid;
    }
}

TEST_F(TemplateStore, EntryProblemsSkipOnlyThatEntry) {
    // Five entries, two of them unusable: the blank key and the one whose value is a string. The
    // other three load, so templates is 3.
    const TemplateLoadResult result = store.loadFromString(
        R"({"notifications": {"  ": {"title": "x"}, "WifiBlocked": "text", "MadeUpKind": {"title": "m"},
            "genericnotification": {"title": "g"}, "EthernetBlocked": {"title": "e"}}})",
        "src");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.templates, 3u);
    EXPECT_EQ(result.errors, (Strings{"empty notification key in src", "notification \"WifiBlocked\" in src is not an object"}));
    // The blank key is listed in the result's errors but is not sent to the diagnostics, unlike
    // the entry that is not an object.
    EXPECT_EQ(diagnostics.count("empty notification key"), 0u);
    EXPECT_EQ(diagnostics.count("[notification] notification \"WifiBlocked\" in src is not an object"), 1u);
    // An unknown kind is still stored and counted; it only causes a report, and that report is not
    // in errors.
    EXPECT_EQ(diagnostics.count(
                  "[notification] template \"MadeUpKind\" in src has no matching NotificationType and will never be requested"),
              1u);
    // Kinds are matched without regard to case, so this spelling causes no report.
    EXPECT_EQ(diagnostics.count("genericnotification"), 0u);
    EXPECT_EQ(found(store, "MadeUpKind").localized.at("en").title, "m");
}

TEST_F(TemplateStore, SeverityIconAndGlyphPrecedence) {
    store.loadFromString(R"({"notifications": {"ThreatDetected": {"severity": "Critical", "icon": "Threat",
        "iconGlyph": "!", "placeholders": ["ThreatName"]}}})", "first");
    // Nothing here may change ThreatDetected: an unknown severity, empty strings and a placeholder
    // list without a usable name are ignored, and the file-wide values do not replace what the
    // first source set. ScreenLocked has no values of its own and takes all three file-wide ones.
    store.loadFromString(R"({"defaults": {"severity": "Warning", "icon": "Shield", "iconGlyph": "file-glyph"},
        "notifications": {"ThreatDetected": {"severity": "nonsense", "icon": "", "iconGlyph": "",
                                             "placeholders": [" ", 3]},
                          "ScreenLocked": {}}})", "second");
    const NotificationTemplate threat = found(store, "ThreatDetected");
    EXPECT_EQ(threat.severity, NotificationSeverity::Critical);
    EXPECT_EQ(threat.icon, NotificationIcon::Threat);
    EXPECT_EQ(threat.iconGlyph, "!");
    EXPECT_EQ(threat.placeholders, (Strings{"ThreatName"}));

    const NotificationTemplate locked = found(store, "ScreenLocked");
    EXPECT_EQ(locked.severity, NotificationSeverity::Warning);
    EXPECT_EQ(locked.icon, NotificationIcon::Shield);
    EXPECT_EQ(locked.iconGlyph, "file-glyph");

    // File-wide values of a later file only replace what is still Info / empty.
    store.loadFromString(R"({"notifications": {"AgentUpdateAvailable": {}}})", "plain");
    store.loadFromString(R"({"defaults": {"severity": "Success", "icon": "Update", "iconGlyph": "g"},
        "notifications": {"AgentUpdateAvailable": {}, "ThreatDetected": {"placeholders": [" A ", "B"]}}})", "later");
    const NotificationTemplate update = found(store, "AgentUpdateAvailable");
    EXPECT_EQ(update.severity, NotificationSeverity::Success);
    EXPECT_EQ(update.icon, NotificationIcon::Update);
    EXPECT_EQ(update.iconGlyph, "g");
    const NotificationTemplate threatAgain = found(store, "ThreatDetected");
    EXPECT_EQ(threatAgain.severity, NotificationSeverity::Critical);
    EXPECT_EQ(threatAgain.iconGlyph, "!");
    // A list with usable names replaces the earlier one as a whole: ThreatName is gone, and " A "
    // is trimmed.
    EXPECT_EQ(threatAgain.placeholders, (Strings{"A", "B"}));
}

// An unknown name under defaults is no error; the entry ends up with Info for both severity and
// icon.
TEST_F(TemplateStore, UnknownFileWideNamesCountAsInfo) {
    store.loadFromString(R"({"defaults": {"severity": "bogus", "icon": "bogus"},
        "notifications": {"PolicyUpdated": {}}})", "src");
    const NotificationTemplate t = found(store, "PolicyUpdated");
    EXPECT_EQ(t.severity, NotificationSeverity::Info);
    EXPECT_EQ(t.icon, NotificationIcon::Info);
}

TEST_F(TemplateStore, PlaceholderDefaultsFollowEntryThenFileWideRules) {
    // Placeholder names are trimmed and lower-cased. A plain string belongs to the file's
    // language, here en, while an object gives one value per language. Entry defaults are applied
    // first, then the file-wide ones fill the gaps.
    store.loadFromString(R"({"language": "en",
        "defaults": {"placeholders": {" DeviceName ": "a device", "Policy": {"en": "file-policy", "hi": "file-hi"}}},
        "notifications": {
          "UsbStorageBlocked": {"title": "t", "defaults": {"policy": "entry-policy", "Extra": {"HI": "extra-hi"}}},
          "PolicyViolation": {"defaults": {"x": {"hi": "only-hi"}}}}})",
                         "src");
    const NotificationTemplate usb = found(store, "UsbStorageBlocked");
    // policy keeps the entry's value although the file-wide defaults have an en value too;
    // devicename comes from the file-wide ones.
    EXPECT_EQ(usb.localized.at("en").defaults, (PlaceholderDefaults{{"devicename", "a device"}, {"policy", "entry-policy"}}));
    // "hi" comes in through the entry defaults and then takes the file-wide "hi" values too.
    EXPECT_EQ(usb.localized.at("hi").defaults, (PlaceholderDefaults{{"extra", "extra-hi"}, {"policy", "file-hi"}}));

    const NotificationTemplate violation = found(store, "PolicyViolation");
    // The file-wide defaults have en values, but they only fill languages the entry itself brings
    // in. This entry names hi alone, so no en text appears.
    ASSERT_EQ(violation.localized.size(), 1u);
    EXPECT_EQ(violation.localized.at("hi").title, "");
    EXPECT_EQ(violation.localized.at("hi").body, "");
    EXPECT_EQ(store.languages(), (Strings{"en", "hi"}));

    // A later file-wide default never replaces a value that is there; an entry default does.
    store.loadFromString(R"({"defaults": {"placeholders": {"devicename": "other"}},
        "notifications": {"UsbStorageBlocked": {"body": "b", "defaults": {"policy": "newer"}}}})", "later");
    // devicename keeps "a device" against the later file-wide "other", while policy moves from
    // "entry-policy" to "newer".
    EXPECT_EQ(found(store, "UsbStorageBlocked").localized.at("en").defaults,
              (PlaceholderDefaults{{"devicename", "a device"}, {"policy", "newer"}}));
}

TEST_F(TemplateStore, LaterTextsReplaceEarlierOnesPerLanguage) {
    store.loadFromString(R"({"notifications": {"FileCopyBlocked": {"title": {"en": "one", "hi": "ek"}, "body": "b"}}})", "1");
    // An empty title that is present counts as a value and replaces "one", unlike an empty icon or
    // glyph, which is ignored. The body and the hi title are not mentioned, so they stay.
    store.loadFromString(R"({"notifications": {"FileCopyBlocked": {"title": {"en": ""}}}})", "2");
    const NotificationTemplate t = found(store, "FileCopyBlocked");
    EXPECT_EQ(t.localized.at("en").title, "");
    EXPECT_EQ(t.localized.at("en").body, "b");
    EXPECT_EQ(t.localized.at("hi").title, "ek");
}

TEST_F(TemplateStore, FolderProblems) {
    TemplateFolder folder;
    const std::string file = folder.write("notifications.en.json", R"({"notifications": {}})");
    const std::string missing = folder.path() + "/nope";
    // A path to an existing file gives the same error as a path that does not exist: both are no
    // directory.
    const std::pair<std::string, std::string> cases[] = {
        {file, "template directory not found: " + file},
        {missing, "template directory not found: " + missing},
    };
    for (const auto& [path, error] : cases) {
        // The messages are compared as a whole list, so those of the previous round must go first.
        diagnostics.clear();
        const TemplateLoadResult result = store.loadFromDirectory(path);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.files + result.failed + result.templates, 0u);
        EXPECT_EQ(result.errors, (Strings{error}));
        EXPECT_EQ(diagnostics.messages(), (Strings{"[notification] " + error}));
    }

    TemplateFolder empty;
    empty.write("readme.txt", "");
    const TemplateLoadResult none = store.loadFromDirectory(empty.path());
    // A folder that exists but has no template file gets its own error, so the two causes can be
    // told apart.
    EXPECT_EQ(none.errors, (Strings{"no *.json template files in " + empty.path()}));
}

TEST_F(TemplateStore, UnreadableFilesAreReported) {
    const TemplateLoadResult missing = store.loadFromFile("/nonexistent/notifications.en.json");
    EXPECT_EQ(missing.failed, 1u);
    EXPECT_EQ(missing.errors, (Strings{"cannot open /nonexistent/notifications.en.json"}));

    TemplateFolder folder;
    // A folder can be opened on Linux but not read, which leads to "cannot read" instead of
    // "cannot open". The text after the prefix is not compared.
    const TemplateLoadResult directory = store.loadFromFile(folder.path());
    EXPECT_EQ(directory.failed, 1u);
    ASSERT_EQ(directory.errors.size(), 1u);
    EXPECT_EQ(directory.errors[0].rfind("cannot read " + folder.path() + ": ", 0), 0u) << directory.errors[0];
}

TEST_F(TemplateStore, ClearEmptiesEverything) {
    store.loadFromString(R"({"schemaVersion": 2, "notifications": {"WifiBlocked": {"title": "t"}}})", "s");
    store.clear();
    EXPECT_EQ(store.size(), 0u);
    // clear() has to reset the version too, or the old highest value would outlive the templates
    // it came from.
    EXPECT_EQ(store.schemaVersion(), 0);
    EXPECT_TRUE(store.keys().empty());
    NotificationTemplate out;
    EXPECT_FALSE(store.find("WifiBlocked", out));
}

class BundledTemplatesLocation : public ::testing::Test {
protected:
    // Creates the folder with its parents below root and returns the full path, ready to be used
    // in a BundleLocations.
    std::string makeDir(const std::string& relative) {
        const std::string path = root.path() + relative;
        std::filesystem::create_directories(path);
        return path;
    }
    zeph::testing::TempRoot root;
};

// The folders are added from the lowest rank to the highest, and each new one must take over from
// the one before: first the configured folder, then the one beside the executable, then
// Contents/Resources. Adding them the other way round would prove nothing about the order.
TEST_F(BundledTemplatesLocation, SearchesResourcesBesideTheExecutableThenTheConfiguredFolder) {
    // Only the folder is created. The executable itself does not exist, as the search needs just
    // its path.
    const std::string exe = makeDir("/app/Contents/MacOS") + "/zeph";
    const std::string resources = makeDir("/res");
    BundleLocations where{exe, resources};

    // No match gives an empty string, not an error.
    EXPECT_EQ(locateBundledNotificationsDir(where), "");

    makeDir("/res/notifications");
    EXPECT_EQ(locateBundledNotificationsDir(where), resources + "/notifications");

    makeDir("/app/Contents/MacOS/notifications");
    EXPECT_EQ(locateBundledNotificationsDir(where), root.path() + "/app/Contents/MacOS/notifications");

    makeDir("/app/Contents/Resources/notifications");
    // The result keeps the ".." step as it was joined, so comparing it with a normalised path
    // would fail.
    EXPECT_EQ(locateBundledNotificationsDir(where), root.path() + "/app/Contents/MacOS/../Resources/notifications");
}

TEST_F(BundledTemplatesLocation, AFileNamedNotificationsDoesNotCount) {
    const std::string bin = makeDir("/bin");
    std::ofstream(bin + "/notifications") << "not a folder";
    EXPECT_EQ(locateBundledNotificationsDir(BundleLocations{bin + "/zeph", ""}), "");
    // A bare name has no folder part, so there is nothing beside the executable to look in.
    EXPECT_EQ(locateBundledNotificationsDir(BundleLocations{"zeph", ""}), "");
}

TEST_F(BundledTemplatesLocation, TheRunningProcessIsFoundThroughProc) {
    const BundleLocations where = currentBundleLocations();
    EXPECT_FALSE(where.executablePath.empty());
    // The path has to be the target of the /proc link, not the link itself: the search for
    // neighbouring folders starts from the real location.
    EXPECT_EQ(where.executablePath.find("/proc/"), std::string::npos);
}

}  // namespace
}  // namespace notification
