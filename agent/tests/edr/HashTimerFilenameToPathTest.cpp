/*
 * Exercises a cache that files paths under a key and drops keys by age, with a hand-set clock in
 * place of real time. Inserts answer whether anything new was stored, lookups return a key's paths
 * joined by a bar, and in the expiry tests old keys go when cleanMap runs after the clock has
 * moved.
 */
#include "edr/HashTimerFilenameToPath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct FakeClock {
    std::atomic<std::int64_t> now{1'700'000'000};
    // The returned closure holds this object's address, so the clock has to outlive the cache; the
    // tests declare it first for that reason.
    HashTimerFilenameToPath::Clock clock() {
        return [this] { return now.load(); };
    }
};

TEST(HashTimerFilenameToPath, InsertAndQuery) {
    FakeClock time;
    HashTimerFilenameToPath cache(time.clock());
    EXPECT_TRUE(cache.insertItem(L"a", L"/x"));
    EXPECT_FALSE(cache.insertItem(L"a", L"/x"));
    EXPECT_TRUE(cache.insertItem(L"a", L"/y"));
    EXPECT_EQ(cache.getAllValuesFromThisKey(L"a"), L"/x|/y");
    EXPECT_EQ(cache.getAllValuesFromThisKey(L"unknown"), L"");
    // An empty key is refused, while an empty path is a real value: its place shows as nothing
    // before the bar.
    EXPECT_FALSE(cache.insertItem(L"", L"/z"));
    EXPECT_EQ(cache.getAllValuesFromThisKey(L""), L"");
    EXPECT_TRUE(cache.insertItem(L"e", L""));
    EXPECT_TRUE(cache.insertItem(L"e", L"/after-empty"));
    EXPECT_EQ(cache.getAllValuesFromThisKey(L"e"), L"|/after-empty");
}

TEST(HashTimerFilenameToPath, ExpiryCountsFromFirstInsertion) {
    struct Row {
        std::int64_t age;
        bool kept;
    };
    // The limit is inclusive: age 120 stays, 121 goes.
    for (const Row& row : {Row{119, true}, Row{120, true}, Row{121, false}, Row{10'000, false}}) {
        FakeClock time;
        HashTimerFilenameToPath cache(time.clock());
        cache.insertItem(L"k", L"/first");
        // For age 121 the second path enters at 120 and is only 1 old at the clean, yet it goes
        // with its key.
        time.now += row.age - 1;
        cache.insertItem(L"k", L"/appended-later");  // does not renew the key
        time.now += 1;
        cache.cleanMap();
        EXPECT_EQ(cache.getAllValuesFromThisKey(L"k"), row.kept ? L"/first|/appended-later" : L"") << row.age;
        // An expired key comes back fresh when entered again.
        EXPECT_EQ(cache.insertItem(L"k", L"/first"), !row.kept);
    }
}

TEST(HashTimerFilenameToPath, CleanStopsAtFirstLiveKey) {
    FakeClock time;
    HashTimerFilenameToPath cache(time.clock());
    cache.cleanMap();  // empty: nothing to do
    cache.insertItem(L"old", L"/1");
    time.now += 100;
    cache.insertItem(L"young", L"/2");
    // Now the older key is 121 old and the younger 21, so one clean must separate them.
    time.now += 21;
    cache.cleanMap();
    EXPECT_EQ(cache.getAllValuesFromThisKey(L"old"), L"");
    EXPECT_EQ(cache.getAllValuesFromThisKey(L"young"), L"/2");
    time.now += 100;
    cache.cleanMap();
    EXPECT_EQ(cache.getAllValuesFromThisKey(L"young"), L"");
}

TEST(HashTimerFilenameToPath, NodeListHelpers) {
    PathNode* head = HashTimerFilenameToPath::createNodeWithValue(L"/a");
    head->next = HashTimerFilenameToPath::createNodeWithValue(L"/b");
    EXPECT_EQ(*head->next->path, L"/b");
    EXPECT_EQ(head->next->next, nullptr);
    // Takes the caller's pointer by reference and nulls it after freeing the chain.
    HashTimerFilenameToPath::deleteAllNodes(head);
    EXPECT_EQ(head, nullptr);
}

TEST(HashTimerFilenameToPath, TimeOfDayText) {
    const std::string text = HashTimerFilenameToPath::getcurrentTime();
    // Stops the test on a wrong length, since the indexing below needs the characters to exist.
    ASSERT_EQ(text.size(), 8u);
    EXPECT_EQ(text[2], ':');
    EXPECT_EQ(text[5], ':');
    EXPECT_EQ(HashTimerFilenameToPath::getcurrentTimeW().size(), 8u);
}

TEST(HashTimerFilenameToPath, ConcurrentUseUnderOneMutex) {
    FakeClock time;
    HashTimerFilenameToPath cache(time.clock());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, &time, t] {
            for (int i = 0; i < 500; ++i) {
                // Threads share seven keys but not paths: thread 2 at step 53 stores /p2003 under
                // key4.
                cache.insertItem(L"key" + std::to_wstring(i % 7), L"/p" + std::to_wstring(t * 1000 + i % 50));
                cache.getAllValuesFromThisKey(L"key3");
                if (i % 100 == 0) {
                    // Four threads advance five times each, 600 in all, so keys expire while
                    // others insert.
                    time.now += 30;
                    cache.cleanMap();
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    cache.cleanMap();
    SUCCEED();
}

TEST(HashTimerFilenameToPath, SingletonIsOne) {
    EXPECT_EQ(&HashTimerFilenameToPath::getInstance(), &HashTimerFilenameToPath::getInstance());
}

}  // namespace
