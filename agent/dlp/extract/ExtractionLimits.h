#pragma once
// Hard bounds on reading one user file: the daemon parses untrusted documents as root, so every
// size, count, depth and duration that a file could drive is capped here.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qorv::extract {

struct ExtractionLimits {
    static constexpr std::uint64_t kMiB = 1024 * 1024;

    std::uint64_t inputFileBytes = 64 * kMiB;         // the opened file itself
    std::uint64_t entryBytes = 64 * kMiB;             // one inflated entry or stream in memory
    std::uint64_t inflatedBytesPerFile = 256 * kMiB;  // all entries at all levels
    std::uint64_t inflateRatio = 100;                 // inflated : compressed, for one entry
    std::uint64_t inflateRatioGraceBytes = 1 * kMiB;  // the ratio applies past this much output
    std::uint64_t entriesPerFile = 10'000;            // all levels
    std::uint64_t nestingDepth = 5;                   // archive or package in another
    std::uint64_t outputBytes = 32 * kMiB;
    // The memory of one parsed XML tree: millions of empty elements cost a tree many times their
    // bytes, so the tree is bounded, not only the text.
    std::uint64_t xmlTreeBytes = 128 * kMiB;
    // The cells of one legacy workbook sheet, held to be put in row order before they are written:
    // a cell costs tens of bytes and a record of six bytes can make one.
    std::uint64_t sheetCellBytes = 128 * kMiB;
    std::chrono::milliseconds timePerFile{30'000};
    std::uint64_t repeatCount = 1'000;                // a repeat count taken from a file
    // A file can make a warning of every record it holds (millions, each kept as its own string).
    std::uint64_t warningsPerFile = 1'000;
    // gumbo keeps open elements on a list it scans per tag and frees its tree recursively, so
    // HTML nesting past this is cut off before parsing.
    std::uint64_t htmlElementDepth = 4'096;
    // poppler holds a PDF page's characters (about 1.5 KB each once laid out), its saved graphics
    // states and the path being built (about 180 bytes an operator) until the page ends; a short
    // content stream repeating one operator would otherwise fill memory. Ordinary pages hold a few
    // thousand characters, a few dozen states and far fewer operators.
    std::uint64_t pdfCharactersPerPage = 50'000;
    std::uint64_t pdfOperatorsPerPage = 1'000'000;
    std::uint64_t pdfSavedStates = 10'000;
    // The XML libetonyek may read of one iWork document: it holds the whole text body, about 17
    // times its XML, before giving any of it to us. Ordinary documents are a few MiB at most.
    std::uint64_t iworkXmlBytes = 12 * kMiB;
    // While set and false, reading ends at the next time check: the owner is stopping.
    const std::atomic<bool>* keepGoing = nullptr;
};

}  // namespace qorv::extract
