#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <string>

#include "MagicDatabaseFolder.h"
#include "TempRoot.h"
#include "dlp/ContentTypeRules.h"
#include "dlp/FileActualTypeExtractor.h"
#include "dlp/MetaDataExtractor.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace {

using namespace qorv;

const auto* const kMagic = ::testing::AddGlobalTestEnvironment(new dlp_test::MagicDatabaseFolder);

// A ZIP whose first entry is a stored "mimetype" naming an OpenDocument text, as ODF requires.
std::string odtBytes() {
    const std::string mime = "application/vnd.oasis.opendocument.text";
    std::string header("PK\x03\x04\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 18);
    auto le32 = [](std::size_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    header += le32(mime.size()) + le32(mime.size()) + std::string("\x08\x00\x00\x00", 4) + "mimetype" + mime;
    return header + std::string(64, '\0');
}

const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);

class FileInfoTest : public ::testing::Test {
protected:
    zeph::testing::TempRoot root;
    // No real exiftool runs for the office-named files here.
    platform::RecordingCommandExecutor tools;
    platform::ScopedCommandExecutor installed{tools};
};

TEST_F(FileInfoTest, BasicFactsOfAFileAndAFolder) {
    const std::string file = root.writeFile("/Users/a/Docs/report.docx", "12345");
    struct stat facts {};
    ASSERT_EQ(::stat(file.c_str(), &facts), 0);
    ZephBasicFileInfo info;
    info.fileExtActualEvenAfterRenamed = "kept";
    MetaDataExtractor().getFileInfo(file, &info);
    EXPECT_EQ(info.fileName, "report.docx");
    EXPECT_EQ(info.filePath, file);
    EXPECT_EQ(info.fileExt, ".docx");
    EXPECT_EQ(info.sizeInBytes, 5u);
    EXPECT_EQ(info.dateCreated, facts.st_ctime);
    EXPECT_EQ(info.dateModified, facts.st_mtime);
    EXPECT_EQ(info.folder, root.at("/Users/a/Docs"));
    EXPECT_EQ(info.fileExtActualEvenAfterRenamed, "kept");

    ZephBasicFileInfo folder;
    MetaDataExtractor().getFileInfo(root.at("/Users/a/Docs"), &folder);
    EXPECT_EQ(folder.folder, root.at("/Users/a/Docs"));

    ZephBasicFileInfo missing;
    MetaDataExtractor().getFileInfo(root.at("/Users/a/gone.txt"), &missing);
    EXPECT_EQ(missing.sizeInBytes, 0u);
    EXPECT_EQ(missing.dateModified, 0);
    EXPECT_EQ(missing.folder, root.at("/Users/a"));
}

TEST_F(FileInfoTest, TypeByExtensionIgnoresCaseAndOfficeNamesAskForDocumentProperties) {
    const struct {
        const char* name;
        const char* extension;
        std::int32_t type;
        bool askedTool;
    } cases[] = {
        {"x.PDF", ".PDF", FILE_TYPE_PDF, false},     {"x.tar.gz", ".gz", FILE_TYPE_ARCHIVES, false},
        {"noext", "", FILE_TYPE_TXT, false},         {"x.Docx", ".Docx", FILE_TYPE_DOCUMENT, true},
        {"x.png", ".png", FILE_TYPE_IMAGE, false},   {"x.7z", ".7z", FILE_TYPE_ARCHIVES, false},
        {"x.txt", ".txt", FILE_TYPE_TXT, false},     {"x.pptx", ".pptx", FILE_TYPE_DOCUMENT, true},
    };
    for (const auto& c : cases) {
        const std::string file = root.writeFile(std::string("/Users/a/") + c.name, "abc");
        ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);  // the tool is never run on root's files
        const std::size_t runsBefore = tools.programRuns().size();
        ZephFileInfo info;
        MetaDataExtractor().getAllFileInfo(file, &info, false);
        EXPECT_EQ(info.basicFileInfo.fileExt, c.extension) << c.name;
        EXPECT_EQ(info.fileType, c.type) << c.name;
        EXPECT_EQ(info.fileTypeActualEvenAfterModified, FILE_TYPE_NA) << c.name;
        EXPECT_EQ(info.fileHashes.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") << c.name;
        EXPECT_EQ(info.fileHashes.md5, "900150983cd24fb0d6963f7d28e17f72") << c.name;
        EXPECT_EQ(tools.programRuns().size() - runsBefore, c.askedTool ? 1u : 0u) << c.name;
    }
    ZephFileInfo gone;
    EXPECT_THROW(MetaDataExtractor().getAllFileInfo(root.at("/Users/a/gone.pdf"), &gone, false), std::runtime_error);
    MetaDataExtractor().getAllFileInfo(root.at("/Users/a/gone.pdf"), nullptr, false);
}

TEST_F(FileInfoTest, TypeByContent) {
    const struct {
        const char* name;
        std::string content;
        std::int32_t actualType;
        const char* actualExtension;
        std::int32_t type;
    } cases[] = {
        {"main.txt", "#include <stdio.h>\nint main(void) {\n  printf(\"hi\\n\");\n  return 0;\n}\n", FILE_TYPE_TXT, ".cpp",
         FILE_TYPE_TXT},
        {"photo.dat", kJpeg, FILE_TYPE_IMAGE, "", FILE_TYPE_TXT},
        {"notes", "Just some words in a plain text file.\n", FILE_TYPE_TXT, "plainText", FILE_TYPE_TXT},
        // Its MIME type names "text" too, and the text group runs after the office group.
        {"letter.odt", odtBytes(), FILE_TYPE_TXT, "plainText", FILE_TYPE_DOCUMENT},
    };
    for (const auto& c : cases) {
        const std::string file = root.writeFile(std::string("/Users/a/") + c.name, c.content);
        ZephFileInfo info;
        MetaDataExtractor().getAllFileInfo(file, &info, true);
        EXPECT_EQ(info.fileTypeActualEvenAfterModified, c.actualType) << c.name;
        EXPECT_EQ(info.basicFileInfo.fileExtActualEvenAfterRenamed, c.actualExtension) << c.name;
        EXPECT_EQ(info.fileType, c.type) << c.name;
    }
}

TEST(ContentTypeRulesTest, LaterGroupsOverwriteEarlierOnesAndCaseIsIgnored) {
    const struct {
        const char* mime;
        std::int32_t type;
        const char* extension;
    } cases[] = {
        {"application/msword", FILE_TYPE_DOCUMENT, ".doc"},
        {"APPLICATION/VND.MS-EXCEL", FILE_TYPE_DOCUMENT, ".xls"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", FILE_TYPE_DOCUMENT, ".xlsx"},
        {"application/pdf", FILE_TYPE_PDF, ".pdf"},
        {"application/x-rar", FILE_TYPE_ARCHIVES, ".rar"},
        {"application/zip", FILE_TYPE_ARCHIVES, ".zip"},
        {"text/x-c++", FILE_TYPE_TXT, ".cpp"},
        {"text/x-java", FILE_TYPE_TXT, ".java"},
        {"text/rtf", FILE_TYPE_TXT, ".rtf"},
        {"text/csv", FILE_TYPE_TXT, ".csv"},
        {"text/html", FILE_TYPE_TXT, "plainText"},
        {"image/png", FILE_TYPE_IMAGE, ".png"},
        {"image/gif", FILE_TYPE_IMAGE, "before"},
        {"application/octet-stream", FILE_TYPE_NA, "before"},
    };
    for (const auto& c : cases) {
        ZephFileInfo info;
        info.basicFileInfo.fileExtActualEvenAfterRenamed = "before";
        applyContentType(c.mime, info);
        EXPECT_EQ(info.fileTypeActualEvenAfterModified, c.type) << c.mime;
        EXPECT_EQ(info.basicFileInfo.fileExtActualEvenAfterRenamed, c.extension) << c.mime;
    }
}

TEST(FileActualTypeExtractorTest, AMissingDatabaseIsReportedAndStoredAsTheActualExtension) {
    FileActualTypeExtractor detector("/nonexistent/magic.mgc");
    std::string mime = "unchanged";
    std::string error;
    EXPECT_FALSE(detector.getMimeDesc("/etc/hostname", mime, error));
    EXPECT_EQ(error, "Failed to load magic database for file description.");
    EXPECT_EQ(mime, "unchanged");
}

}  // namespace
