#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileText.h"
#include "dlp/FileTypeDetector.h"
#include "dlp/ThreadMagic.h"

namespace {

using qorv::PersonalInfoDetection::FileCategory;
using qorv::PersonalInfoDetection::FileTypeDetector;
using qorv::PersonalInfoDetection::FileTypeResult;

constexpr const char* kProse =
    "The quarterly report was shared with the board last week, and everyone agreed that the figures looked sound.\n";
constexpr const char* kCSource = "#include <stdio.h>\n\nint main(void)\n{\n    printf(\"hello\\n\");\n    return 0;\n}\n";
constexpr const char* kJson = "{\n  \"name\": \"zeph\",\n  \"version\": 3,\n  \"items\": [1, 2, 3]\n}\n";
constexpr const char* kPython =
    "#!/usr/bin/env python3\nimport sys\n\ndef main():\n    print(sys.argv)\n\nif __name__ == '__main__':\n    main()\n";

void expect_defaults(const FileTypeResult& result) {
    const FileTypeResult defaults;
    EXPECT_EQ(result.category, FileCategory::UNKNOWN);
    EXPECT_EQ(result.category, defaults.category);
    EXPECT_EQ(result.mime_type, "application/octet-stream");
    EXPECT_EQ(result.encoding, "binary");
    EXPECT_EQ(result.description, "Unknown");
    EXPECT_EQ(result.language, "Unknown");
    EXPECT_EQ(result.confidence, 0.0);
    EXPECT_FALSE(result.is_codebase);
    EXPECT_FALSE(result.is_text);
    EXPECT_TRUE(result.is_binary);
}

// The classification from libmagic's answers, whatever libmagic version gives them.
TEST(FileTypeDetector, ClassifiesMimeAndDescriptionPairs) {
    struct Case {
        std::string mime;
        std::string description;
        FileCategory category;
        std::string language;
        double confidence;
    };
    const std::vector<Case> cases = {
        {"text/plain", "ASCII text", FileCategory::DOCUMENT, "Unknown", 0.6},
        {"text/x-c", "C source, ASCII text", FileCategory::SOURCE_CODE, "C", 0.95},
        {"text/x-c++", "C++ source", FileCategory::SOURCE_CODE, "C++", 0.95},
        {"text/x-csharp", "", FileCategory::SOURCE_CODE, "C", 0.95},
        {"text/x-csrc", "", FileCategory::SOURCE_CODE, "C", 0.95},
        {"application/json", "JSON text data", FileCategory::CONFIGURATION, "JSON", 0.85},
        {"text/html", "HTML document", FileCategory::MARKUP, "HTML", 0.85},
        {"text/xml", "XML 1.0 document", FileCategory::MARKUP, "XML", 0.85},
        {"text/x-shellscript", "POSIX shell script", FileCategory::SOURCE_CODE, "Shell", 0.95},
        {"application/pdf", "PDF document", FileCategory::BINARY, "Unknown", 0.85},
        // Holds the list entry "application/x-sh", so the list decides before the "x-sh" rule.
        {"application/x-sharedlib", "ELF 64-bit LSB shared object", FileCategory::SOURCE_CODE, "Unknown", 0.95},
        {"application/x-shar", "shell archive text", FileCategory::SOURCE_CODE, "Unknown", 0.95},
        {"text/x-bash", "Bourne-Again shell script", FileCategory::SCRIPT, "Unknown", 0.9},
        {"application/x-executable", "ELF 64-bit LSB executable", FileCategory::BINARY, "Unknown", 0.9},
        {"text/plain", "awk script, ASCII text", FileCategory::SCRIPT, "Unknown", 0.6},
        {"text/x-script.python", "Python script, ASCII text executable", FileCategory::SCRIPT, "Python", 0.9},
        {"text/plain", "Node.js javascript source", FileCategory::SCRIPT, "Java", 0.6},  // "java" is read first
        {"text/x-yaml", "", FileCategory::CONFIGURATION, "YAML", 0.9},
        {"text/csv", "CSV text", FileCategory::DATA, "Unknown", 0.85},
        {"application/zip", "Zip archive data", FileCategory::ARCHIVE, "Unknown", 0.85},
        {"image/png", "PNG image data", FileCategory::IMAGE, "Unknown", 0.85},
        {"text/rtf", "Rich Text Format data", FileCategory::DOCUMENT, "Unknown", 0.85},
        {"application/octet-stream", "data", FileCategory::BINARY, "Unknown", 0.6},
        {"inode/x-empty", "empty", FileCategory::UNKNOWN, "Unknown", 0.85},
        {"TEXT/X-C", "", FileCategory::SOURCE_CODE, "C", 0.95},
    };
    const FileTypeDetector detector;
    for (const Case& c : cases) {
        EXPECT_EQ(detector.categorize_mime(c.mime, c.description), c.category) << c.mime << " / " << c.description;
        EXPECT_EQ(detector.extract_language(c.mime, c.description), c.language) << c.mime << " / " << c.description;
        EXPECT_EQ(detector.calculate_confidence(c.mime), c.confidence) << c.mime;
    }
}

TEST(FileTypeDetector, MimeTests) {
    struct Case {
        std::string mime;
        bool text;
        bool binary;
        bool source;
    };
    const std::vector<Case> cases = {
        {"text/plain", true, false, false},
        {"application/json", true, false, false},
        {"application/xml", true, false, false},
        {"application/javascript", true, false, true},
        {"application/pdf", false, true, false},
        {"application/x-sh", false, true, true},
        {"APPLICATION/PDF", false, true, false},
        {"image/png", false, false, false},
        {"text/x-csharp", true, false, true},
        {"text/x-script.python", true, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTypeDetector::is_text_mime(c.mime), c.text) << c.mime;
        EXPECT_EQ(FileTypeDetector::is_binary_mime(c.mime), c.binary) << c.mime;
        EXPECT_EQ(FileTypeDetector::is_source_code_mime(c.mime), c.source) << c.mime;
    }
}

TEST(FileTypeDetector, ConfidenceComparesTheMimeTypeAsGiven) {
    const FileTypeDetector detector;
    EXPECT_EQ(detector.calculate_confidence("TEXT/PLAIN"), 0.85);
    EXPECT_EQ(detector.calculate_confidence("Text/X-C"), 0.95);  // the list test lower-cases
    EXPECT_EQ(detector.calculate_confidence("APPLICATION/X-FOO"), 0.85);
    EXPECT_EQ(FileTypeDetector::category_to_string(FileCategory::SOURCE_CODE), "SOURCE_CODE");
    EXPECT_EQ(FileTypeDetector::category_to_string(static_cast<FileCategory>(-1)), "UNKNOWN");
}

TEST(FileTypeDetector, RealLibmagicOnTextBuffers) {
    const FileTypeDetector detector;
    ASSERT_TRUE(detector.is_initialized());

    const FileTypeResult prose = detector.detect_from_buffer(kProse);
    EXPECT_EQ(prose.mime_type, "text/plain");
    EXPECT_EQ(prose.category, FileCategory::DOCUMENT);
    EXPECT_TRUE(prose.is_text);
    EXPECT_FALSE(prose.is_binary);
    EXPECT_FALSE(prose.is_codebase);
    EXPECT_NE(prose.encoding, "binary");
    EXPECT_NE(prose.description, "Unknown");

    const FileTypeResult c_source = detector.detect_from_buffer(kCSource);
    EXPECT_EQ(c_source.category, FileCategory::SOURCE_CODE);
    EXPECT_EQ(c_source.language, "C");
    EXPECT_TRUE(c_source.is_codebase);

    const FileTypeResult json = detector.detect_from_buffer(kJson);
    EXPECT_EQ(json.category, FileCategory::CONFIGURATION);
    EXPECT_EQ(json.language, "JSON");
    EXPECT_TRUE(json.is_codebase);

    const FileTypeResult python = detector.detect_from_buffer(kPython);
    EXPECT_TRUE(python.is_codebase);
    EXPECT_EQ(python.language, "Python");
    if (python.mime_type == "text/x-script.python") {  // Debian 12's libmagic: SCRIPT through the description
        EXPECT_EQ(python.category, FileCategory::SCRIPT);
    }
    EXPECT_TRUE(detector.is_codebase_content(kPython));
}

TEST(FileTypeDetector, FilesByPath) {
    const std::filesystem::path folder = zeph::testing::makeTempDir("dlp-filetype");
    const std::filesystem::path source = folder / "main.c";
    std::ofstream(source) << kCSource;
    const FileTypeDetector detector;
    EXPECT_TRUE(detector.is_codebase_file(source.string()));

    ::testing::internal::CaptureStderr();
    const FileTypeResult missing = detector.detect_from_file((folder / "absent.c").string());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    std::filesystem::remove_all(folder);
    expect_defaults(missing);
    EXPECT_NE(errors.find("[FileTypeDetector] Error: "), std::string::npos) << errors;
}

TEST(FileTypeDetector, MissingMagicDatabaseGivesTheDefaults) {
    // The thread's handle is loaded once; let it go so that this detector loads the database anew.
    qorv::releaseThreadMagic();
    ::setenv("MAGIC", "/nonexistent/zeph-test-magic.mgc", 1);
    ::testing::internal::CaptureStderr();
    const FileTypeDetector detector;
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ::unsetenv("MAGIC");

    EXPECT_FALSE(detector.is_initialized());
    EXPECT_NE(errors.find("[FileTypeDetector] Failed to load magic database: "), std::string::npos) << errors;
    expect_defaults(detector.detect_from_buffer(kCSource));
    expect_defaults(detector.detect_from_buffer(kProse));
}

TEST(FileTypeDetector, CleanupClosesTheHandles) {
    FileTypeDetector detector;
    detector.cleanup();
    detector.cleanup();
    expect_defaults(detector.detect_from_buffer(kCSource));
    EXPECT_TRUE(detector.initialize());
    EXPECT_TRUE(detector.detect_from_buffer(kCSource).is_codebase);
}

}  // namespace
