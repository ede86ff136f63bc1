#include "dlp/FileTypeDetector.h"

#include <magic.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <vector>

#include "coreUtility/EnumNames.h"
#include "dlp/KeywordContext.h"
#include "dlp/ThreadMagic.h"

namespace qorv::PersonalInfoDetection {

namespace {

constexpr auto kCategoryNames =
    zeph::makeEnumNameTable<FileCategory>("SOURCE_CODE", "MARKUP", "CONFIGURATION", "SCRIPT", "DATA", "DOCUMENT",
                                          "BINARY", "ARCHIVE", "IMAGE", "UNKNOWN");

// Containment is tested, so "text/x-c" also accepts every type that begins with it.
const std::vector<std::string_view>& source_code_mimes() {
    static const std::vector<std::string_view> mimes = {
        "text/x-c",          "text/x-c++",         "text/x-csrc",         "text/x-c++src",
        "text/x-chdr",       "text/x-c++hdr",      "text/x-python",       "text/x-java",
        "text/x-java-source", "text/x-javascript", "text/javascript",     "application/javascript",
        "text/x-typescript", "text/x-go",          "text/x-rust",         "text/x-ruby",
        "text/x-php",        "text/x-perl",        "text/x-swift",        "text/x-kotlin",
        "text/x-scala",      "text/x-shellscript", "text/x-sh",           "text/x-makefile",
        "text/x-cmake",      "application/x-ruby", "application/x-python", "application/x-sh",
        "text/x-objective-c", "text/x-csharp",     "text/x-fortran",      "text/x-pascal",
        "text/x-lua",        "text/x-haskell",     "text/x-erlang",       "text/x-assembly",
    };
    return mimes;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return contains(text, part); });
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

FileTypeDetector::FileTypeDetector() { initialize(); }

namespace {

// One question to this thread's handle; the answer is copied before the next question.
std::string askMagic(int flags, const std::function<const char*(magic_t)>& ask, bool reportError = false) {
    std::string error;
    magic_t handle = qorv::threadMagic(flags, error);
    if (handle == nullptr) return {};
    const char* answer = ask(handle);
    if (answer == nullptr && reportError) {
        const char* text = magic_error(handle);
        std::cerr << "[FileTypeDetector] Error: " << (text ? text : "") << std::endl;
    }
    return answer != nullptr ? std::string(answer) : std::string();
}

}  // namespace

bool FileTypeDetector::initialize() {
    std::string error;
    // MAGIC_ERROR: a file that cannot be opened is a failed answer, not an answer that reads
    // "cannot open ...", which would be classified as if it were a MIME type.
    initialized = qorv::threadMagic(MAGIC_MIME_TYPE | MAGIC_ERROR, error) != nullptr;
    if (!initialized) std::cerr << "[FileTypeDetector] Failed to load magic database: " << error << std::endl;
    return initialized;
}

void FileTypeDetector::cleanup() { initialized = false; }

FileTypeResult FileTypeDetector::detect_from_buffer(const void* bytes, std::size_t length) const {
    if (!initialized) return {};
    const auto ask = [bytes, length](magic_t handle) { return magic_buffer(handle, bytes, length); };
    return classify(askMagic(MAGIC_MIME_TYPE | MAGIC_ERROR, ask), askMagic(MAGIC_MIME_ENCODING | MAGIC_ERROR, ask),
                    askMagic(MAGIC_NONE | MAGIC_ERROR, ask));
}

FileTypeResult FileTypeDetector::detect_from_buffer(std::string_view text) const {
    return detect_from_buffer(text.data(), text.size());
}

FileTypeResult FileTypeDetector::detect_from_file(const std::string& path) const {
    if (!initialized) return {};
    const auto ask = [&path](magic_t handle) { return magic_file(handle, path.c_str()); };
    const std::string mime = askMagic(MAGIC_MIME_TYPE | MAGIC_ERROR, ask, true);
    if (mime.empty()) return {};
    return classify(mime, askMagic(MAGIC_MIME_ENCODING | MAGIC_ERROR, ask), askMagic(MAGIC_NONE | MAGIC_ERROR, ask));
}

bool FileTypeDetector::is_codebase_file(const std::string& path) const { return detect_from_file(path).is_codebase; }

bool FileTypeDetector::is_codebase_content(std::string_view text) const {
    return detect_from_buffer(text).is_codebase;
}

FileTypeResult FileTypeDetector::classify(const std::string& mime, const std::string& encoding,
                                          const std::string& description) const {
    FileTypeResult result;
    result.mime_type = mime;
    result.encoding = encoding;
    result.description = description;
    result.category = categorize_mime(result.mime_type, result.description);
    result.language = extract_language(result.mime_type, result.description);
    result.confidence = calculate_confidence(result.mime_type);
    result.is_text = is_text_mime(result.mime_type);
    result.is_binary = is_binary_mime(result.mime_type);
    result.is_codebase = static_cast<std::int32_t>(result.category) < static_cast<std::int32_t>(FileCategory::DATA);
    return result;
}

bool FileTypeDetector::is_source_code_mime(std::string_view mime) {
    const std::string lower = lower_ascii(mime);
    return std::any_of(source_code_mimes().begin(), source_code_mimes().end(),
                       [&](std::string_view entry) { return contains(lower, entry); });
}

bool FileTypeDetector::is_text_mime(std::string_view mime) {
    const std::string lower = lower_ascii(mime);
    return starts_with(lower, "text/") ||
           contains_any(lower, {"application/json", "application/xml", "application/javascript"});
}

bool FileTypeDetector::is_binary_mime(std::string_view mime) {
    const std::string lower = lower_ascii(mime);
    return starts_with(lower, "application/") && !contains_any(lower, {"json", "xml", "javascript"});
}

FileCategory FileTypeDetector::categorize_mime(std::string_view mime, std::string_view description) const {
    const std::string m = lower_ascii(mime);
    const std::string d = lower_ascii(description);
    if (is_source_code_mime(m)) return FileCategory::SOURCE_CODE;
    if (contains_any(m, {"shellscript", "x-sh"}) || contains(d, "script")) return FileCategory::SCRIPT;
    if (contains_any(m, {"text/html", "text/xml", "application/xml", "text/markdown"}) ||
        contains_any(d, {"html", "xml"})) {
        return FileCategory::MARKUP;
    }
    if (contains_any(m, {"application/json", "text/x-yaml", "text/yaml", "text/x-toml", "text/x-ini"}) ||
        contains_any(d, {"json", "yaml", "config"})) {
        return FileCategory::CONFIGURATION;
    }
    if (contains_any(m, {"text/x-sql", "text/csv"}) || contains_any(d, {"sql", "database"})) return FileCategory::DATA;
    if (contains_any(m, {"application/zip", "application/x-tar", "application/gzip", "application/x-7z"}) ||
        contains_any(d, {"archive", "compressed"})) {
        return FileCategory::ARCHIVE;
    }
    if (contains(m, "image/")) return FileCategory::IMAGE;
    if (contains_any(m, {"application/x-executable", "application/x-sharedlib", "application/x-object"}) ||
        contains_any(d, {"executable", "binary"})) {
        return FileCategory::BINARY;
    }
    if (contains(m, "text/plain")) return FileCategory::DOCUMENT;
    if (starts_with(m, "application/")) return FileCategory::BINARY;
    if (starts_with(m, "text/")) return FileCategory::DOCUMENT;
    return FileCategory::UNKNOWN;
}

std::string FileTypeDetector::extract_language(std::string_view mime, std::string_view description) const {
    struct Rule {
        bool in_mime;
        std::string_view part;
        const char* language;
    };
    // The first rule that applies wins, so the order decides overlapping cases.
    static constexpr Rule kRules[] = {
        {true, "x-c++", "C++"},          {true, "x-c", "C"},
        {true, "x-python", "Python"},    {true, "javascript", "JavaScript"},
        {true, "x-java", "Java"},        {true, "x-go", "Go"},
        {true, "x-rust", "Rust"},        {true, "x-ruby", "Ruby"},
        {true, "x-php", "PHP"},          {true, "x-perl", "Perl"},
        {true, "x-swift", "Swift"},      {true, "x-kotlin", "Kotlin"},
        {true, "x-scala", "Scala"},      {true, "shellscript", "Shell"},
        {true, "x-typescript", "TypeScript"}, {true, "x-csharp", "C#"},
        {true, "x-objective-c", "Objective-C"}, {false, "python", "Python"},
        {false, "c++", "C++"},           {false, "java", "Java"},
        {false, "javascript", "JavaScript"}, {true, "html", "HTML"},
        {true, "xml", "XML"},            {true, "markdown", "Markdown"},
        {true, "json", "JSON"},          {true, "yaml", "YAML"},
        {true, "toml", "TOML"},
    };
    const std::string m = lower_ascii(mime);
    const std::string d = lower_ascii(description);
    for (const Rule& rule : kRules) {
        if (contains(rule.in_mime ? m : d, rule.part)) return rule.language;
    }
    return "Unknown";
}

double FileTypeDetector::calculate_confidence(std::string_view mime, std::string_view) const {
    const double base = (starts_with(mime, "text/x-") || starts_with(mime, "application/x-")) ? 0.9 : 0.85;
    double confidence = is_source_code_mime(mime) ? 0.95 : base;
    if (mime == "text/plain" || mime == "application/octet-stream") confidence = 0.6;
    return confidence;
}

std::string FileTypeDetector::category_to_string(FileCategory category) {
    const std::string_view name = kCategoryNames.nameOf(category);
    return std::string(name.empty() ? "UNKNOWN" : name);
}

}  // namespace qorv::PersonalInfoDetection
