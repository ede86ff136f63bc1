// A label the scanner commits decides the next open of that file, and a file's label follows it to
// its new names (renames, hard links, an open under a name the store has not seen): the router's DLP steps on the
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
              [this](const std::string& path, const dlp::FileIdentity& file) { return store.followSameFile(path, file); },
              [this](const std::string& path, const dlp::FileIdentity& file) { store.noteFileSeen(path, file); },
          }) {
        dlpAction = ACTION_BLOCK;
        store.setDBPath(folder + "/labels.db");
        store.open();
        store.setCommitListener([this](const std::string& path, DataLabel label, const dlp::FileIdentity& file) {
            cache_.storeCommitted(path, label, file);
        });
    }

    bool getFileInfo(const std::string& path, const dlp::FileIdentity& file, FileMeta& meta, std::string& text) override {
        return cache_.getFileInfo(path, file, meta, text);
    }
    bool updateFileInfo(const std::string& path, FileMeta& meta, std::string& text) override {
        return cache_.updateFileInfo(path, meta, text);
    }
    bool labelStoreHasFile(const std::string& path) override { return store.committedLabel(path).has_value(); }
    DataLabel labelStoreLabel(const std::string& path) override {
        return store.committedLabel(path).value_or(DataLabel::NONE);
    }
    bool labelStoreRowIsCurrent(const std::string& path, const dlp::FileIdentity& file) override {
        const auto row = store.committedRow(path);
        return row && row->identity.sameVersion(file);
    }
    bool labelStoreFollowFile(const std::string& from, const std::string& to) override {
        return store.followFile(from, to);
    }
    bool labelStoreSwapFiles(const std::string& first, const std::string& second) override {
        return store.swapFiles(first, second);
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

// --- labels follow the file ------------------------------------------------------------------

constexpr dlp::FileIdentity kStatement{7, 4242, 4096, 1'700'000'000'000'000'000};
constexpr const char* kEditor = "/Applications/Editor.app/Contents/MacOS/Editor";

FileBuilder statementFile(const std::string& path, const dlp::FileIdentity& file = kStatement) {
    return FileBuilder(path)
        .size(file.sizeBytes)
        .inode(file.inode)
        .device(static_cast<std::int32_t>(file.device))
        .modified(file.modifiedNanos);
}

class LabelsFollowTheFile : public LabelCommitVisibility {
protected:
    void SetUp() override {
        // The scanner classified the statement and saw which file it was.
        ASSERT_TRUE(services.store.addOrUpdateFile(row(DataLabel::FINANCIAL, 1), kStatement));
    }
    es_auth_result_t route(const MessageStorage& storage) { return auth_event_handler(&storage.message(), services); }
    es_auth_result_t openAs(const std::string& path, const dlp::FileIdentity& file = kStatement) {
        return route(EsMessageBuilder::open(statementFile(path, file))
                         .flags(macos::kFRead)
                         .process(ProcessBuilder(kEditor).signingId("com.example.editor"))
                         .build());
    }
    std::vector<std::string> scannedPaths() const {
        std::vector<std::string> paths;
        for (const auto& [path, type] : services.scans) paths.push_back(path);
        return paths;
    }
};

// Each new name is denied at its first open, before any scan ran; the scan that stores its row is
// still queued.
TEST_F(LabelsFollowTheFile, RenamedMovedAndHardLinkedNamesAreDeniedAtTheirFirstOpen) {
    struct Case {
        const char* what;
        MessageStorage event;
        std::string newName;
    };
    Case cases[] = {
        {"rename", EsMessageBuilder::renameToNewPath(statementFile(kFile), "/Users/alice/Documents", "renamed.txt").build(),
         "/Users/alice/Documents/renamed.txt"},
        {"move", EsMessageBuilder::renameToNewPath(statementFile(kFile), "/Users/alice/Desktop", "statement.txt").build(),
         "/Users/alice/Desktop/statement.txt"},
        {"hard link", EsMessageBuilder::link(statementFile(kFile), "/Users/alice/Public", "linked.txt").build(),
         "/Users/alice/Public/linked.txt"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        services.delayed.clear();
        EXPECT_EQ(route(c.event), ES_AUTH_RESULT_ALLOW);
        EXPECT_EQ(openAs(c.newName), ES_AUTH_RESULT_DENY);
        EXPECT_EQ(services.scanRequests.load(), 0);
        ASSERT_EQ(services.delayed.size(), 1u);  // the scan that stores the new name's row
        services.runDelayed();
        EXPECT_EQ(scannedPaths().back(), c.newName);
        EXPECT_EQ(services.scans.back().second, SCAN_CHANGED);
    }
}

// No event told of the new name: the open's stat names a file the store knows under another.
TEST_F(LabelsFollowTheFile, AnUnknownNameOfAKnownFileIsDecidedOnThatFilesLabel) {
    const std::string otherName = "/Users/alice/Documents/other name.txt";
    EXPECT_EQ(openAs(otherName), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(services.scanRequests.load(), 1);  // the scan stores the row
    EXPECT_EQ(services.store.committedLabel(otherName), DataLabel::FINANCIAL);

    // Another file (another inode, or the same inode on another device) is not.
    dlp::FileIdentity otherInode = kStatement;
    otherInode.inode += 1;
    EXPECT_EQ(openAs("/Users/alice/Documents/copy.txt", otherInode), ES_AUTH_RESULT_ALLOW);
    dlp::FileIdentity otherDevice = kStatement;
    otherDevice.device += 1;
    EXPECT_EQ(openAs("/Users/alice/Documents/elsewhere.txt", otherDevice), ES_AUTH_RESULT_ALLOW);
}

// A row loaded from the store does not name its file; the first open of its path does, and from
// then on the file's other names are decided on it.
TEST_F(LabelsFollowTheFile, AnOpenTellsARowLoadedFromTheStoreWhichFileItIs) {
    // Written by an earlier run: the store is opened again and the access cache never heard of it.
    const std::string earlier = "/Users/alice/Documents/earlier.txt";
    const dlp::FileIdentity earlierFile{7, 9191, 4096, 1'600'000'000'000'000'000};
    {
        FileLabelDB previousRun;
        ASSERT_TRUE(previousRun.setDBPath(folder.path() + "/labels.db") && previousRun.open());
        FileRecord record = row(DataLabel::FINANCIAL, 4);
        record.file_path = earlier;
        ASSERT_TRUE(previousRun.addOrUpdateFile(record));
    }
    services.store.close();
    ASSERT_TRUE(services.store.open());
    ASSERT_FALSE(services.store.committedRow(earlier)->identity.known());

    EXPECT_EQ(openAs(earlier, earlierFile), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(openAs("/Users/alice/Documents/second name.txt", earlierFile), ES_AUTH_RESULT_DENY);
    dlp::FileIdentity later = earlierFile;
    later.modifiedNanos += 5;
    EXPECT_EQ(openAs("/Users/alice/Documents/third name.txt", later), ES_AUTH_RESULT_DENY);
    EXPECT_TRUE(services.store.committedRow(earlier)->identity.sameVersion(earlierFile));
}

// A close after a write queues a scan only when the file is not the version its row was taken from.
TEST_F(LabelsFollowTheFile, CloseAfterWriteOfAKnownFileQueuesAScanWhenTheFileChanged) {
    dlp::FileIdentity grown = kStatement;
    grown.sizeBytes += 10;
    dlp::FileIdentity touched = kStatement;
    touched.modifiedNanos += 1;
    dlp::FileIdentity replaced = kStatement;
    replaced.inode += 1;
    const struct {
        const char* what;
        dlp::FileIdentity file;
        bool scanned;
    } cases[] = {
        {"same version", kStatement, false},
        {"other size", grown, true},
        {"other modification time", touched, true},
        {"other inode", replaced, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        services.scans.clear();
        services.background.clear();
        route(EsMessageBuilder::close(statementFile(kFile, c.file), true).build());
        services.runBackground();
        EXPECT_EQ(scannedPaths(), c.scanned ? std::vector<std::string>{kFile} : std::vector<std::string>{});
    }
}

// A row loaded from the store says nothing of which file it came from: a write is always checked.
TEST_F(LabelsFollowTheFile, CloseAfterWriteOfARowWithoutAFileQueuesAScan) {
    ASSERT_TRUE(services.store.addOrUpdateFile(row(DataLabel::NONE, 2)));
    route(EsMessageBuilder::close(statementFile(kFile), true).build());
    services.runBackground();
    EXPECT_EQ(scannedPaths(), std::vector<std::string>{kFile});
}

// Another file renamed over a known name takes its own row until the scans of both names (the two
// may have swapped places) say what each holds.
TEST_F(LabelsFollowTheFile, AnotherFileRenamedOverAKnownNameTakesItsOwnRowAndBothNamesAreScanned) {
    const std::string draft = "/Users/alice/Documents/draft.txt";
    FileRecord draftRow = row(DataLabel::NONE, 3);
    draftRow.file_path = draft;
    dlp::FileIdentity draftFile = kStatement;
    draftFile.inode = 5151;
    ASSERT_TRUE(services.store.addOrUpdateFile(draftRow, draftFile));

    EXPECT_EQ(route(EsMessageBuilder::renameToExisting(statementFile(draft, draftFile), statementFile(kFile)).build()),
              ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(openAs(kFile, draftFile), ES_AUTH_RESULT_ALLOW);  // NONE: the draft's row
    ASSERT_EQ(services.delayed.size(), 2u);
    services.runDelayed();
    EXPECT_EQ(scannedPaths(), (std::vector<std::string>{kFile, draft}));
}

}  // namespace
