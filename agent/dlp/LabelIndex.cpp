#include "dlp/LabelIndex.h"

#include <mutex>

#include "coreUtility/HexDigit.h"

namespace dlp {

std::string LabelIndex::Row::sha256Text() const {
    if (!hasDigest) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(sha256.size() * 2);
    for (const std::uint8_t byte : sha256) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

LabelIndex::LabelIndex() : shards_(std::make_unique<Shard[]>(kShards)) {}

LabelIndex::Row LabelIndex::makeRow(DataLabel label, std::int64_t sizeBytes, const std::string& digestText) {
    Row row;
    row.label = label;
    row.sizeBytes = sizeBytes;
    if (digestText.size() != row.sha256.size() * 2) return row;
    for (std::size_t i = 0; i < row.sha256.size(); ++i) {
        const int high = coreUtility::hexDigitValue(digestText[2 * i]);
        const int low = coreUtility::hexDigitValue(digestText[2 * i + 1]);
        if (high < 0 || low < 0) return Row{label, false, sizeBytes, {}};
        row.sha256[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    row.hasDigest = true;
    return row;
}

LabelIndex::Shard& LabelIndex::shardFor(const std::string& path) const {
    return shards_[std::hash<std::string>{}(path) % kShards];
}

std::optional<LabelIndex::Row> LabelIndex::find(const std::string& path) const {
    const Shard& shard = shardFor(path);
    std::shared_lock lock(shard.mutex);
    const auto found = shard.rows.find(path);
    if (found == shard.rows.end()) return std::nullopt;
    return found->second;
}

bool LabelIndex::contains(const std::string& path) const {
    const Shard& shard = shardFor(path);
    std::shared_lock lock(shard.mutex);
    return shard.rows.count(path) != 0;
}

void LabelIndex::put(const std::string& path, const Row& row) {
    Shard& shard = shardFor(path);
    std::unique_lock lock(shard.mutex);
    shard.rows.insert_or_assign(path, row);
}

void LabelIndex::erase(const std::string& path) {
    Shard& shard = shardFor(path);
    std::unique_lock lock(shard.mutex);
    shard.rows.erase(path);
}

void LabelIndex::setDigest(const std::string& path, const std::string& digestText) {
    Shard& shard = shardFor(path);
    std::unique_lock lock(shard.mutex);
    const auto found = shard.rows.find(path);
    if (found == shard.rows.end()) {
        shard.rows.emplace(path, makeRow(DataLabel::NONE, 0, digestText));
        return;
    }
    found->second = makeRow(found->second.label, found->second.sizeBytes, digestText);
}

void LabelIndex::clear() {
    for (std::size_t i = 0; i < kShards; ++i) {
        std::unique_lock lock(shards_[i].mutex);
        shards_[i].rows.clear();
    }
}

std::size_t LabelIndex::size() const {
    std::size_t total = 0;
    for (std::size_t i = 0; i < kShards; ++i) {
        std::shared_lock lock(shards_[i].mutex);
        total += shards_[i].rows.size();
    }
    return total;
}

}  // namespace dlp
