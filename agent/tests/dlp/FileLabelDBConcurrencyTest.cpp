// The file-label store's readers racing its writer, and closes racing the operations that only
// borrow a connection; built and run under ThreadSanitizer too.

#include "dlp/FileLabelDB.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "paths/ZephPaths.h"
#include "platform/io/MakeFolder.h"

namespace {

constexpr int kReaders = 8;
constexpr int kPaths = 16;
constexpr int kWrites = 400;
constexpr int kReadsPerReader = 400;

// Every write of a path carries its version in both the digest and the size, so a torn row shows.
FileRecord version(int pathIndex, int number) {
    FileRecord r;
    r.file_path = "/Users/alice/file" + std::to_string(pathIndex);
    r.hashes.sha256 = "v" + std::to_string(number);
    r.file_size_bytes = number;
    r.label = static_cast<DataLabel>(number % 4);
    r.detected_content = {"item" + std::to_string(number)};
    return r;
}

class FileLabelDBConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(platform::makeFolder(zeph::paths::resolve(zeph::paths::kFileLabelDbDir), 0755, error)) << error;
        ASSERT_TRUE(store.setDBPath(zeph::paths::resolve(zeph::paths::kFileLabelDb)));
        ASSERT_TRUE(store.open());
    }

    zeph::testing::TempRoot root;
    FileLabelDB store;
};

TEST_F(FileLabelDBConcurrencyTest, ReadersOnEightThreadsSeeWholeCurrentRowsWhileUpsertsRun) {
    std::atomic<int> tornRows{0};
    std::atomic<int> staleRows{0};
    std::atomic<int> failedWrites{0};
    // The last version of each path whose write has returned: no later read may show an older one.
    std::array<std::atomic<int>, kPaths> written{};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int n = 1; n <= kWrites; ++n) {
            if (!store.addOrUpdateFile(version(n % kPaths, n))) ++failedWrites;
            written[n % kPaths].store(n);
        }
    });
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReadsPerReader; ++i) {
                const std::string path = "/Users/alice/file" + std::to_string((t + i) % kPaths);
                const int floor = written[(t + i) % kPaths].load();
                const bool exists = store.fileExists(path);
                const FileRecord r = store.getFileRecord(path);
                // Rows are never removed here: a path seen once is found from then on.
                if (r.file_path.empty()) {
                    if (exists) ++tornRows;
                    if (floor > 0) ++staleRows;
                    continue;
                }
                const int number = std::stoi(r.hashes.sha256.substr(1));
                if (number < floor) ++staleRows;
                const FileRecord written = version((t + i) % kPaths, number);
                if (r.file_path != path || r.file_size_bytes != number || r.detected_content != written.detected_content ||
                    r.label != written.label) {
                    ++tornRows;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failedWrites.load(), 0);
    EXPECT_EQ(tornRows.load(), 0);
    EXPECT_EQ(staleRows.load(), 0);
    EXPECT_EQ(store.getTotalFiles(), kPaths);
}

TEST_F(FileLabelDBConcurrencyTest, ClosingNeverPullsTheConnectionFromUnderAnOperation) {
    ASSERT_TRUE(store.addOrUpdateFile(version(0, 1)));
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        for (int i = 0; i < 200; ++i) {
            store.close();
            store.open();
        }
        done = true;
    });
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&] {
            // Bounded: the toggler ends after its 200 rounds.
            while (!done) {
                store.getTotalFiles();
                store.searchByPath("alice");
                store.addPathForHash("/Users/alice/other", "x");
                store.deleteFile("/Users/alice/other");
                store.checkIntegrity();
            }
        });
    }
    toggler.join();
    for (std::thread& user : users) user.join();
    EXPECT_TRUE(store.fileExists("/Users/alice/file0"));
}

TEST_F(FileLabelDBConcurrencyTest, PointReadsRaceClosesAndReopensWithoutTornOrStaleAnswers) {
    const FileRecord row = version(0, 5);
    ASSERT_TRUE(store.addOrUpdateFile(row));
    std::atomic<bool> done{false};
    std::atomic<int> wrongAnswers{0};
    std::thread toggler([&] {
        for (int i = 0; i < 200; ++i) {
            store.close();
            store.open();
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            // Bounded: the toggler ends after its 200 rounds. A closed store answers "nothing".
            while (!done) {
                const FileRecord byPath = store.getFileRecord(row.file_path);
                const FileRecord byHash = store.getFileRecordByHash(row.hashes.sha256);
                store.fileExists(row.file_path);
                store.fileExistsByHash(row.hashes.sha256);
                for (const FileRecord* r : {&byPath, &byHash}) {
                    if (!r->file_path.empty() && (r->file_path != row.file_path || r->file_size_bytes != 5)) ++wrongAnswers;
                }
            }
        });
    }
    toggler.join();
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_TRUE(store.fileExists(row.file_path));
    EXPECT_EQ(store.getFileRecordByHash(row.hashes.sha256).file_path, row.file_path);
}

}  // namespace
