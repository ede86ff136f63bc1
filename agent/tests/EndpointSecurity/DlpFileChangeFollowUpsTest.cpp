// DLP follow-ups of file changes on recorded services with the real label store (a SQLite file
// under a temporary root); the delayed rename scan runs on a real queue driven by a fake clock.
#include "EndpointSecurity/DlpFileChangeFollowUps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <future>
#include <tuple>
#include <regex>
#include <string>
#include <vector>

#include "EndpointSecurity/EventRouter.h"
#include "LogLines.h"
#include "RecordingRouterServices.h"
#include "TempRoot.h"
#include "dlp/FileLabelDB.h"
#include "log.h"
#include "platform/clock/FakeClock.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/es/EsMessageBuilder.h"

namespace {

using namespace std::chrono_literals;
using platform::es::EsMessageBuilder;
using platform::es::FileBuilder;
using platform::es::ProcessBuilder;
using router_test::RecordingRouterServices;
using zeph::testing::LogLines;

constexpr const char* kKnown = "/Users/a/Documents/known.docx";
constexpr const char* kTemp = "/private/var/folders/ab/T/TemporaryItems/x1";

std::vector<std::string> withoutLineNumbers(std::vector<std::string> lines) {
    static const std::regex located(R"(\[auth_event_handler:\d+\])");
    for (std::string& line : lines) line = std::regex_replace(line, located, "[auth_event_handler:N]");
    return lines;
}

class DlpFollowUps : public ::testing::Test {
protected:
    DlpFollowUps() {
        {
            std::lock_guard lock(g_inodeMapMutex);
            g_inodeToPathMap.clear();
        }
        EXPECT_TRUE(store.setDBPath(root.path() + "/labels.db"));
        EXPECT_TRUE(store.open());
        FileRecord record;
        record.file_path = kKnown;
        record.hashes.sha256 = std::string(64, 'a');
        record.label = DataLabel::FINANCIAL;
        EXPECT_TRUE(store.addOrUpdateFile(record));
        services.labelStore = [this](const std::string& path) { return store.fileExists(path); };
    }
    es_auth_result_t route(const EsMessageBuilder& builder) {
        const auto storage = builder.build();
        return auth_event_handler(&storage.message(), services);
    }
    // The rename's standard-output trace lines.
    std::string routeCapturingStdout(const EsMessageBuilder& builder) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(route(builder), ES_AUTH_RESULT_ALLOW);
        return ::testing::internal::GetCapturedStdout();
    }
    static EsMessageBuilder close(const std::string& path, std::uint64_t inode, bool modified) {
        return EsMessageBuilder::close(FileBuilder(path).inode(inode).size(300), modified);
    }
    static EsMessageBuilder notifyRename(const std::string& from, std::uint64_t inode, const std::string& dir,
                                         const std::string& name) {
        auto builder = EsMessageBuilder::renameToNewPath(FileBuilder(from).inode(inode), dir, name);
        builder.asNotification();
        return builder;
    }
    std::size_t mapSize() {
        std::lock_guard lock(g_inodeMapMutex);
        return g_inodeToPathMap.size();
    }

    zeph::testing::TempRoot root;
    FileLabelDB store;
    RecordingRouterServices services;
    LogLines main{LOGGER};
    LogLines dlp{LOGGER_DLP};
};

TEST_F(DlpFollowUps, ARenameToANewNameIsScannedFiftyMillisecondsLaterOnTheQueue) {
    const std::string out = routeCapturingStdout(EsMessageBuilder::renameToNewPath(FileBuilder(kKnown).size(300),
                                                                                    "/Users/a/Documents", "new.docx"));
    EXPECT_EQ(out, "rename1 /Users/a/Documents/new.docx300\nrename2 /Users/a/Documents/new.docx300\n");
    EXPECT_TRUE(dlp.has("[info] DLP: File not in DB, queueing scan for [/Users/a/Documents/new.docx]"));
    ASSERT_EQ(services.delayed.size(), 1u);
    EXPECT_EQ(services.delayed[0].first, 50ms);
    EXPECT_TRUE(services.scans.empty());

    // The delayed task on a real queue: nothing before 50 ms, the scan request at 50 ms.
    platform::FakeClock clock;
    platform::ConcurrentQueue queue("test.rename.scan", {.workers = 1, .maxBacklog = 8}, clock);
    std::promise<void> ran;
    auto task = std::move(services.delayed[0].second);
    ASSERT_TRUE(queue.after(services.delayed[0].first, [&] {
        task();
        ran.set_value();
    }));
    ASSERT_TRUE(clock.waitForSleepers(1, 5000ms));
    clock.advance(49ms);
    auto done = ran.get_future();
    EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);
    clock.advance(1ms);
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(services.scans, (std::vector<std::pair<std::string, ScanType>>{{"/Users/a/Documents/new.docx", SCAN_CHANGED}}));
}

// A rename over an existing name may have swapped the two (a swapping rename): each name takes the
// other's row at once and both are classified again.
TEST_F(DlpFollowUps, ARenameOverAnotherNameSwapsTheirRowsAndScansBoth) {
    const std::string draft = "/Users/a/Documents/draft.docx";
    const std::string out = routeCapturingStdout(EsMessageBuilder::renameToExisting(FileBuilder(draft).size(300), kKnown));
    EXPECT_EQ(out, std::string("rename1 ") + kKnown + "300\n");
    EXPECT_EQ(services.swaps, (std::vector<std::pair<std::string, std::string>>{{draft, kKnown}}));
    EXPECT_TRUE(services.follows.empty());
    ASSERT_EQ(services.delayed.size(), 2u);
    services.runDelayed();
    EXPECT_EQ(services.scans,
              (std::vector<std::pair<std::string, ScanType>>{{kKnown, SCAN_CHANGED}, {draft, SCAN_CHANGED}}));
}

// The rows under a renamed folder follow it off the delivery queue, in the order the renames were
// answered; a folder renamed over another also has what both now hold classified again.
TEST_F(DlpFollowUps, RowsUnderARenamedFolderFollowItInTheOrderOfTheRenames) {
    std::vector<std::tuple<std::string, std::string, bool>> moves;
    services.moveFolder = [&](const std::string& from, const std::string& to, bool swap) {
        moves.emplace_back(from, to, swap);
        return std::vector<std::string>{to + "/x.txt"};
    };
    const auto folder = [](const std::string& path) { return FileBuilder(path).mode(0040755); };
    route(EsMessageBuilder::renameToNewPath(folder("/Users/a/Letters"), "/Users/a", "Letters old"));
    route(EsMessageBuilder::renameToNewPath(folder("/Users/a/Statements"), "/Users/a", "Letters"));
    route(EsMessageBuilder::renameToExisting(folder("/Users/a/B"), folder("/Users/a/A")));
    // Whichever task runs first applies every move waiting, in the order of the renames.
    ASSERT_GE(services.delayed.size(), 3u);
    services.runDelayed();
    EXPECT_EQ(moves, (std::vector<std::tuple<std::string, std::string, bool>>{
                         {"/Users/a/Letters", "/Users/a/Letters old", false},
                         {"/Users/a/Statements", "/Users/a/Letters", false},
                         {"/Users/a/B", "/Users/a/A", true}}));
    EXPECT_NE(std::find(services.scans.begin(), services.scans.end(), std::make_pair(std::string("/Users/a/A/x.txt"), SCAN_CHANGED)),
              services.scans.end());
    EXPECT_EQ(std::find(services.scans.begin(), services.scans.end(),
                        std::make_pair(std::string("/Users/a/Letters old/x.txt"), SCAN_CHANGED)),
              services.scans.end());
}

TEST_F(DlpFollowUps, ADestinationOfAtMost1024BytesIsConsidered) {
    const std::string dir = "/Users/a/";
    const std::string exact(1024 - dir.size(), 'n');
    EXPECT_EQ(routeCapturingStdout(EsMessageBuilder::renameToNewPath("/Users/a/x", dir, exact)).rfind("rename1 ", 0), 0u);
    EXPECT_TRUE(services.called("shouldProcessFile"));

    services.calls.clear();
    EXPECT_EQ(routeCapturingStdout(EsMessageBuilder::renameToNewPath("/Users/a/x", dir, exact + "n")), "");
    EXPECT_FALSE(services.called("shouldProcessFile"));
    EXPECT_EQ(withoutLineNumbers(main.lines()),
              std::vector<std::string>{"[error] ERROR: Destination path too long [auth_event_handler:N]"});
    EXPECT_EQ(services.delayed.size(), 1u);  // the 1024-byte one only
}

TEST_F(DlpFollowUps, ARenamedFolderPassingTheFilterIsHandedToTheScannerWhichTakesRegularFilesOnly) {
    // The router cannot tell a folder from a file; the scanner refuses it (its own tests).
    routeCapturingStdout(EsMessageBuilder::renameToNewPath("/Users/a/old", "/Users/a", "Folder"));
    ASSERT_EQ(services.delayed.size(), 1u);
    services.runDelayed();
    EXPECT_EQ(services.scans.size(), 1u);
}

TEST_F(DlpFollowUps, ARenameMissingRecordsLogsAndStaysAllowed) {
    auto noSource = EsMessageBuilder::renameToNewPath("/Users/a/x", "/Users/a", "y");
    auto storage = noSource.build();
    storage.message().event.rename.source = nullptr;
    EXPECT_EQ(auth_event_handler(&storage.message(), services), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(withoutLineNumbers(main.lines()),
              std::vector<std::string>{"[error] ERROR: null rename source in rename event [auth_event_handler:N]"});
}

TEST_F(DlpFollowUps, ModifiedClosesOfBackupNamesAreIgnored) {
    for (const char* path : {"/Users/a/report.docx~", "/Users/a/draft.tmp.docx", "/Users/a/.oldnotes/x.txt"}) {
        EXPECT_EQ(route(close(path, 7, true)), ES_AUTH_RESULT_ALLOW);
    }
    EXPECT_FALSE(services.called("shouldProcessFile"));
    EXPECT_TRUE(services.background.empty());
}

TEST_F(DlpFollowUps, AModifiedCloseOfAnUnknownFileIsScannedAndOfAKnownFileIsNot) {
    route(close("/Users/a/new.txt", 7, true));
    route(close(kKnown, 8, true));
    EXPECT_EQ(services.background.size(), 1u);
    services.runBackground();
    EXPECT_EQ(services.scans, (std::vector<std::pair<std::string, ScanType>>{{"/Users/a/new.txt", SCAN_CHANGED}}));
    EXPECT_EQ(dlp.count("DLP: File closed after write ["), 2u);
    EXPECT_TRUE(dlp.has("[info] DLP: File not in DB, queueing scan for [/Users/a/new.txt]"));
}

TEST_F(DlpFollowUps, ARenameOutOfATemporaryPlaceIsAttributedToTheFinalPathAtClose) {
    route(notifyRename(kTemp, 77, "/Users/a/Documents", "report.docx"));
    route(notifyRename(kTemp, 78, "/Users/a/Library/Caches", "report.docx"));
    route(notifyRename("/Users/a/x", 79, "/Users/a/Documents", "y.docx"));  // not from a temporary place
    route(notifyRename(kTemp, 80, "/Users/a/Documents", "y.docx.bak"));
    EXPECT_EQ(mapSize(), 1u);

    route(close(kTemp, 77, true));
    services.runBackground();
    EXPECT_EQ(services.scans,
              (std::vector<std::pair<std::string, ScanType>>{{"/Users/a/Documents/report.docx", SCAN_CHANGED}}));
    EXPECT_EQ(mapSize(), 0u);
}

TEST_F(DlpFollowUps, AnUnmodifiedCloseConsumesTheEntryAndQueuesNothing) {
    route(notifyRename(kTemp, 77, "/Users/a/Documents", "report.docx"));
    route(close(kTemp, 77, false));
    EXPECT_EQ(mapSize(), 0u);
    EXPECT_TRUE(services.background.empty());
}

TEST_F(DlpFollowUps, TrackingRunsWhileDlpIsOffAndACloseWhileOffKeepsTheEntry) {
    services.dlpActive = false;
    route(notifyRename(kTemp, 77, "/Users/a/Documents", "report.docx"));
    route(close(kTemp, 77, true));
    EXPECT_EQ(mapSize(), 1u);
    EXPECT_TRUE(services.background.empty());
}

TEST_F(DlpFollowUps, TheSameInodeOnTwoVolumesMeets) {
    route(notifyRename(kTemp, 77, "/Users/a/Documents", "report.docx"));
    auto other = close("/Volumes/Stick/x.txt", 77, true).build();
    other.message().event.close.target->stat.st_dev = 9;
    auth_event_handler(&other.message(), services);
    services.runBackground();
    EXPECT_EQ(services.scans,
              (std::vector<std::pair<std::string, ScanType>>{{"/Users/a/Documents/report.docx", SCAN_CHANGED}}));
}

TEST_F(DlpFollowUps, TheInodeMapKeepsAtMostAThousandEntries) {
    for (std::uint64_t inode = 1; inode <= 1001; ++inode) {
        route(notifyRename(kTemp, inode, "/Users/a/Documents", "r" + std::to_string(inode)));
    }
    EXPECT_EQ(mapSize(), 1000u);
}

struct CloneRow {
    const char* name;
    bool platformBinary;
    FileMeta entry;
    ACTION_TO_APPLY verdict;
    es_auth_result_t answer;
    bool evaluated;
};

TEST_F(DlpFollowUps, CloneDecision) {
    using S = RecordingRouterServices;
    const CloneRow rows[] = {
        {"platform binary", true, S::known(DataLabel::PII), ACTION_BLOCK, ES_AUTH_RESULT_ALLOW, false},
        {"size refused", false, S::withStatus(FileMeta::kRefusedOrUnreadable), ACTION_BLOCK, ES_AUTH_RESULT_ALLOW, false},
        {"system path", false, S::withStatus(FileMeta::kSystemPath), ACTION_BLOCK, ES_AUTH_RESULT_ALLOW, false},
        {"no label", false, S::known(DataLabel::NONE), ACTION_BLOCK, ES_AUTH_RESULT_ALLOW, false},
        {"read-only verdict", false, S::known(DataLabel::PII), ACTION_READ_ONLY, ES_AUTH_RESULT_ALLOW, true},
        {"allow verdict", false, S::known(DataLabel::PII), ACTION_ALLOW, ES_AUTH_RESULT_ALLOW, true},
        {"block verdict", false, S::known(DataLabel::PII), ACTION_BLOCK, ES_AUTH_RESULT_DENY, true},
    };
    for (const CloneRow& row : rows) {
        RecordingRouterServices local;
        local.cacheEntry = row.entry;
        local.dlpAction = row.verdict;
        auto clone = EsMessageBuilder::clone(FileBuilder(kKnown).size(300), "/Users/a", "copy.docx");
        clone.process(ProcessBuilder("/Applications/Copier.app/Contents/MacOS/Copier")
                          .signingId("com.example.copier")
                          .teamId("TEAM1")
                          .platformBinary(row.platformBinary));
        const auto storage = clone.build();
        EXPECT_EQ(auth_event_handler(&storage.message(), local), row.answer) << row.name;
        ASSERT_EQ(local.dlpQueries.size(), row.evaluated ? 1u : 0u) << row.name;
        if (row.evaluated) {
            EXPECT_EQ(std::get<0>(local.dlpQueries[0]).fileName, "com.example.copier");
            EXPECT_EQ(std::get<0>(local.dlpQueries[0]).companyName, "TEAM1");
        }
        const bool blocked = row.answer == ES_AUTH_RESULT_DENY;
        EXPECT_EQ(local.notices, blocked ? std::vector<std::string>{"notice 18"} : std::vector<std::string>{}) << row.name;
        EXPECT_TRUE(local.dlpIncidents.empty() && local.sentReports.empty() && local.tamperIncidents.empty()) << row.name;
        EXPECT_TRUE(local.background.empty()) << row.name;  // the notice was sent on the delivery queue
        if (blocked) {
            ASSERT_EQ(local.noticeContexts.size(), 1u);
        }
    }
    EXPECT_EQ(dlp.count("DLP: *** BLOCKING AUTH_CLONE *** - App: [com.example.copier] -> File: [" + std::string(kKnown) + "]"),
              1u);
}

TEST_F(DlpFollowUps, AQueuedCloneSourceIsRefreshedBeforeTheDecision) {
    services.cacheEntry = RecordingRouterServices::withStatus(FileMeta::kScanRequested);
    services.refreshedEntry = RecordingRouterServices::known(DataLabel::CODEBASE);
    services.dlpAction = ACTION_BLOCK;
    auto clone = EsMessageBuilder::clone(kKnown, "/Users/a", "c");
    clone.process(ProcessBuilder("/Applications/Copier.app/Contents/MacOS/Copier").signingId("com.example.copier"));
    EXPECT_EQ(route(clone), ES_AUTH_RESULT_DENY);
    EXPECT_TRUE(services.called("updateFileInfo"));

    services.updateFileInfoResult = false;
    EXPECT_EQ(route(clone), ES_AUTH_RESULT_ALLOW);
}

}  // namespace
