#pragma once
// A private folder for extraction tests: writes documents into it and runs the extractor on them.

#include <filesystem>
#include <fstream>
#include <string>

#include "FileText.h"
#include "dlp/ContentExtractor.h"

namespace zeph::testing {

struct Extraction {
    bool ok = false;
    std::string text;
    std::string error;
};

class ExtractionFiles {
public:
    ExtractionFiles() : folder_(makeTempDir("zeph-extract")) {}
    ~ExtractionFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ExtractionFiles(const ExtractionFiles&) = delete;
    ExtractionFiles& operator=(const ExtractionFiles&) = delete;

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string place = path(name);
        std::ofstream(place, std::ios::binary) << bytes;
        return place;
    }

    static std::string fixture(const std::string& name) { return std::string(ZEPH_EXTRACT_FIXTURE_DIR) + "/" + name; }

    static Extraction extract(const std::string& place, std::string error = {},
                              const qorv::extract::ExtractionLimits& limits = {}) {
        Extraction result;
        result.error = std::move(error);
        qorv::ContentExtractor extractor(limits);
        result.ok = extractor.extractContent(place, result.text, result.error);
        return result;
    }

private:
    std::filesystem::path folder_;
};

// Utf-16LE with a byte-order mark, for ASCII and Latin-1 text.
inline std::string utf16le(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

}  // namespace zeph::testing
