#include "dlp/LabelIndex.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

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
        if (high < 0 || low < 0) return Row{label, false, sizeBytes, {}, {}};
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

std::optional<LabelIndex::Named> LabelIndex::findByFile(const FileIdentity& file) const {
    if (!file.known()) return std::nullopt;
    // Held across the rows' look-ups, so a folder's rows re-keyed meanwhile are seen all or none.
    std::lock_guard lock(byFileMutex_);
    const auto found = byFile_.find(FileKey{file.device, file.inode});
    if (found == byFile_.end()) return std::nullopt;
    for (auto path = found->second.rbegin(); path != found->second.rend(); ++path) {
        auto row = find(*path);
        if (row && row->identity.sameFile(file)) return Named{*path, std::move(*row)};
    }
    return std::nullopt;
}

void LabelIndex::refile(const std::string& path, const FileIdentity& before, const FileIdentity& after) {
    if (!before.known() && !after.known()) return;
    std::lock_guard lock(byFileMutex_);
    refileLocked(path, before, after);
}

void LabelIndex::refileLocked(const std::string& path, const FileIdentity& before, const FileIdentity& after) {
    if (!before.known() && !after.known()) return;
    if (before.known() && !before.sameFile(after)) {
        const auto found = byFile_.find(FileKey{before.device, before.inode});
        if (found != byFile_.end()) {
            std::erase(found->second, path);
            if (found->second.empty()) byFile_.erase(found);
        }
    }
    if (!after.known()) return;
    std::vector<std::string>& paths = byFile_[FileKey{after.device, after.inode}];
    std::erase(paths, path);
    if (paths.size() >= kNamesPerFile) paths.erase(paths.begin());
    paths.push_back(path);
}

void LabelIndex::put(const std::string& path, const Row& row) {
    FileIdentity before;
    {
        Shard& shard = shardFor(path);
        std::unique_lock lock(shard.mutex);
        auto [at, inserted] = shard.rows.try_emplace(path, row);
        if (!inserted) {
            before = at->second.identity;
            at->second = row;
        }
    }
    refile(path, before, row.identity);
}

void LabelIndex::erase(const std::string& path) {
    FileIdentity before;
    {
        Shard& shard = shardFor(path);
        std::unique_lock lock(shard.mutex);
        const auto found = shard.rows.find(path);
        if (found == shard.rows.end()) return;
        before = found->second.identity;
        shard.rows.erase(found);
    }
    refile(path, before, FileIdentity{});
}

void LabelIndex::eraseUnder(const std::string& prefix) {
    std::vector<std::pair<std::string, FileIdentity>> gone;
    for (std::size_t i = 0; i < kShards; ++i) {
        std::unique_lock lock(shards_[i].mutex);
        auto& rows = shards_[i].rows;
        for (auto at = rows.begin(); at != rows.end();) {
            if (at->first.starts_with(prefix)) {
                gone.emplace_back(at->first, at->second.identity);
                at = rows.erase(at);
            } else {
                ++at;
            }
        }
    }
    for (const auto& [path, identity] : gone) refile(path, identity, FileIdentity{});
}

void LabelIndex::replaceUnder(const std::vector<std::string>& prefixes,
                              const std::vector<std::pair<std::string, Row>>& rows) {
    const auto under = [&](const std::string& path) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](const std::string& prefix) { return path.starts_with(prefix); });
    };
    // The folders' paths found first, shard by shard under shared locks, so that every shard is
    // held exclusively only for the keyed changes, never for a walk of the whole index.
    std::vector<std::string> old;
    for (std::size_t i = 0; i < kShards; ++i) {
        std::shared_lock lock(shards_[i].mutex);
        for (const auto& [path, row] : shards_[i].rows) {
            if (under(path)) old.push_back(path);
        }
    }
    std::lock_guard byFileLock(byFileMutex_);
    std::vector<std::unique_lock<std::shared_mutex>> shardLocks;
    shardLocks.reserve(kShards);
    for (std::size_t i = 0; i < kShards; ++i) shardLocks.emplace_back(shards_[i].mutex);
    for (const std::string& path : old) {
        auto& held = shardFor(path).rows;
        const auto found = held.find(path);
        if (found == held.end()) continue;
        refileLocked(path, found->second.identity, FileIdentity{});
        held.erase(found);
    }
    for (const auto& [path, row] : rows) {
        auto& held = shardFor(path).rows;
        if (const auto found = held.find(path); found != held.end()) {
            refileLocked(path, found->second.identity, FileIdentity{});
        }
        held.insert_or_assign(path, row);
        refileLocked(path, FileIdentity{}, row.identity);
    }
}

void LabelIndex::setDigest(const std::string& path, const std::string& digestText) {
    Shard& shard = shardFor(path);
    std::unique_lock lock(shard.mutex);
    const auto found = shard.rows.find(path);
    if (found == shard.rows.end()) {
        shard.rows.emplace(path, makeRow(DataLabel::NONE, 0, digestText));
        return;
    }
    // New content: which version of the file it came from is not known.
    found->second = makeRow(found->second.label, found->second.sizeBytes, digestText);
}

bool LabelIndex::setIdentity(const std::string& path, const FileIdentity& identity, bool onlyIfUnknown) {
    FileIdentity before;
    {
        Shard& shard = shardFor(path);
        std::unique_lock lock(shard.mutex);
        const auto found = shard.rows.find(path);
        if (found == shard.rows.end()) return false;
        if (onlyIfUnknown && found->second.identity.known()) return true;
        before = found->second.identity;
        found->second.identity = identity;
    }
    refile(path, before, identity);
    return true;
}

void LabelIndex::clear() {
    for (std::size_t i = 0; i < kShards; ++i) {
        std::unique_lock lock(shards_[i].mutex);
        shards_[i].rows.clear();
    }
    std::lock_guard lock(byFileMutex_);
    byFile_.clear();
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
