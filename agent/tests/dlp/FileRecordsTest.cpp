#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dlp/FileDescriptionJson.h"
#include "dlp/FileRecord.h"

namespace {

using nlohmann::json;

TEST(FileRecords, DefaultsAreTheDocumentedOnes) {
    const FileMeta meta;
    EXPECT_EQ(meta.status, 2u);
    EXPECT_EQ(meta.label, DataLabel::NONE);
    EXPECT_EQ(meta.lastQueried, 0u);
    const FileRecord row;
    EXPECT_EQ(row.label, DataLabel::NONE);
    EXPECT_TRUE(row.detected_content.empty());
    EXPECT_EQ(row.last_access_time.time_since_epoch().count(), 0);
}

TEST(FileRecords, SizeOver4GiBKeeps64BitsInTheRowAndLow32InTheBasicFacts) {
    const std::uint64_t size = 5ULL * 1024 * 1024 * 1024 + 7;
    FileRecord row;
    row.file_size_bytes = static_cast<std::int64_t>(size);
    qorv::ZephBasicFileInfo basic;
    basic.sizeInBytes = static_cast<std::uint32_t>(row.file_size_bytes);
    EXPECT_EQ(static_cast<std::uint64_t>(row.file_size_bytes), size);
    EXPECT_EQ(basic.sizeInBytes, 1024u * 1024 * 1024 + 7);
}

qorv::ZephFileInfo sampleFile() {
    qorv::ZephFileInfo file;
    file.fileType = qorv::FILE_TYPE_DOCUMENT;
    file.fileTypeActualEvenAfterModified = qorv::FILE_TYPE_PDF;
    file.basicFileInfo.fileName = "a.docx";
    file.basicFileInfo.sizeInBytes = 4000000000u;  // above INT32_MAX: must stay an unsigned number
    file.basicFileInfo.dateCreated = -5;
    file.fileHashes.sha256 = "ab";
    file.appFileInfo.fileName = "com.example.editor";
    file.appFileInfo.bundleIdentifier = "com.example.editor.bundle";
    file.appFileInfo.lastWriteTime = 1700000000;
    file.documentFileInfo.title = "Q3";
    file.documentFileInfo.pageCount = 12;
    file.documentFileInfo.fileName = "never written";
    return file;
}

TEST(FileRecords, JsonKeysOfEveryRecord) {
    const json out = sampleFile();
    const auto keysOf = [](const json& object) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : object.items()) keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keysOf(out), (Keys{"appFileInfo", "basicFileInfo", "documentFileInfo", "fileHashes", "fileType",
                                 "fileTypeActualEvenAfterModified"}));
    EXPECT_EQ(keysOf(out["fileHashes"]), (Keys{"md5", "sha1", "sha256"}));
    EXPECT_EQ(keysOf(out["appFileInfo"]), (Keys{"companyName", "fileExt", "fileLen", "fileName", "filePath",
                                                "fileSizeInBytes", "lastWriteTime", "productName",
                                                "productVersionNum"}));
    EXPECT_EQ(keysOf(out["basicFileInfo"]), (Keys{"dateCreated", "dateModified", "fileExt",
                                                  "fileExtActualEvenAfterRenamed", "fileHashes", "fileName",
                                                  "filePath", "folder", "sizeInBytes"}));
    EXPECT_EQ(keysOf(out["documentFileInfo"]),
              (Keys{"authorsArr", "categoriesArr", "charCount", "comments", "company", "lastSavedBy", "manager",
                    "mimeType", "pageCount", "programName", "revisionNumber", "subject", "tagsArr", "title",
                    "versionNumber", "wordCount"}));
    EXPECT_EQ(out.dump().find("bundle"), std::string::npos);
}

TEST(FileRecords, JsonNumberKinds) {
    const json out = sampleFile();
    struct Case {
        json::json_pointer where;
        bool isUnsigned;
    };
    const Case cases[] = {
        {json::json_pointer("/fileType"), false},
        {json::json_pointer("/fileTypeActualEvenAfterModified"), false},
        {json::json_pointer("/basicFileInfo/sizeInBytes"), true},
        {json::json_pointer("/basicFileInfo/dateCreated"), false},
        {json::json_pointer("/basicFileInfo/dateModified"), false},
        {json::json_pointer("/appFileInfo/fileSizeInBytes"), true},
        {json::json_pointer("/appFileInfo/fileLen"), true},
        {json::json_pointer("/appFileInfo/lastWriteTime"), false},
        {json::json_pointer("/documentFileInfo/pageCount"), true},
        {json::json_pointer("/documentFileInfo/wordCount"), true},
        {json::json_pointer("/documentFileInfo/charCount"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where.to_string());
        const json& value = out.at(c.where);
        EXPECT_TRUE(value.is_number_integer());
        EXPECT_EQ(value.is_number_unsigned(), c.isUnsigned);
    }
    EXPECT_EQ(out["basicFileInfo"]["sizeInBytes"].get<std::uint64_t>(), 4000000000u);
    EXPECT_EQ(out["basicFileInfo"]["dateCreated"].get<std::int64_t>(), -5);
}

}  // namespace
