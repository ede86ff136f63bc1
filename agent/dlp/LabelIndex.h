#pragma once
// What the file-label store knows of each path, held in memory so that a file open is answered
// without SQLite: the label, the size and the SHA-256 digest of every row. The store loads it
// when it opens and changes it in the same step as each committed write, so an answer from here is
// never older than the store; it is never emptied while the store is open.
//
// Paths are spread over shards by hash, each behind its own reader-writer lock, so the Endpoint
// Security readers share locks with each other and meet the scanner's writes only on its path's
// shard, for as long as one map insertion takes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "dlp/DataLabel.h"

namespace dlp {

class LabelIndex {
public:
    struct Row {
        DataLabel label = DataLabel::NONE;
        bool hasDigest = false;  // false when the stored digest is not 64 hexadecimal digits
        std::int64_t sizeBytes = 0;
        std::array<std::uint8_t, 32> sha256{};

        // The digest back in the store's lower-case hexadecimal form; empty without one.
        std::string sha256Text() const;
    };

    LabelIndex();

    // A row of the label, the size and the digest read from its stored text.
    static Row makeRow(DataLabel label, std::int64_t sizeBytes, const std::string& digestText);

    std::optional<Row> find(const std::string& path) const;
    bool contains(const std::string& path) const;

    void put(const std::string& path, const Row& row);
    void erase(const std::string& path);
    // A path's digest changes (a new path gets a row of label NONE and size 0).
    void setDigest(const std::string& path, const std::string& digestText);
    void clear();

    std::size_t size() const;

private:
    static constexpr std::size_t kShards = 16;
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<std::string, Row> rows;
    };
    Shard& shardFor(const std::string& path) const;

    std::unique_ptr<Shard[]> shards_;
};

}  // namespace dlp
