#pragma once
// Tells from libmagic's MIME type and description whether content is codebase material (source
// code, markup, configuration, scripts), and names its language. Its questions go to the calling
// thread's one libmagic handle (dlp/ThreadMagic.h), so a detector may be used on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qorv::PersonalInfoDetection {

enum class FileCategory : std::int32_t {
    SOURCE_CODE,
    MARKUP,
    CONFIGURATION,
    SCRIPT,
    DATA,
    DOCUMENT,
    BINARY,
    ARCHIVE,
    IMAGE,
    UNKNOWN,
};

struct FileTypeResult {
    FileCategory category = FileCategory::UNKNOWN;
    std::string mime_type = "application/octet-stream";
    std::string encoding = "binary";
    std::string description = "Unknown";
    std::string language = "Unknown";
    double confidence = 0.0;
    bool is_codebase = false;
    bool is_text = false;
    bool is_binary = true;
};

class FileTypeDetector {
public:
    FileTypeDetector();
    FileTypeDetector(const FileTypeDetector&) = delete;
    FileTypeDetector& operator=(const FileTypeDetector&) = delete;

    // Checks that libmagic's default database loads on this thread; false leaves every later
    // detection at the defaults.
    bool initialize();
    // Later detections give the defaults.
    void cleanup();

    FileTypeResult detect_from_buffer(const void* bytes, std::size_t length) const;
    FileTypeResult detect_from_buffer(std::string_view text) const;
    FileTypeResult detect_from_file(const std::string& path) const;
    bool is_codebase_file(const std::string& path) const;
    bool is_codebase_content(std::string_view text) const;

    static bool is_text_mime(std::string_view mime);
    static bool is_binary_mime(std::string_view mime);
    static bool is_source_code_mime(std::string_view mime);
    FileCategory categorize_mime(std::string_view mime, std::string_view description) const;
    std::string extract_language(std::string_view mime, std::string_view description) const;
    double calculate_confidence(std::string_view mime, std::string_view /*not read*/ = {}) const;
    static std::string category_to_string(FileCategory category);

    bool is_initialized() const { return initialized; }

private:
    // Fills the result from libmagic's answers (empty when it gave none).
    FileTypeResult classify(const std::string& mime, const std::string& encoding, const std::string& description) const;

    bool initialized = false;
};

}  // namespace qorv::PersonalInfoDetection
