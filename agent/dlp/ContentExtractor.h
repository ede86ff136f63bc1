#pragma once
// Plain text of one user file for the personal-data detectors: detection, then the chain of
// archive and document readers, within hard limits on size, depth, count and time.

#include <cstdint>
#include <string>

#include "dlp/extract/InputFile.h"

#include "dlp/extract/ExtractionLimits.h"

namespace qorv {

class ContentExtractor {
public:
    ContentExtractor() = default;
    explicit ContentExtractor(const extract::ExtractionLimits& limits) : limits_(limits) {}

    // True for an existing regular file of a recognised content type; otherwise false and
    // `error` says why.
    bool isSupportedFileType(const std::string& path, std::string& error);

    // True when text was extracted (never empty then). `error` is never cleared: a failure
    // replaces it, each warning is appended as "[WARNING] " + its diagnostic, joined by " | ".
    bool extractContent(const std::string& path, std::string& text, std::string& error);
    // The same for a file the caller opened and checked: nothing is opened by its path again, and
    // no more than `readLimit` bytes are read (a file grown past it gives the input-size warning).
    bool extractContent(const extract::InputFile& file, const std::string& path, std::string& text, std::string& error,
                        std::uint64_t readLimit);
    // The same for bytes the caller has already read: what is classified is exactly what the
    // caller digested, whatever happens to the file meanwhile.
    bool extractContentFromBytes(std::string bytes, const std::string& path, std::string& text, std::string& error);
    // The most a file may hold for its text to be extracted.
    std::uint64_t inputFileLimit() const { return limits_.inputFileBytes; }

private:
    // Detection and the reader chain, for bytes whose type is known to libmagic.
    bool extractKnownType(std::string bytes, const std::string& path, std::string& text, std::string& error);

    extract::ExtractionLimits limits_;
};

}  // namespace qorv
