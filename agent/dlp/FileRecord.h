#pragma once
// One row of the file-label store and the file access cache's entry for one path.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dlp/DataLabel.h"
#include "dlp/FileDescription.h"

// A file-label row; the fields bear the names of their columns. "Not found" is an empty
// `file_path` (lookup by path) or an empty SHA-256 (lookup by digest).
struct FileRecord {
    qorv::FileHashes hashes;
    std::string file_path;
    std::string file_name;
    std::string maintainer;  // the document's authors
    std::int32_t file_type = qorv::FILE_TYPE_NA;
    std::int32_t file_type_actual_even_after_modified = qorv::FILE_TYPE_NA;
    std::int32_t page_count = 0;
    std::int64_t file_size_bytes = 0;  // the full size, unlike the 32-bit basic facts
    std::string file_ext;
    std::string mime_type;
    DataLabel label = DataLabel::NONE;
    std::vector<std::string> detected_content;  // masked findings, in the order found
    std::uint64_t findings_not_kept = 0;        // found beyond the kept list; stored as its count line
    std::chrono::sys_time<std::chrono::microseconds> last_access_time{};  // stored as whole seconds
};

// What the file access cache holds for one path (never serialised): whether the file matters to
// DLP and, when the label store knows it, its label. Kept small on purpose: every open copies one,
// and the cache holds up to 100,000. The file's description and findings stay in the label store.
struct FileMeta {
    // Entry states.
    static constexpr std::uint32_t kKnown = 0;             // the label store knows the file
    static constexpr std::uint32_t kSizeRefused = 1;       // size refused without a reason text
    static constexpr std::uint32_t kRefusedOrUnreadable = 2;  // with a reason text; also a fresh entry
    static constexpr std::uint32_t kScanRequested = 3;     // unknown to the store; scan asked at lastQueried
    static constexpr std::uint32_t kSystemPath = 4;        // excluded as a system path

    DataLabel label = DataLabel::NONE;
    std::uint32_t status = kRefusedOrUnreadable;
    std::uint64_t lastQueried = 0;  // monotonic milliseconds of the last store lookup or scan request
    // The file the entry was decided for (an open's stat); inode 0 when not known. An open that
    // finds another file under the path is decided again.
    std::uint32_t device = 0;
    std::uint64_t inode = 0;
};
