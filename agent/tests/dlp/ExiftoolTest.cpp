/*
 * Checks how document properties are read with exiftool: the extractor runs the tool on one file
 * and copies values from its output into the caller's structure. Most tests install an executor
 * that records each run and returns a scripted result, so that arguments, limits and identity can
 * be compared without the tool; the last one builds a real docx and runs the real tool where it is
 * installed. Files are handed to an ordinary user before the call, because the extractor does not
 * run the tool on root's files or on links. If a run gives nothing usable, the fields keep the
 * values they had.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "LogLines.h"
#include "TempRoot.h"
#include "dlp/Exec.h"
#include "dlp/MetaDataExtractor.h"
#include "log.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace {

using namespace qorv;
using platform::ProgramExecution;

// The date in the output carries no time zone and is expected to be read as local time, so the
// value is computed here and not written as a fixed number. The year counts from 1900 and the
// month from 0: 124 and 2 mean March 2024.
std::time_t localNoonOfFirstMarch2024() {
    std::tm noon{};
    noon.tm_year = 124;
    noon.tm_mon = 2;
    noon.tm_mday = 1;
    noon.tm_hour = 12;
    noon.tm_isdst = 0;
    return std::mktime(&noon);
}

// The tool runs as a file's owner, never as root: the files here belong to an ordinary user.
constexpr platform::ProgramIdentity kUser{4242, 4242};

// Giving a file to another user needs root's rights, so the tests that use this must run as root.
// It returns the path so that it can wrap the creation of a file, and uses EXPECT because ASSERT
// does not work in a function that returns a value.
std::string ownedByUser(const std::string& path) {
    EXPECT_EQ(::chown(path.c_str(), kUser.uid, kUser.gid), 0) << path;
    return path;
}

class ExiftoolTest : public ::testing::Test {
protected:
    std::string userFile(const std::string& name, const std::string& content) {
        return ownedByUser(root.writeFile(name, content));
    }

    zeph::testing::TempRoot root;
    platform::RecordingCommandExecutor tools;
    // Declared after the recorder it refers to: members are destroyed in reverse order, so it goes
    // first and does not refer to a recorder that is already gone.
    platform::ScopedCommandExecutor installed{tools};
};

TEST_F(ExiftoolTest, TheNameReachesTheToolAsOneAbsoluteArgumentWithoutAShell) {
    // Each name would split, change or break a command line put together as text, through blanks,
    // quotes, a command substitution, brackets or a leading dash.
    const std::vector<std::string> names = {"two words.docx", "quo\"te's.docx", "$(touch pwned).docx",
                                            "paren (1).docx", "-j.docx"};
    for (const std::string& name : names) {
        const std::string file = userFile("/Users/a/" + name, "x");
        ZephDocumentFileInfo info;
        MetaDataExtractor().getFileInfo(file, &info);
    }
    // A relative name is made absolute, so it can never read as an option.
    MetaDataExtractor().getFileInfo(std::string("-j.docx"), static_cast<ZephDocumentFileInfo*>(nullptr));
    // The call above, with no structure to fill, adds no run: the count below is the five names
    // plus the one call made from inside the folder.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(root.at("/Users/a"));
    ZephDocumentFileInfo relative;
    MetaDataExtractor().getFileInfo(std::string("-j.docx"), &relative);
    // The working directory belongs to the whole process, so it is put back before the first
    // ASSERT, which could leave the test early.
    std::filesystem::current_path(before);

    const std::vector<platform::ProgramRun> runs = tools.programRuns();
    ASSERT_EQ(runs.size(), names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(runs[i].argv, (std::vector<std::string>{"exiftool", "-j", root.at("/Users/a/" + names[i])}));
        EXPECT_EQ(runs[i].timeLimit, std::chrono::seconds(30));
        EXPECT_EQ(runs[i].outputCap, 1024u * 1024u);
        EXPECT_EQ(runs[i].runAs, kUser);
        EXPECT_EQ(runs[i].addressSpaceBytes, kHelperAddressSpaceBytes);
    }
    EXPECT_EQ(runs.back().argv, (std::vector<std::string>{"exiftool", "-j", root.at("/Users/a/-j.docx")}));
    EXPECT_TRUE(tools.commandLines().empty());
    EXPECT_FALSE(std::filesystem::exists(root.at("/Users/a/pwned")));
}

// The expected values show that the output is not read as proper JSON. A value ends at its first
// comma, so "Budget, final" gives Budget and the list of keywords gives "[alpha" with its bracket.
// "25 kB" loses its unit, "many" and -5 come out as 0, and the title of the second object does not
// replace the first.
TEST_F(ExiftoolTest, CannedOutputIsReadValueByValue) {
    tools.answerProgram("exiftool", ProgramExecution{.output = R"([{
  "SourceFile": "/Users/a/b.docx",
  "FileName": "b.docx",
  "Directory": "/Users/a",
  "FileSize": "25 kB",
  "FileTypeExtension": "docx",
  "MIMEType": "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  "Title": "Budget, final",
  "Keywords": ["alpha", "beta"],
  "Author": "Ann \"A\" Lee",
  "Pages": "many",
  "Words": 120,
  "Characters": -5,
  "Company": "Foo Corp",
  "CreateDate": "2024:03:01 12:00:00"
}, {"Title": "second object"}])"});
    const std::string file = userFile("/Users/a/b.docx", "x");
    ZephDocumentFileInfo info;
    MetaDataExtractor().getFileInfo(file, &info);
    EXPECT_EQ(info.title, "Budget");
    EXPECT_EQ(info.tagsArr, "[alpha");
    EXPECT_EQ(info.authorsArr, R"(Ann \A\ Lee)");  // quotes go, their escapes stay
    EXPECT_EQ(info.pageCount, 0u);
    EXPECT_EQ(info.wordCount, 120u);
    EXPECT_EQ(info.charCount, 0u);
    EXPECT_EQ(info.sizeInBytes, 25u);
    EXPECT_EQ(info.company, "Foo Corp");
    EXPECT_EQ(info.fileName, "b.docx");
    // The path is the one the caller asked for and not the SourceFile of the output; the folder,
    // by contrast, comes from the output.
    EXPECT_EQ(info.filePath, file);
    EXPECT_EQ(info.fileExt, "docx");
    EXPECT_EQ(info.folder, "/Users/a");
    EXPECT_EQ(info.mimeType, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(info.dateCreated, localNoonOfFirstMarch2024());
    EXPECT_EQ(info.subject, "");
}

TEST_F(ExiftoolTest, WithoutBracesOrOutputOrWhenKilledTheDefaultsStay) {
    zeph::testing::LogLines dlpLog(LOGGER_DLP);
    const struct {
        const char* what;
        ProgramExecution run;
        int warnings;
    } cases[] = {
        {"no brace", ProgramExecution{.output = R"("Title": "x")"}, 0},
        {"no output", ProgramExecution{}, 0},
        {"missing tool", ProgramExecution{.started = false, .programMissing = true, .output = {}}, 0},
        {"time-out", ProgramExecution{.timedOut = true, .exitCode = 137, .output = R"({"Title": "x"})"}, 1},
        {"cap", ProgramExecution{.outputCapped = true, .exitCode = 137, .output = R"({"Title": "x"})"}, 1},
    };
    // The log collects lines over all rows, so each row compares with a running total: 0, 0, 0, 1,
    // 2.
    int warnings = 0;
    for (const auto& c : cases) {
        platform::RecordingCommandExecutor scripted;
        platform::ScopedCommandExecutor guard(scripted);
        scripted.answerProgram("exiftool", c.run);
        ZephDocumentFileInfo info;
        // Set beforehand to show that the caller's value survives. The last two rows do carry a
        // title in their output, but the output of a killed run is not used.
        info.title = "before";
        MetaDataExtractor().getFileInfo(userFile("/Users/a/d.docx", "x"), &info);
        EXPECT_EQ(info.title, "before") << c.what;
        EXPECT_EQ(info.pageCount, 0u) << c.what;
        warnings += c.warnings;
        EXPECT_EQ(static_cast<int>(dlpLog.count("[warning] exec: [exiftool]")), warnings) << c.what;
    }

    platform::RecordingCommandExecutor broken;
    platform::ScopedCommandExecutor guard(broken);
    // Not started, yet not reported as missing either: this case is passed to the caller as an
    // exception, whereas a missing tool quietly leaves the defaults.
    broken.answerProgram("exiftool", ProgramExecution{.started = false, .output = {}});
    ZephDocumentFileInfo info;
    try {
        MetaDataExtractor().getFileInfo(userFile("/Users/a/d.docx", "x"), &info);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "popen() failed!");
    }
}

// Root's files and links keep the default properties and the tool is not run; a link to a file of
// root's is never handed to it.
TEST_F(ExiftoolTest, RootsFilesAndLinksAreNotGivenToTheTool) {
    zeph::testing::LogLines dlpLog(LOGGER_DLP);
    const std::string rootsFile = root.writeFile("/Users/a/root.docx", "x");
    const std::string link = root.at("/Users/a/link.docx");
    // The link is given to the ordinary user while its target stays root's, so the owner of the
    // link alone must not be enough for a run.
    std::filesystem::create_symlink(rootsFile, link);
    ::lchown(link.c_str(), kUser.uid, kUser.gid);
    for (const std::string& path : {rootsFile, link, root.at("/Users/a/missing.docx")}) {
        SCOPED_TRACE(path);
        ZephDocumentFileInfo info;
        info.title = "before";
        MetaDataExtractor().getFileInfo(path, &info);
        EXPECT_EQ(info.title, "before");
        EXPECT_EQ(dlpLog.count("[warning] exiftool is not run as root or on a link: default document properties for " + path), 1u);
    }
    EXPECT_TRUE(tools.programRuns().empty());
}

// The final 0 leaves the text with the caller, and libzip keeps only a pointer to it. The text
// must therefore outlive the archive, so callers pass named strings and no temporaries. A failed
// ASSERT in here leaves only this helper and not the test that called it.
void addEntry(zip_t* archive, const char* name, const std::string& text) {
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, name, source, ZIP_FL_OVERWRITE), 0) << zip_strerror(archive);
}

// Closes the gap the scripted runs leave: the title with a comma also comes back as "Budget" from
// what the tool itself prints.
TEST(ExiftoolRealToolTest, AGeneratedDocxGivesItsTitlePagesAndCompany) {
    if (::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    zeph::testing::TempRoot root;
    const std::string file = root.at("/Users/a/My Report (v2).docx");
    std::filesystem::create_directories(root.at("/Users/a"));
    // The tool runs as the file's owner, who must reach the file.
    for (std::filesystem::path folder = root.at("/Users/a"); folder.string().size() >= root.path().size();
         folder = folder.parent_path()) {
        // Opens each folder from /Users/a up to the temporary root for reading and passing
        // through. The comparison of lengths ends the climb there, as any parent of the root has a
        // shorter path.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    }
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    const std::string types =
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" )"
        R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
    // The title comes from this part, the pages and the company from the next one, so the test
    // needs both.
    const std::string core =
        R"(<?xml version="1.0" encoding="UTF-8"?><cp:coreProperties )"
        R"(xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
        R"(xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Budget, final</dc:title>)"
        R"(<dc:creator>Ann</dc:creator></cp:coreProperties>)";
    const std::string app =
        R"(<?xml version="1.0" encoding="UTF-8"?><Properties )"
        R"(xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">)"
        R"(<Pages>3</Pages><Company>Foo Corp</Company></Properties>)";
    addEntry(archive, "[Content_Types].xml", types);
    addEntry(archive, "docProps/core.xml", core);
    addEntry(archive, "docProps/app.xml", app);
    const std::string body = "<w:document xmlns:w=\"x\"/>";
    addEntry(archive, "word/document.xml", body);  // libzip reads the texts only at zip_close
    ASSERT_EQ(zip_close(archive), 0);
    // Possible only after the close, which writes the file, and needed before the call, since a
    // file still owned by root would be refused.
    ownedByUser(file);

    ZephDocumentFileInfo info;
    MetaDataExtractor().getFileInfo(file, &info);
    EXPECT_EQ(info.title, "Budget");
    EXPECT_EQ(info.pageCount, 3u);
    EXPECT_EQ(info.company, "Foo Corp");
    EXPECT_EQ(info.fileName, "My Report (v2).docx");
    EXPECT_EQ(info.mimeType, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

}  // namespace
