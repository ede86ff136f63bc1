// A label the scanner commits decides the next open of that file: the router's DLP steps on the
// real access cache and label store, joined as the daemon joins them (the store tells the cache of
// every commit), while a writer keeps relabelling. The cache's clock never moves, so nothing here
// rests on its once-a-second refresh. Built and run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EndpointSecurity/EventRouter.h"
#include "RecordingRouterServices.h"
#include "TempRoot.h"
#include "dlp/AppFileAccessCacheManager.h"
#include "dlp/FileLabelDB.h"
#include "platform/es/EsMessageBuilder.h"

namespace {

using platform::es::EsMessageBuilder;
using platform::es::FileBuilder;
using platform::es::MessageStorage;
using platform::es::ProcessBuilder;
using router_test::RecordingRouterServices;

constexpr const char* kFile = "/Users/alice/Documents/statement.txt";

// The recorded router services with the DLP front replaced by the real parts; the engine blocks
// every labelled file it is asked about.
class RealDlpFront : public RecordingRouterServices {
public:
    explicit RealDlpFront(const std::string& folder)
        : cache_(AccessCacheServices{
              [](const std::string&) { return false; },
              [](std::int64_t, std::string&) { return true; },
              [this](const std::string& path) { return store.committedLabel(path); },
              [this](const std::string&, ScanType) { scanRequests.fetch_add(1); },
              [] { return std::uint64_t{5'000}; },  // a clock that never moves
          }) {
        dlpAction = ACTION_BLOCK;
        store.setDBPath(folder + "/labels.db");
        store.open();
        store.setCommitListener([this](const std::string& path, DataLabel label) { cache_.storeCommitted(path, label); });
    }

    bool getFileInfo(const std::string& path, std::int64_t size, FileMeta& meta, std::string& text) override {
        return cache_.getFileInfo(path, size, meta, text);
    }
    bool updateFileInfo(const std::string& path, FileMeta& meta, std::string& text) override {
        return cache_.updateFileInfo(path, meta, text);
    }
    bool labelStoreHasFile(const std::string& path) override { return store.committedLabel(path).has_value(); }
    DataLabel labelStoreLabel(const std::string& path) override {
        return store.committedLabel(path).value_or(DataLabel::NONE);
    }

    FileLabelDB store;
    std::atomic<int> scanRequests{0};

private:
    AppFileAccessCacheManager cache_;
};

FileRecord row(DataLabel label, int version) {
    FileRecord record;
    record.file_path = kFile;
    record.hashes.sha256 = std::string(63, 'a') + static_cast<char>('0' + version % 10);
    record.file_size_bytes = 4096;
    record.label = label;
    record.detected_content = {"VISA: ************1111"};
    return record;
}

class LabelCommitVisibility : public ::testing::Test {
protected:
    es_auth_result_t open() { return auth_event_handler(&opening.message(), services); }

    zeph::testing::TempRoot folder;
    RealDlpFront services{folder.path()};
    MessageStorage opening = EsMessageBuilder::open(FileBuilder(kFile).size(4096))
                                 .flags(macos::kFRead)
                                 .process(ProcessBuilder("/Applications/Editor.app/Contents/MacOS/Editor")
                                              .signingId("com.example.editor"))
                                 .build();
};

TEST_F(LabelCommitVisibility, TheNextOpenAfterEachCommitIsDecidedOnTheNewLabel) {
    EXPECT_EQ(open(), ES_AUTH_RESULT_ALLOW);  // unknown: queued, allowed
    EXPECT_EQ(services.scanRequests.load(), 1);
    ASSERT_TRUE(services.store.addOrUpdateFile(row(DataLabel::NONE, 1)));
    EXPECT_EQ(open(), ES_AUTH_RESULT_ALLOW);
    ASSERT_TRUE(services.store.addOrUpdateFile(row(DataLabel::FINANCIAL, 2)));
    EXPECT_EQ(open(), ES_AUTH_RESULT_DENY);
    ASSERT_TRUE(services.store.addOrUpdateFile(row(DataLabel::NONE, 3)));  // the card number was removed
    EXPECT_EQ(open(), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(services.scanRequests.load(), 1);
}

// The writer flips the label as fast as it can; every open made while no write was under way is
// decided on the last committed label.
TEST_F(LabelCommitVisibility, OpensRacingAWriterNeverSeeAnOlderLabelThanTheLastCommit) {
    ASSERT_TRUE(services.store.addOrUpdateFile(row(DataLabel::NONE, 0)));
    constexpr int kCommits = 300;
    std::atomic<int> started{0};    // the version being written (or last written)
    std::atomic<int> committed{0};  // the version whose write has returned; odd versions are FINANCIAL
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int version = 1; version <= kCommits; ++version) {
            started.store(version);
            services.store.addOrUpdateFile(row(version % 2 == 1 ? DataLabel::FINANCIAL : DataLabel::NONE, version));
            committed.store(version);
        }
        done.store(true);
    });
    int checked = 0;
    int stale = 0;
    while (!done.load()) {
        const int before = committed.load();
        if (started.load() != before) continue;  // a write is under way
        const es_auth_result_t answer = open();
        if (started.load() != before) continue;  // one began during the open: either answer is right
        ++checked;
        if (answer != (before % 2 == 1 ? ES_AUTH_RESULT_DENY : ES_AUTH_RESULT_ALLOW)) ++stale;
    }
    writer.join();
    EXPECT_EQ(stale, 0) << "of " << checked;
    EXPECT_EQ(open(), kCommits % 2 == 1 ? ES_AUTH_RESULT_DENY : ES_AUTH_RESULT_ALLOW);
}

}  // namespace
