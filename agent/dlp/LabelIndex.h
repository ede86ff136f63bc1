#pragma once
// What the file-label store knows of each path, held in memory so that a file open is answered
// without SQLite: the label, the size and the SHA-256 digest of every row. The store loads it
// when it opens and changes it in the same step as each committed write, so an answer from here is
// never older than the store; it is never emptied while the store is open.
//
// A row may also hold the identity of the file it was taken from (device, inode, size and
// modification time, when the scanner or an event saw the file); rows are found by that file as
// well, so a file known under one name is known under its others.
//
// Paths are spread over shards by hash, each behind its own reader-writer lock, so the Endpoint
// Security readers share locks with each other and meet the scanner's writes only on its path's
// shard, for as long as one map insertion takes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dlp/DataLabel.h"
#include "dlp/FileIdentity.h"

namespace dlp {

class LabelIndex {
public:
    struct Row {
        DataLabel label = DataLabel::NONE;
        bool hasDigest = false;  // false when the stored digest is not 64 hexadecimal digits
        std::int64_t sizeBytes = 0;
        std::array<std::uint8_t, 32> sha256{};
        FileIdentity identity;  // not known for rows loaded from the store

        // The digest back in the store's lower-case hexadecimal form; empty without one.
        std::string sha256Text() const;
    };

    LabelIndex();

    // A row of the label, the size and the digest read from its stored text.
    static Row makeRow(DataLabel label, std::int64_t sizeBytes, const std::string& digestText);

    std::optional<Row> find(const std::string& path) const;
    bool contains(const std::string& path) const;
    // A row taken from the same file (device and inode), under whichever name it has one.
    struct Named {
        std::string path;
        Row row;
    };
    std::optional<Named> findByFile(const FileIdentity& file) const;

    void put(const std::string& path, const Row& row);
    void erase(const std::string& path);
    // Every row whose path starts with `prefix` goes (a folder's rows, with "/" ending the prefix).
    void eraseUnder(const std::string& prefix);
    // In one step for every reader: the rows under each prefix go and `rows` come in (a folder's
    // rows re-keyed), so a look-up by path or by file sees either all of the old rows or all of
    // the new ones, never neither.
    void replaceUnder(const std::vector<std::string>& prefixes, const std::vector<std::pair<std::string, Row>>& rows);
    // A path's digest changes (a new path gets a row of label NONE and size 0).
    void setDigest(const std::string& path, const std::string& digestText);
    // The file a path's row was taken from; false when the path has no row. With `onlyIfUnknown`
    // a row that already names its file keeps it.
    bool setIdentity(const std::string& path, const FileIdentity& identity, bool onlyIfUnknown = false);
    void clear();

    std::size_t size() const;

private:
    static constexpr std::size_t kShards = 16;
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<std::string, Row> rows;
    };
    Shard& shardFor(const std::string& path) const;
    // The by-file map follows a row's identity from `before` to `after`.
    void refileLocked(const std::string& path, const FileIdentity& before, const FileIdentity& after);
    void refile(const std::string& path, const FileIdentity& before, const FileIdentity& after);

    struct FileKey {
        std::uint32_t device;
        std::uint64_t inode;
        bool operator==(const FileKey&) const = default;
    };
    struct FileKeyHash {
        std::size_t operator()(const FileKey& key) const noexcept {
            return std::hash<std::uint64_t>{}(key.inode * 31 + key.device);
        }
    };

    std::unique_ptr<Shard[]> shards_;
    // Device and inode -> the paths whose rows were taken from that file, the latest last (a file
    // of several names, or a name that took another's row). Checked against the path's row on
    // every look-up, so a stale entry only misses. Taken before any shard's lock when both are held.
    static constexpr std::size_t kNamesPerFile = 8;
    mutable std::mutex byFileMutex_;
    std::unordered_map<FileKey, std::vector<std::string>, FileKeyHash> byFile_;
};

}  // namespace dlp
