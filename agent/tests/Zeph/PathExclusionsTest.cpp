/*
 * Loads the pre-scan settings and skip lists from a JSON file under a temporary root, then checks
 * which paths and sizes are accepted and what is logged. Each test writes the file, calls
 * initializePathExclusions and then looks at the globals it fills or asks shouldProcessFile. The
 * account listing is answered by a recording executor, so no real command's output affects the
 * result. The load report and the per-file decisions go to two different loggers, which are
 * captured separately.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

#include "LogLines.h"
#include "TempRoot.h"
#include "Zeph/PathExclusions.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace {

using json = nlohmann::json;
using platform::CommandExecution;

class PathExclusionsTest : public ::testing::Test {
protected:
    // These globals outlive a test, so they are put back before each one: gate shut, and sizes
    // from 1 KB (1024) to 10 MB (10 * 1048576 = 10485760).
    void SetUp() override {
        g_prescanEnabled = true;
        g_minFileSize = 1024;
        g_maxFileSize = 10485760;
    }

    void writeDb(const json& document) const { root.writeFile(zeph::paths::kDbJson, document.dump()); }

    // The DLP log lines with the source line number taken out.
    std::vector<std::string> dlpLines() const {
        std::vector<std::string> lines;
        const std::string where = " at Func [shouldProcessFile:";
        for (std::string line : dlpLog.lines()) {
            const std::size_t at = line.rfind(where);
            // True when nothing but digits stands between the marker and the closing bracket: the
            // first non-digit must be the last character. So "[shouldProcessFile:212]" becomes
            // "[shouldProcessFile:N]", and the expectations survive edits that move the logging
            // line. A line without the marker is kept as it is.
            const bool numbered = at != std::string::npos && line.back() == ']' &&
                                  line.find_first_not_of("0123456789", at + where.size()) == line.size() - 1;
            if (numbered) line.replace(at + where.size(), std::string::npos, "N]");
            lines.push_back(std::move(line));
        }
        return lines;
    }

    // Database entries, queried paths and expected log text all go through this mapping, so they
    // share the same temporary prefix.
    std::string at(const std::string& fixedPath) const { return root.at(fixedPath); }

    zeph::testing::TempRoot root;
    // Declared before the object that installs it: members are destroyed in reverse order, so the
    // installation ends while the executor still exists.
    platform::RecordingCommandExecutor tools;
    platform::ScopedCommandExecutor installed{tools};
    zeph::testing::LogLines mainLog{LOGGER, zeph::testing::kMessageOnly};
    zeph::testing::LogLines dlpLog{LOGGER_DLP, zeph::testing::kMessageOnly};
};

TEST_F(PathExclusionsTest, EachOutcomeAndItsLogLine) {
    // The trailing blanks, carriage return and empty line must be dropped: the listing has to
    // yield exactly one prefix.
    tools.answerLinesStartingWith("dscl . -list /Users UniqueID | awk ",
                                  CommandExecution{.exitCode = 0, .output = "/Users/b/Library/ \t\r\n\n", .waitStatus = {}});
    // The wildcard entry is a plain string where the other two are lists; it still counts as one
    // entry in the report below.
    writeDb({{"prescan", {{"enabled", false}}},
             {"skip_paths",
              {{"prefix_paths", {at("/Users/a/Downloads")}},
               {"suffix_patterns", {".tmp"}},
               {"wildcard_paths", "/node_modules/"}}}});
    initializePathExclusions();
    EXPECT_FALSE(g_prescanEnabled);
    // The configured folder gains a trailing slash, which is why /Users/a/DownloadsOld passes
    // below while /Users/a/Downloads/f.pdf is skipped. The prefix from the account listing follows
    // the configured one and is placed under the temporary root too.
    EXPECT_EQ(g_excludedPathPrefixes, (std::vector<std::string>{at("/Users/a/Downloads/"), at("/Users/b/Library/")}));
    EXPECT_EQ(mainLog.lines(), std::vector<std::string>{"Prescan config loaded — prefixes: 2, suffixes: 1, wildcards: 1"});

    const std::string doc = at("/Users/a/Documents/x.docx");
    const std::string users = at("/Users");
    // Both size limits are inclusive: 1024 and 10485760 pass, 1023 and 10485761 do not. /Users
    // itself is out of scope because it lacks the slash of /Users/, and x.TMP passes because
    // suffixes are compared with case.
    const struct {
        std::string path;
        std::int64_t size;
        bool processed;
        std::string line;
    } cases[] = {
        {doc, 5000, true, "DLP: shouldProcessFile PASS — Path: [" + doc + "], Size: [5000] at Func [shouldProcessFile:N]"},
        {doc, 1023, false,
         "DLP: shouldProcessFile SKIP reason=[size_out_of_range] — size [1023] is outside allowed [1024 .. 10485760] bytes. "
         "Path: [" + doc + "] at Func [shouldProcessFile:N]"},
        {doc, 1024, true, "DLP: shouldProcessFile PASS — Path: [" + doc + "], Size: [1024] at Func [shouldProcessFile:N]"},
        {doc, 10485760, true,
         "DLP: shouldProcessFile PASS — Path: [" + doc + "], Size: [10485760] at Func [shouldProcessFile:N]"},
        {doc, 10485761, false,
         "DLP: shouldProcessFile SKIP reason=[size_out_of_range] — size [10485761] is outside allowed [1024 .. 10485760] "
         "bytes. Path: [" + doc + "] at Func [shouldProcessFile:N]"},
        {users, 5000, false,
         "DLP: shouldProcessFile SKIP reason=[not_under_/Users/] — path is outside the scanned scope. Path: [" + users +
             "] at Func [shouldProcessFile:N]"},
        {at("/Volumes/x/a.docx"), 5000, false,
         "DLP: shouldProcessFile SKIP reason=[not_under_/Users/] — path is outside the scanned scope. Path: [" +
             at("/Volumes/x/a.docx") + "] at Func [shouldProcessFile:N]"},
        {at("/Users/a/Downloads/f.pdf"), 5000, false,
         "DLP: shouldProcessFile SKIP reason=[excluded_prefix] — matched skip prefix [" + at("/Users/a/Downloads/") +
             "]. Path: [" + at("/Users/a/Downloads/f.pdf") + "] at Func [shouldProcessFile:N]"},
        {at("/Users/a/DownloadsOld/f.pdf"), 5000, true,
         "DLP: shouldProcessFile PASS — Path: [" + at("/Users/a/DownloadsOld/f.pdf") +
             "], Size: [5000] at Func [shouldProcessFile:N]"},
        {at("/Users/b/Library/Caches/f.txt"), 5000, false,
         "DLP: shouldProcessFile SKIP reason=[excluded_prefix] — matched skip prefix [" + at("/Users/b/Library/") +
             "]. Path: [" + at("/Users/b/Library/Caches/f.txt") + "] at Func [shouldProcessFile:N]"},
        {at("/Users/a/x.tmp"), 5000, false,
         "DLP: shouldProcessFile SKIP reason=[excluded_suffix] — matched skip suffix [.tmp]. Path: [" + at("/Users/a/x.tmp") +
             "] at Func [shouldProcessFile:N]"},
        {at("/Users/a/x.TMP"), 5000, true,
         "DLP: shouldProcessFile PASS — Path: [" + at("/Users/a/x.TMP") + "], Size: [5000] at Func [shouldProcessFile:N]"},
        {at("/Users/a/p/node_modules/m.js"), 5000, false,
         "DLP: shouldProcessFile SKIP reason=[excluded_wildcard] — matched skip wildcard [/node_modules/]. Path: [" +
             at("/Users/a/p/node_modules/m.js") + "] at Func [shouldProcessFile:N]"},
    };
    for (const auto& c : cases) EXPECT_EQ(shouldProcessFile(c.path, c.size), c.processed) << c.path << " " << c.size;

    const std::vector<std::string> lines = dlpLines();
    // One line per call, in call order. This must be an ASSERT, since the loop below uses the same
    // index for both arrays.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].line);

    // The scope alone, asked before anything dearer for every open: the same rows, no line, and
    // open while the pre-scan gate is shut.
    g_prescanEnabled = true;
    // Counted after the gate is shut again, so that any line written by isInDlpScope would show up
    // as a difference.
    const std::size_t linesBefore = dlpLines().size();
    for (const auto& c : cases) EXPECT_EQ(isInDlpScope(c.path, c.size), c.processed) << c.path << " " << c.size;
    EXPECT_EQ(dlpLines().size(), linesBefore);

    // The first row accepted this same path and size; only the gate has changed since.
    EXPECT_FALSE(shouldProcessFile(doc, 5000));
    EXPECT_EQ(dlpLines().back(),
              "DLP: shouldProcessFile SKIP reason=[prescan_active] — g_prescanEnabled is still true, so NO files are "
              "processed until prescan/dynamic-DLP marks completion. Path: [" + doc +
                  "], Size: [5000] at Func [shouldProcessFile:N]");
}

TEST_F(PathExclusionsTest, AnEmptyEntrySkipsEverythingUnderUsersWithItsListsReason) {
    for (const char* list : {"prefix_paths", "suffix_patterns", "wildcard_paths"}) {
        writeDb({{"prescan", {{"enabled", false}}}, {"skip_paths", {{list, {""}}}}});
        initializePathExclusions();
        EXPECT_FALSE(shouldProcessFile(at("/Users/a/x.docx"), 5000)) << list;
    }
    const std::vector<std::string> lines = dlpLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("reason=[excluded_prefix] — matched skip prefix []."), std::string::npos);
    EXPECT_NE(lines[1].find("reason=[excluded_suffix] — matched skip suffix []."), std::string::npos);
    EXPECT_NE(lines[2].find("reason=[excluded_wildcard] — matched skip wildcard []."), std::string::npos);
}

TEST_F(PathExclusionsTest, SizesComeFromTheFileAndSaturate) {
    writeDb({{"prescan", {{"enabled", false}, {"file_size", {{"min_kb", 0}, {"max_mb", 2}}}}}});
    initializePathExclusions();
    EXPECT_EQ(g_minFileSize, 0);
    // Kilobytes are multiplied by 1024 and megabytes by 1048576, so 2 becomes 2097152. With a
    // minimum of 0 even an empty file is accepted.
    EXPECT_EQ(g_maxFileSize, 2 * 1048576);
    EXPECT_TRUE(shouldProcessFile(at("/Users/a/empty.txt"), 0));

    // The largest 64-bit unsigned number of kilobytes cannot be multiplied by 1024 and still fit a
    // signed 64-bit size. The result must stop at the maximum; wrapping round could give a small
    // or negative limit that lets everything through.
    writeDb({{"prescan", {{"file_size", {{"min_kb", std::numeric_limits<std::uint64_t>::max()}}}}}});
    initializePathExclusions();
    EXPECT_TRUE(g_prescanEnabled);  // `enabled` absent: true
    EXPECT_EQ(g_minFileSize, std::numeric_limits<std::int64_t>::max());
    // max_mb is absent this time, so the limit returns to 10 MB and does not keep the 2 MB of the
    // earlier load.
    EXPECT_EQ(g_maxFileSize, 10 * 1048576);
}

TEST_F(PathExclusionsTest, ANumberElementStopsReadingBeforeTheAccountsAndTheLogLine) {
    tools.answerLinesStartingWith("dscl", CommandExecution{.exitCode = 0, .output = "/Users/b/Library/\n", .waitStatus = {}});
    writeDb({{"prescan", {{"enabled", false}}},
             {"skip_paths", {{"prefix_paths", {at("/Users/a/X"), 5, at("/Users/a/Y")}}, {"suffix_patterns", {".tmp"}}}}});
    initializePathExclusions();
    // The gate setting takes effect although the lists fail later.
    EXPECT_FALSE(g_prescanEnabled);
    // Entries before the number are kept, already with their slash. The number ends the reading,
    // so the second folder, the suffixes, the account command and the report are not reached.
    EXPECT_EQ(g_excludedPathPrefixes, std::vector<std::string>{at("/Users/a/X/")});
    EXPECT_TRUE(g_excludedSuffixPatterns.empty());
    EXPECT_TRUE(tools.commandLines().empty());
    EXPECT_TRUE(mainLog.lines().empty());
}

TEST_F(PathExclusionsTest, AFailedAccountListingAddsNothing) {
    tools.answerLinesStartingWith("dscl", CommandExecution{.exitCode = 1, .output = "/Users/b/Library/\n", .waitStatus = {}});
    writeDb({{"prescan", {{"enabled", false}}}});
    initializePathExclusions();
    // The command printed a usable folder, but its exit code of 1 makes the loader ignore the
    // output.
    EXPECT_TRUE(g_excludedPathPrefixes.empty());
    // The filter keeps accounts whose ID is 500 or higher: a line "b 501" would give
    // /Users/b/Library/. The text is compared whole, so any change to the command must be made
    // here too.
    EXPECT_EQ(tools.commandLines(),
              std::vector<std::string>{"dscl . -list /Users UniqueID | awk '$2 >= 500 {print \"/Users/\"$1\"/Library/\"}'"});
    // Unlike a bad list element, a failed listing does not stop the load, so the report is still
    // written.
    EXPECT_EQ(mainLog.lines(), std::vector<std::string>{"Prescan config loaded — prefixes: 0, suffixes: 0, wildcards: 0"});
}

TEST_F(PathExclusionsTest, AMissingOrBrokenFileKeepsTheGateShutAndTheListsEmpty) {
    writeDb({{"prescan", {{"enabled", false}}}, {"skip_paths", {{"suffix_patterns", {".tmp"}}}}});
    initializePathExclusions();
    ASSERT_EQ(g_excludedSuffixPatterns.size(), 1u);
    // The load above opened the gate, so it is shut by hand; the checks below then show that a bad
    // file does not open it.
    g_prescanEnabled = true;

    // The text is cut off after "enabled": false. That value must not be applied from a document
    // that does not parse, and the suffix from the earlier load must be gone.
    root.writeFile(zeph::paths::kDbJson, "{\"prescan\": {\"enabled\": false");
    initializePathExclusions();
    EXPECT_TRUE(g_prescanEnabled);
    EXPECT_TRUE(g_excludedSuffixPatterns.empty());

    std::filesystem::remove(root.at(zeph::paths::kDbJson));
    initializePathExclusions();
    EXPECT_TRUE(g_prescanEnabled);
    EXPECT_FALSE(shouldProcessFile(at("/Users/a/x.docx"), 5000));
    EXPECT_EQ(mainLog.lines().size(), 1u);  // only the first, readable file was reported
}

}  // namespace
