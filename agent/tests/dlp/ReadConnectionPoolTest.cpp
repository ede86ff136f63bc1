// The pool of read-only connections behind the label store's point reads, on a real SQLite file.

#include "dlp/ReadConnectionPool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "TempRoot.h"

namespace {

constexpr const char* kCount = "SELECT COUNT(*) FROM t";
constexpr const char* kBroken = "SELECT nothing FROM nowhere";

class ReadConnectionPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    static int countThrough(const dlp::ReadConnectionPool::Lease& lease) {
        sqlite3_stmt* statement = lease.statement(0);
        if (statement == nullptr || sqlite3_step(statement) != SQLITE_ROW) return -1;
        return sqlite3_column_int(statement, 0);
    }

    zeph::testing::TempRoot root;
    const std::string file = root.path() + "/pool.db";
};

TEST_F(ReadConnectionPoolTest, EachConnectionIsLentToOneHolderAtATime) {
    dlp::ReadConnectionPool pool({kCount, kBroken}, 2);
    pool.reset(file);
    auto first = pool.acquire();
    auto second = pool.acquire();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.statement(0), second.statement(0));
    EXPECT_FALSE(pool.acquire());  // both slots lent

    EXPECT_EQ(countThrough(first), 2);
    EXPECT_EQ(first.statement(1), nullptr);  // could not be prepared: the lease still holds
    EXPECT_EQ(first.statement(2), nullptr);  // no such statement
    sqlite3_stmt* reused = first.statement(0);
    { auto ended = std::move(first); }
    auto again = pool.acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(again.statement(0), reused);  // the same connection, its statement reset for the next holder
    EXPECT_EQ(countThrough(again), 2);
}

TEST_F(ReadConnectionPoolTest, LendsNothingWithoutAFileItCanOpenUntilResetToOne) {
    dlp::ReadConnectionPool pool({kCount}, 2);
    EXPECT_FALSE(pool.acquire());  // no path yet

    pool.reset(root.path() + "/missing.db");  // read-only: never created
    EXPECT_FALSE(pool.acquire());
    EXPECT_FALSE(pool.acquire());

    pool.reset(file);
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    EXPECT_EQ(countThrough(lease), 2);
}

}  // namespace
