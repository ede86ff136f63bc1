#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <mutex>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dlp/AppFileAccessCacheManager.h"
#include "dlp/LRUCache.h"

namespace {

// The scanner's and the store's side of a miss, scripted per path, with every call counted.
struct ScriptedScanner {
    std::vector<std::string> skipped;
    std::map<std::int64_t, std::string> sizeRefusals;  // size -> reason ("" refuses without one)
    std::map<std::string, DataLabel> stored;
    std::uint64_t now = 10'000;
    int lookups = 0;
    std::vector<std::pair<std::string, ScanType>> scans;

    AccessCacheServices services() {
        return AccessCacheServices{
            [this](const std::string& path) {
                return std::find(skipped.begin(), skipped.end(), path) != skipped.end();
            },
            [this](std::int64_t size, std::string& reason) {
                const auto refused = sizeRefusals.find(size);
                if (refused == sizeRefusals.end()) return true;
                reason = refused->second;
                return false;
            },
            [this](const std::string& path) -> std::optional<DataLabel> {
                ++lookups;
                const auto found = stored.find(path);
                if (found == stored.end()) return std::nullopt;
                return found->second;
            },
            [this](const std::string& path, ScanType type) { scans.emplace_back(path, type); },
            [this] { return now; },
            [this](const std::string&, const dlp::FileIdentity& file) -> std::optional<DataLabel> {
                if (duringSameFileLookup) std::exchange(duringSameFileLookup, {})();
                const auto found = byInode.find(file.inode);
                if (found == byInode.end()) return std::nullopt;
                return found->second;
            },
            {},
            [this](const std::string& path) {
                const auto found = storedFiles.find(path);
                return found == storedFiles.end() ? dlp::FileIdentity{} : found->second;
            },
        };
    }
    std::map<std::string, dlp::FileIdentity> storedFiles;  // the file each stored row was taken from
    std::map<std::uint64_t, DataLabel> byInode;            // rows of files known under another name
    std::function<void()> duringSameFileLookup;            // run once, inside the next such look-up
};

class AccessCache : public ::testing::Test {
protected:
    ScriptedScanner scanner;
    AppFileAccessCacheManager cache{scanner.services()};
    std::string unused;

    FileMeta ask(const std::string& path, std::int64_t size = 4096) {
        FileMeta meta;
        cache.getFileInfo(path, size, meta, unused);
        return meta;
    }
};

TEST_F(AccessCache, ExcludedPathIsStatusFourWithoutLookupOrScanThenAHit) {
    scanner.skipped.push_back("/Users/a/Library/x");
    FileMeta meta;
    meta.label = DataLabel::PII;
    cache.getFileInfo("/Users/a/Library/x", 4096, meta, unused);
    EXPECT_EQ(meta.status, FileMeta::kSystemPath);
    EXPECT_EQ(meta.label, DataLabel::PII);
    EXPECT_EQ(scanner.lookups, 0);
    EXPECT_TRUE(scanner.scans.empty());

    scanner.skipped.clear();  // a second answer from the rules would show a miss
    EXPECT_EQ(ask("/Users/a/Library/x").status, FileMeta::kSystemPath);
}

TEST_F(AccessCache, SizeRefusalsGiveTwoWithAReasonAndOneWithoutAndNoScan) {
    scanner.sizeRefusals[99'999'999] = "File size out of configured bounds: 99999999 bytes";
    scanner.sizeRefusals[7] = "";
    EXPECT_EQ(ask("/big", 99'999'999).status, FileMeta::kRefusedOrUnreadable);
    EXPECT_EQ(ask("/odd", 7).status, FileMeta::kSizeRefused);
    EXPECT_TRUE(scanner.scans.empty());
    EXPECT_EQ(scanner.lookups, 0);
}

TEST_F(AccessCache, KnownFileIsStatusZeroWithItsLabel) {
    scanner.stored["/Users/a/card.docx"] = DataLabel::FINANCIAL;
    const FileMeta meta = ask("/Users/a/card.docx");
    EXPECT_EQ(meta.status, FileMeta::kKnown);
    EXPECT_EQ(meta.label, DataLabel::FINANCIAL);
    EXPECT_TRUE(scanner.scans.empty());
}

TEST_F(AccessCache, UnknownFileIsQueuedOnceThenRefreshedAtMostOnceASecond) {
    const std::string path = "/Users/a/new.txt";
    FileMeta meta = ask(path);
    EXPECT_EQ(meta.status, FileMeta::kScanRequested);
    EXPECT_EQ(meta.lastQueried, 10'000u);
    ASSERT_EQ(scanner.scans.size(), 1u);
    EXPECT_EQ(scanner.scans[0].second, SCAN_OPENED_UNKNOWN);

    EXPECT_EQ(ask(path).status, FileMeta::kScanRequested);  // a hit: no second scan, no lookup
    EXPECT_EQ(scanner.scans.size(), 1u);
    EXPECT_EQ(scanner.lookups, 1);

    scanner.stored[path] = DataLabel::PII;
    scanner.now += 500;
    cache.updateFileInfo(path, meta, unused);
    EXPECT_EQ(scanner.lookups, 1);
    EXPECT_EQ(meta.status, FileMeta::kScanRequested);
    EXPECT_EQ(meta.lastQueried, 10'000u);

    scanner.now += 1000;  // 1500 ms after the request
    cache.updateFileInfo(path, meta, unused);
    EXPECT_EQ(scanner.lookups, 2);
    EXPECT_EQ(meta.status, FileMeta::kKnown);
    const FileMeta cached = ask(path);
    EXPECT_EQ(cached.status, FileMeta::kKnown);
    EXPECT_EQ(cached.lastQueried, 11'500u);
}

TEST_F(AccessCache, RefreshStillUnknownKeepsStatusThreeWithTheNewTime) {
    const std::string path = "/Users/a/slow.txt";
    FileMeta meta = ask(path);
    scanner.now += 1500;
    cache.updateFileInfo(path, meta, unused);
    EXPECT_EQ(ask(path).status, FileMeta::kScanRequested);
    EXPECT_EQ(ask(path).lastQueried, 11'500u);
}

TEST_F(AccessCache, ScannerResultTurnsTheEntryIntoAPlainHit) {
    FileMeta stored;
    stored.status = FileMeta::kKnown;
    stored.label = DataLabel::CODEBASE;
    cache.addFileInfo("/Users/a/main.c", stored, unused);
    const FileMeta meta = ask("/Users/a/main.c");
    EXPECT_EQ(meta.label, DataLabel::CODEBASE);
    EXPECT_EQ(scanner.lookups, 0);
}

// A path's row, or a cache entry, made for one file never decides an open that finds another
// file under the path: the other file's own row does, else it is a file not classified yet.
TEST(AccessCacheIdentity, DecisionsAreTakenOnTheFileTheOpenFound) {
    const dlp::FileIdentity letter{7, 100, 2000, 1};
    const dlp::FileIdentity letterWritten{7, 100, 2400, 2};
    const dlp::FileIdentity statement{7, 200, 3000, 1};
    const dlp::FileIdentity otherDevice{8, 100, 2000, 1};
    constexpr const char* kPath = "/Users/a/Letters/report.txt";
    const struct {
        const char* what;
        std::optional<dlp::FileIdentity> rowFile;  // the path's stored row (label NONE) and its file
        std::optional<dlp::FileIdentity> committed;  // an entry the store's commit made
        bool statementKnownElsewhere;
        dlp::FileIdentity opened;
        std::uint32_t status;
        DataLabel label;
        bool scanQueued;
    } cases[] = {
        {"the row's own file", letter, std::nullopt, true, letter, FileMeta::kKnown, DataLabel::NONE, false},
        {"the row's file written since", letter, std::nullopt, true, letterWritten, FileMeta::kKnown, DataLabel::NONE, true},
        {"a row that names no file", dlp::FileIdentity{}, std::nullopt, true, statement, FileMeta::kKnown, DataLabel::NONE, false},
        {"another file known elsewhere", letter, std::nullopt, true, statement, FileMeta::kKnown, DataLabel::FINANCIAL, true},
        {"another file known nowhere", letter, std::nullopt, false, statement, FileMeta::kScanRequested, DataLabel::NONE, true},
        {"the same inode on another device", letter, std::nullopt, false, otherDevice, FileMeta::kScanRequested, DataLabel::NONE, true},
        {"an entry committed for another file", letter, letter, true, statement, FileMeta::kKnown, DataLabel::FINANCIAL, true},
        {"an entry committed without its file", letter, dlp::FileIdentity{}, true, statement, FileMeta::kKnown, DataLabel::FINANCIAL, true},
        {"an entry committed for this file", letter, letter, true, letter, FileMeta::kKnown, DataLabel::NONE, false},
    };
    for (const auto& c : cases) {
        ScriptedScanner scanner;
        if (c.rowFile) {
            scanner.stored[kPath] = DataLabel::NONE;
            scanner.storedFiles[kPath] = *c.rowFile;
        }
        if (c.statementKnownElsewhere) scanner.byInode[statement.inode] = DataLabel::FINANCIAL;
        AppFileAccessCacheManager cache(scanner.services());
        if (c.committed) cache.storeCommitted(kPath, DataLabel::NONE, *c.committed);
        FileMeta meta;
        std::string unused;
        cache.getFileInfo(kPath, c.opened, meta, unused);
        EXPECT_EQ(meta.status, c.status) << c.what;
        EXPECT_EQ(meta.label, c.label) << c.what;
        EXPECT_EQ(!scanner.scans.empty(), c.scanQueued) << c.what;
        // The next open of the same file is a hit with the same answer and no new scan.
        const std::size_t scans = scanner.scans.size();
        FileMeta again;
        cache.getFileInfo(kPath, c.opened, again, unused);
        EXPECT_EQ(again.label, c.label) << c.what;
        EXPECT_EQ(scanner.scans.size(), scans) << c.what;
    }
}

TEST(AccessCacheIdentity, ARefreshTakesNoRowOfAnotherFile) {
    ScriptedScanner scanner;
    AppFileAccessCacheManager cache(scanner.services());
    const dlp::FileIdentity opened{7, 300, 2000, 1};
    FileMeta meta;
    std::string unused;
    cache.getFileInfo("/Users/a/x.txt", opened, meta, unused);
    ASSERT_EQ(meta.status, FileMeta::kScanRequested);
    // The scanner stored a row for the path, taken from a file that has since replaced it.
    scanner.stored["/Users/a/x.txt"] = DataLabel::FINANCIAL;
    scanner.storedFiles["/Users/a/x.txt"] = dlp::FileIdentity{7, 301, 2000, 1};
    scanner.now += 2000;
    cache.updateFileInfo("/Users/a/x.txt", meta, unused);
    EXPECT_EQ(meta.status, FileMeta::kScanRequested);
    scanner.storedFiles["/Users/a/x.txt"] = opened;
    scanner.now += 2000;
    cache.updateFileInfo("/Users/a/x.txt", meta, unused);
    EXPECT_EQ(meta.status, FileMeta::kKnown);
    EXPECT_EQ(meta.label, DataLabel::FINANCIAL);
}

// The store commits the path's row (a folder moved in over the name) while an open's miss is being
// worked out from the state before it: the commit is not hidden by the entry stored after it.
TEST(AccessCacheIdentity, ACommitDuringAMissIsNotOverwrittenByIt) {
    ScriptedScanner scanner;
    AppFileAccessCacheManager cache(scanner.services());
    const dlp::FileIdentity statement{7, 200, 3000, 1};
    constexpr const char* kPath = "/Users/a/Letters/report.txt";
    scanner.duringSameFileLookup = [&] {
        scanner.stored[kPath] = DataLabel::FINANCIAL;
        scanner.storedFiles[kPath] = statement;
        cache.storeCommitted(kPath, DataLabel::FINANCIAL, statement);
    };
    FileMeta meta;
    std::string unused;
    cache.getFileInfo(kPath, statement, meta, unused);
    EXPECT_EQ(meta.status, FileMeta::kKnown);
    EXPECT_EQ(meta.label, DataLabel::FINANCIAL);
    FileMeta again;
    cache.getFileInfo(kPath, statement, again, unused);
    EXPECT_EQ(again.status, FileMeta::kKnown);
    EXPECT_EQ(again.label, DataLabel::FINANCIAL);
    EXPECT_EQ(scanner.scans.size(), 1u);  // one scan asked for, however often the miss was worked out
}

TEST(LruCache, FullCacheEvictsTheLeastRecentlyUsedAndAReadPathSurvives) {
    LRUCache<std::string, int> cache(3);
    cache.put("a", 1);
    cache.put("b", 2);
    cache.put("c", 3);
    int value = 0;
    ASSERT_TRUE(cache.get("a", value));  // "b" is now the oldest
    cache.put("d", 4);
    EXPECT_FALSE(cache.get("b", value));
    EXPECT_TRUE(cache.get("a", value));
    EXPECT_TRUE(cache.get("c", value));
    EXPECT_TRUE(cache.get("d", value));
    EXPECT_EQ(cache.size(), 3u);
}

TEST(LruCache, PutOfAPresentKeyReplacesTheValueAndKeepsTheCount) {
    LRUCache<std::string, int> cache(2);
    cache.put("a", 1);
    cache.put("b", 2);
    cache.put("a", 5);  // also makes "a" the most recent
    EXPECT_EQ(cache.size(), 2u);
    cache.put("c", 3);
    int value = 0;
    EXPECT_FALSE(cache.get("b", value));
    ASSERT_TRUE(cache.get("a", value));
    EXPECT_EQ(value, 5);
}

TEST(LruCache, MissLeavesTheOutArgumentAlone) {
    LRUCache<std::string, int> cache(1);
    int value = 7;
    EXPECT_FALSE(cache.get("x", value));
    EXPECT_EQ(value, 7);
}

TEST(LruCache, CapacityZeroOrLessIsRefused) {
    for (const int capacity : {0, -1}) {
        try {
            LRUCache<std::string, int> cache(capacity);
            ADD_FAILURE() << capacity;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "LRUCache capacity must be > 0");
        }
    }
}

// The event router's workers read and the scanner writes at once: hits share the lock and only mark
// their entry (ThreadSanitizer watches this run).
TEST(LruCache, ConcurrentReadsAndWritesKeepEntriesWholeAndTheBound) {
    constexpr int kCapacity = 16;
    LRUCache<std::string, std::string> cache(kCapacity);
    std::vector<std::thread> threads;
    std::atomic<int> wrongValues{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2'000; ++i) {
                const std::string key = "/Users/alice/" + std::to_string((i * 7 + t) % 40);
                std::string value;
                if (cache.get(key, value) && value != "label of " + key) wrongValues.fetch_add(1);
                if (i % 3 == t % 3) cache.put(key, "label of " + key);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrongValues.load(), 0);
    EXPECT_EQ(cache.size(), static_cast<std::size_t>(kCapacity));
}

// At the daemon's size the keys are spread over shards, each with its share of the capacity: more
// paths than fit never grow it past the capacity.
TEST(AccessCacheCapacity, TheDaemonsCacheNeverHoldsMoreThanItsCapacity) {
    ScriptedScanner scanner;
    AppFileAccessCacheManager cache(scanner.services());
    std::string unused;
    FileMeta stored;
    stored.status = FileMeta::kKnown;
    for (int i = 0; i < 2 * AppFileAccessCacheManager::kCapacity; ++i) {
        cache.addFileInfo("/p/" + std::to_string(i), stored, unused);
    }
    EXPECT_EQ(cache.size(), static_cast<std::size_t>(AppFileAccessCacheManager::kCapacity));
}

// In a full sharded cache a new key replaces a key that was not read since it was stored, never
// one that was just read.
TEST(LruCache, AFullShardedCacheEvictsAnUnreadKeyAndKeepsTheReadOnes) {
    constexpr int kCapacity = 100'000;
    LRUCache<std::string, int> cache(kCapacity, 16);
    for (int i = 0; i < 2 * kCapacity; ++i) cache.put("/p/" + std::to_string(i), i);
    ASSERT_EQ(cache.size(), static_cast<std::size_t>(kCapacity));
    // The even keys still held are read now; the odd ones stay unread since they were stored.
    std::vector<int> readKeys;
    int value = 0;
    for (int i = 0; i < 2 * kCapacity; i += 2) {
        if (cache.get("/p/" + std::to_string(i), value)) readKeys.push_back(i);
    }
    ASSERT_GT(readKeys.size(), 0u);
    ASSERT_LT(readKeys.size(), static_cast<std::size_t>(kCapacity));
    for (int round = 0; round < 100; ++round) cache.put("/p/new" + std::to_string(round), -1);
    EXPECT_EQ(cache.size(), static_cast<std::size_t>(kCapacity));
    int goneRead = 0;
    for (int i : readKeys) goneRead += cache.get("/p/" + std::to_string(i), value) ? 0 : 1;
    EXPECT_EQ(goneRead, 0);
}

TEST(LruCache, ShardsShareTheCapacityAndClearMovesTheGenerationOn) {
    LRUCache<std::string, int> cache(1000, 16);
    for (int i = 0; i < 5000; ++i) cache.put(std::to_string(i), i);
    EXPECT_EQ(cache.size(), 1000u);

    int value = 0;
    LRUCache<std::string, int>::Generation before = 0;
    EXPECT_FALSE(cache.get("late", value, before));
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    cache.put("late", 1, before);  // worked out before the clear: dropped
    EXPECT_FALSE(cache.get("late", value));
    LRUCache<std::string, int>::Generation now = 0;
    cache.get("late", value, now);
    cache.put("late", 2, now);
    ASSERT_TRUE(cache.get("late", value));
    EXPECT_EQ(value, 2);
}

// An entry is made by whichever thread stores it, and freeing it can wait on that thread's
// allocator arena; under the shard's lock every reader would wait with it. This value reads the
// cache when it is destroyed: freed under the lock, that read would wait for the lock forever.
struct ReadsTheCacheWhenFreed {
    LRUCache<std::string, ReadsTheCacheWhenFreed>* cache = nullptr;
    ~ReadsTheCacheWhenFreed() {
        if (cache != nullptr) cache->size();
    }
};

TEST(LruCache, EntriesAreFreedOnlyAfterTheirShardsLockIsLetGo) {
    using Cache = LRUCache<std::string, ReadsTheCacheWhenFreed>;
    struct Case {
        const char* name;
        std::function<void(Cache&, const ReadsTheCacheWhenFreed&)> act;
    };
    const std::vector<Case> cases = {
        {"a new key replaces the stored one", [](Cache& c, const auto& v) { c.put("b", v); }},
        {"the stored key is stored again", [](Cache& c, const auto& v) { c.put("a", v); }},
        {"a clear", [](Cache& c, const auto&) { c.clear(); }},
        {"an answer offered after a clear",
         [](Cache& c, const auto& v) {
             Cache::Generation before = 0;
             ReadsTheCacheWhenFreed unused;
             c.get("x", unused, before);
             c.clear();
             c.put("x", v, before);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = std::make_shared<Cache>(1);
        const ReadsTheCacheWhenFreed probe{cache.get()};
        cache->put("a", probe);
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        std::thread acting([&c, cache, probe, &done] {
            c.act(*cache, probe);
            done.set_value();
        });
        // Ready at once unless an entry was freed under its lock; then the thread never returns.
        if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // The acting thread holds the lock for good, and this thread's copies read the cache too.
            ADD_FAILURE() << "an entry was freed while its shard's lock was held";
            std::fflush(stdout);
            std::_Exit(1);
        }
        acting.join();
    }
}

// A value whose storing over an older one stops until the test lets it go: it holds its shard's
// lock exclusively for as long as the test wants.
struct HeldWhileStored {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
    };
    int n = 0;
    Gate* gate = nullptr;
    HeldWhileStored(int value, Gate* held) : n(value), gate(held) {}
    HeldWhileStored(const HeldWhileStored&) = default;
    HeldWhileStored& operator=(const HeldWhileStored& other) {
        n = other.n;
        if (other.gate != nullptr) {
            std::unique_lock lock(other.gate->mutex);
            other.gate->entered = true;
            other.gate->changed.notify_all();
            other.gate->changed.wait(lock, [&] { return other.gate->released; });
        }
        return *this;
    }
};

TEST(LruCache, TheCallsThatMustNotWaitTreatABusyShardAsAMissAndKeepNothing) {
    using Cache = LRUCache<std::string, HeldWhileStored>;
    Cache cache(2);  // one shard
    cache.put("k", HeldWhileStored(1, nullptr));
    HeldWhileStored::Gate gate;
    std::thread writer([&] { cache.put("k", HeldWhileStored(2, &gate)); });
    {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.entered; });
    }
    // The writer now holds the shard. Both calls return at once, or the test would never end.
    std::promise<std::pair<bool, int>> answered;
    std::future<std::pair<bool, int>> answer = answered.get_future();
    std::thread asking([&] {
        HeldWhileStored seen(0, nullptr);
        Cache::Generation generation = 0;
        const bool hit = cache.getWithoutWaiting("k", seen, generation);
        cache.putWithoutWaiting("other", HeldWhileStored(3, nullptr), generation);
        answered.set_value({hit, seen.n});
    });
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "a call that must not wait waited for a busy shard";
        std::fflush(stdout);
        std::_Exit(1);
    }
    EXPECT_EQ(answer.get(), std::make_pair(false, 0));
    {
        std::lock_guard lock(gate.mutex);
        gate.released = true;
    }
    gate.changed.notify_all();
    writer.join();
    asking.join();

    HeldWhileStored seen(0, nullptr);
    Cache::Generation generation = 0;
    ASSERT_TRUE(cache.getWithoutWaiting("k", seen, generation));
    EXPECT_EQ(seen.n, 2);
    EXPECT_FALSE(cache.get("other", seen));  // offered while the shard was busy: not kept
    cache.putWithoutWaiting("other", HeldWhileStored(4, nullptr), generation);
    ASSERT_TRUE(cache.get("other", seen));
    EXPECT_EQ(seen.n, 4);
}

}  // namespace
