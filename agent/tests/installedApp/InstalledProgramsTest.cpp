/*
 * Builds small app bundles on disk and checks what InstalledPrograms reports about them:
 * architecture, name, version, size, signing team, and the order and duplicates of a whole scan. A
 * TempRoot stands in for the fixed folders, so /Applications and /System/Applications resolve
 * beneath it. Commands and signing lookups go through scoped replacements, which must be in place
 * before the call under test and last only as long as their scope. One test leaves the executor
 * alone and runs the real du.
 */
#include "installedApp/InstalledPrograms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempRoot.h"
#include "platform/codesign/FakeCodeSigning.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace {

namespace fs = std::filesystem;
using zeph::testing::TempRoot;

struct Bundle {
    std::string folder;  // fixed folder, e.g. "/Applications"
    std::string name;    // folder name, e.g. "Foo.app"
    std::string plist;   // the dictionary's inner XML; empty: no Info.plist
    std::string executable;  // bytes of Contents/MacOS/main
};

// Returns the bundle's path as text, which the tests pass on to parseAppBundle or use as the key
// of a signing entry.
std::string writeBundle(const TempRoot& root, const Bundle& bundle) {
    const fs::path place = fs::path(root.at(bundle.folder)) / bundle.name;
    // The folders are made even when plist and executable are both empty, so a bare bundle still
    // exists for the scan to find.
    fs::create_directories(place / "Contents" / "MacOS");
    if (!bundle.plist.empty()) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before anything reads it.
        std::ofstream(place / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << bundle.plist << "</dict></plist>";
    }
    if (!bundle.executable.empty()) std::ofstream(place / "Contents" / "MacOS" / "main", std::ios::binary) << bundle.executable;
    return place.string();
}

// The executable is named main to match the file writeBundle writes. An empty identifier leaves
// the key out altogether. The name goes into the XML unescaped, so it must not hold characters
// such as & or <.
std::string plistOf(const std::string& name, const std::string& identifier) {
    std::string xml = "<key>CFBundleName</key><string>" + name + "</string><key>CFBundleExecutable</key><string>main</string>";
    if (!identifier.empty()) xml += "<key>CFBundleIdentifier</key><string>" + identifier + "</string>";
    return xml;
}

class InstalledProgramsTest : public ::testing::Test {
protected:
    TempRoot root;
    platform::RecordingCommandExecutor executor;
    // Declared after executor because it refers to it: members are destroyed in reverse order, so
    // the replacement ends before the executor does.
    platform::ScopedCommandExecutor useExecutor{executor};
};

TEST(InstalledProgramsRules, MachOTable) {
    struct Row {
        std::vector<unsigned char> bytes;
        std::string label;
    };
    // The first four bytes choose the format and byte order, the next four the processor. After CF
    // FA ED FE, a 07 gives x64 and a 0C gives arm64; with FE ED FA CF the same processor field is
    // read in the opposite order. The universal label needs only the first four bytes, while a
    // header cut off at five gives unknown.
    for (const Row& row : {
             Row{{0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 2}, "universal"},
             Row{{0xBE, 0xBA, 0xFE, 0xCA}, "universal"},
             Row{{0xCF, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00, 0x01}, "x64"},
             Row{{0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0x00, 0x00, 0x01}, "arm64"},
             Row{{0xCE, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00, 0x00}, "x86"},
             Row{{0xCE, 0xFA, 0xED, 0xFE, 0x0C, 0x00, 0x00, 0x00}, "arm"},
             Row{{0xFE, 0xED, 0xFA, 0xCF, 0x01, 0x00, 0x00, 0x0C}, "arm64"},
             Row{{0xFE, 0xED, 0xFA, 0xCE, 0x00, 0x00, 0x00, 0x07}, "x86"},
             Row{{0xCF, 0xFA, 0xED, 0xFE, 0x12, 0x00, 0x00, 0x00}, "unknown"},
             Row{{0xCF, 0xFA, 0xED, 0xFE, 0x07}, "unknown"},
             Row{{0x7F, 'E', 'L', 'F', 2, 1, 1, 0}, "unknown"},
             Row{{0xCF, 0xFA}, "unknown"},
             Row{{}, "unknown"},
         }) {
        // For the empty row data() may be null, so the size has to be checked before a byte is
        // read.
        EXPECT_EQ(installedApp::architectureOfHeader(row.bytes.data(), row.bytes.size()), row.label);
    }
    EXPECT_EQ(InstalledPrograms::getArchitecture(""), "unknown");
    EXPECT_EQ(InstalledPrograms::getArchitecture("/no/such/file"), "unknown");
}

TEST(InstalledProgramsRules, FoldedNameOrder) {
    std::vector<std::string> names = {"beta", "alpha2", "Alpha"};
    std::stable_sort(names.begin(), names.end(), installedApp::lessByFoldedName);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
    // As signed chars the byte C3 would be negative and sort before every ASCII letter; compared
    // unsigned, it comes after Z.
    EXPECT_TRUE(installedApp::lessByFoldedName("Z", "\xC3\xA9"));  // unsigned bytes
}

TEST_F(InstalledProgramsTest, DuRunsByAbsolutePathWithoutShell) {
    platform::ProgramExecution answer;
    // du prints the size, a tab and the path; only the part before the tab is the result.
    answer.output = "1234\t/x y.app\n";
    executor.answerProgram("/usr/bin/du", answer);
    EXPECT_EQ(InstalledPrograms::getFolderSizeKB("/x y.app"), "1234");
    const auto runs = executor.programRuns();
    ASSERT_EQ(runs.size(), 1u);
    // The path with its space stays a single argument, so it needs no quoting.
    EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"/usr/bin/du", "-sk", "/x y.app"}));
    EXPECT_TRUE(executor.commandLines().empty());
    EXPECT_GT(runs[0].timeLimit.count(), 0);
    EXPECT_LE(runs[0].outputCap, 64u * 1024);

    // The first round is a program that could not be started, the second one that ran but printed
    // only a newline. Both must give "0" rather than an empty string. The inner executor replaces
    // the fixture's until the end of each round.
    for (const bool started : {false, true}) {
        platform::RecordingCommandExecutor failing;
        platform::ScopedCommandExecutor useFailing(failing);
        platform::ProgramExecution answer;
        answer.started = started;
        answer.programMissing = !started;
        answer.output = started ? "\n" : "";
        failing.answerProgram("/usr/bin/du", answer);
        EXPECT_EQ(InstalledPrograms::getFolderSizeKB("/x"), "0");
    }
}

TEST(InstalledProgramsReal, DuOnAFixtureBundle) {
    TempRoot root;
    const fs::path bundle = fs::path(root.path()) / "Odd name, (v2)!.app";
    fs::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "blob", std::ios::binary) << std::string(200 * 1024, 'x');
    const std::string size = InstalledPrograms::getFolderSizeKB(bundle.string());
    ASSERT_FALSE(size.empty());
    EXPECT_EQ(size.find_first_not_of("0123456789"), std::string::npos) << size;
    // Only a lower bound: du counts disk blocks and folders as well, so the total can exceed the
    // blob's 200 KiB.
    EXPECT_GE(std::stoll(size), 200);
}

TEST_F(InstalledProgramsTest, ScanOrderDeduplicationAndFallbacks) {
    writeBundle(root, {"/Applications", "b.app", plistOf("beta", "com.b"), ""});
    // The length 8 is given because the literal holds zero bytes. Without it the string would end
    // after five bytes, too short a header to yield arm64.
    writeBundle(root, {"/Applications", "A.app", plistOf("Alpha", "com.shared"), std::string("\xCF\xFA\xED\xFE\x0C\x00\x00\x01", 8)});
    // Shares com.shared with A.app, so the scan keeps only the one from /Applications.
    writeBundle(root, {"/System/Applications", "Dup.app", plistOf("Dup", "com.shared"), ""});
    // This bundle and the next have the same name but no identifier. Both stay in the result,
    // since an empty identifier does not count as a duplicate.
    writeBundle(root, {"/System/Applications", "a2.app", plistOf("alpha2", ""), ""});
    writeBundle(root, {"/System/Applications", "other.app", plistOf("alpha2", ""), ""});
    writeBundle(root, {"/Applications", "Bare Folder.app", "", ""});
    // Missing from the expected names: the .app suffix is matched with its case.
    writeBundle(root, {"/Applications", "notes.txt.APP", plistOf("Upper", "com.upper"), ""});
    fs::create_directories(root.at("/Applications/notabundle"));

    const auto apps = InstalledPrograms::GetAllInstalledPrograms(false, true);
    std::vector<std::string> names;
    for (const auto& app : apps) names.push_back(app.name);
    // Sorting ignores case: plain byte order would put "Bare Folder" before "alpha2". Its name
    // comes from the folder without .app, as it has no Info.plist.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "alpha2", "Bare Folder", "beta"}));
    const InstalledApplication& alpha = apps[0];
    EXPECT_EQ(alpha.location, root.at("/Applications") + "/A.app");
    EXPECT_EQ(alpha.architecture, "arm64");
    EXPECT_EQ(alpha.appNames, (std::vector<std::string>{"com.shared"}));
    const InstalledApplication& bare = apps[3];
    EXPECT_EQ(bare.version, "");
    EXPECT_EQ(bare.architecture, "unknown");
    // Only the length is checked, because the date depends on when the test runs.
    EXPECT_EQ(bare.installedDate.size(), 8u);
    const nlohmann::json json = bare.toJson();
    // Both keys are present as empty arrays even when nothing is known about the signature.
    EXPECT_EQ(json.at("signature"), (nlohmann::json{{"app_name", nlohmann::json::array()}, {"publisher", nlohmann::json::array()}}));
    EXPECT_EQ(json.at("size"), "0");  // the recording executor prints nothing
    EXPECT_EQ(json.at("publisher"), "");
    EXPECT_EQ(json.at("uninstall_str"), "");

    const nlohmann::json visible = InstalledPrograms::collectVisible("HW-1", false, true);
    ASSERT_EQ(visible.size(), 5u);
    EXPECT_EQ(visible[0].at("endpoint"), "HW-1");
    EXPECT_TRUE(visible[0].at("size").is_string());
}

TEST_F(InstalledProgramsTest, PlistValues) {
    // The two lengths sit on either side of the limit: 1023 bytes are read whole, 1024 are not.
    // The name then falls back from the display name to CFBundleName.
    const std::string long1023(1023, 'v');
    const std::string long1024(1024, 'v');
    const std::string bundle = writeBundle(
        root, {"/Applications", "P.app",
               "<key>CFBundleDisplayName</key><string>" + long1024 + "</string><key>CFBundleName</key><string>" +
                   long1023 + "</string><key>CFBundleVersion</key><integer>42</integer>"
                   "<key>CFBundleIdentifier</key><dict><key>x</key><string>y</string></dict>",
               ""});
    const InstalledApplication app = InstalledPrograms::parseAppBundle(bundle);
    EXPECT_EQ(app.name, long1023);  // the 1024-byte display name reads as ""
    // There is no short version string here, so CFBundleVersion is used, and its integer is turned
    // into text.
    EXPECT_EQ(app.version, "42");
    // A dictionary where a string is expected reads as empty; the y inside it is not picked up.
    EXPECT_EQ(app.bundleIdentifier, "");
    // An Info.plist at the bundle's root is read when Contents/ has none.
    const fs::path flat = fs::path(root.at("/Applications")) / "Flat.app";
    fs::create_directories(flat);
    std::ofstream(flat / "Info.plist") << "<plist><dict><key>CFBundleName</key><string>Flat Name</string>"
                                          "<key>CFBundleShortVersionString</key><true/></dict></plist>";
    const InstalledApplication flatApp = InstalledPrograms::parseAppBundle(flat.string());
    EXPECT_EQ(flatApp.name, "Flat Name");
    EXPECT_EQ(flatApp.version, "true");
    // Hostile files: not a plist, deeply nested, binary.
    for (const std::string& hostile : {std::string("\x00\x01garbage", 9), std::string(100000, '<'),
                                       std::string("bplist00") + std::string(64, '\xff')}) {
        std::ofstream(flat / "Info.plist", std::ios::binary | std::ios::trunc) << hostile;
        // Nothing can be read from these contents, so the name falls back to the folder's, "Flat",
        // instead of the call failing.
        EXPECT_EQ(InstalledPrograms::parseAppBundle(flat.string()).name, "Flat");
    }
}

TEST_F(InstalledProgramsTest, TeamIdentifierFromTheSigningService) {
    const std::string bundle = writeBundle(root, {"/Applications", "S.app", plistOf("Signed", "com.s"), ""});
    // The fake finds its entry by bundle path, so the key must be the very string later given to
    // parseAppBundle.
    platform::FakeCodeSigning signing(nlohmann::json{{bundle, {{"identifier", "com.s"}, {"teamIdentifier", "TEAM123456"}}}}.dump());
    platform::ScopedCodeSigning useSigning(signing);
    const InstalledApplication app = InstalledPrograms::parseAppBundle(bundle);
    EXPECT_EQ(app.teamIdentifier, "TEAM123456");
    // The team identifier is sent as the signature's publisher.
    EXPECT_EQ(app.toJson().at("signature").at("publisher"), nlohmann::json::array({"TEAM123456"}));
}

}  // namespace
