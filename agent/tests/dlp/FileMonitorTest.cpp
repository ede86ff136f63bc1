#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ClassificationFixtures.h"
#include "DeepFolders.h"
#include "LogLines.h"
#include "MagicDatabaseFolder.h"
#include "ScannerRig.h"
#include "dlp/FileIdentity.h"
#include "dlp/MetaDataExtractor.h"
#include "log.h"

namespace {

using namespace std::chrono_literals;
using dlp_test::eventually;
using dlp_test::ScannerRig;
using zeph::testing::LogLines;

const auto* const kMagic = ::testing::AddGlobalTestEnvironment(new dlp_test::MagicDatabaseFolder);

class Scanner : public ::testing::Test {
protected:
    void SetUp() override { rig.writeDbJson(dlp_test::dbJson(false)); }

    // Declared before the rig: the capture is in place before the scanner and its workers exist,
    // and is let go only after the rig has joined them.
    LogLines dlpLog{LOGGER_DLP};
    ScannerRig rig;
};

TEST_F(Scanner, ZeroSizeSettingsMeanOneKibToTenMib) {
    std::string error;
    ASSERT_TRUE(rig.monitor().init(error)) << error;
    EXPECT_EQ(rig.monitor().minFileSize(), 1024u);
    EXPECT_EQ(rig.monitor().maxFileSize(), 10'485'760u);

    std::string message;
    EXPECT_FALSE(rig.monitor().isFileSizeValid(rig.write("small.txt", std::string(1023, 'a')), message));
    EXPECT_EQ(message, "File size out of configured bounds: 1023 bytes");
    message.clear();
    EXPECT_TRUE(rig.monitor().isFileSizeValid(rig.write("edge.txt", std::string(1024, 'a')), message));
    EXPECT_EQ(message, "");
    EXPECT_FALSE(rig.monitor().isFileSizeValid("/no/such/file", message));
    EXPECT_EQ(message.rfind("Error getting file size: ", 0), 0u) << message;
}

// A maximum too large for a byte count is held at the largest one: a wrapped window would refuse
// every file.
TEST(ScannerSizes, HugeMaximumsSaturate) {
    struct Row {
        std::uint64_t maxMb;
        std::uint64_t expected;
    };
    const Row rows[] = {
        {1ULL << 44, std::numeric_limits<std::uint64_t>::max()},
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
        {(1ULL << 44) - 1, ((1ULL << 44) - 1) * 1'048'576},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.maxMb);
        ScannerRig rig;
        nlohmann::json settings = dlp_test::dbJson(false);
        settings["prescan"]["file_size"]["max_mb"] = row.maxMb;
        rig.writeDbJson(settings);
        std::string error;
        ASSERT_TRUE(rig.monitor().init(error)) << error;
        EXPECT_EQ(rig.monitor().maxFileSize(), row.expected);
        std::string message;
        EXPECT_TRUE(rig.monitor().isFileSizeValid(rig.write("a.txt", std::string(2048, 'a')), message)) << message;
    }
}

TEST_F(Scanner, StoppedScannerQueuesNothing) {
    std::string error;
    ASSERT_TRUE(rig.monitor().init(error)) << error;
    rig.monitor().scanFile(rig.write("a.txt", dlp_test::plainProse()), SCAN_CHANGED);
    EXPECT_EQ(rig.monitor().queuedItems(), 0u);
}

// While the scanner sits in its load pause (after 500 classified files) nothing is taken from the
// queue, so what scanFile queued can be counted and the order of the next files seen.
class PausedScanner : public Scanner {
protected:
    void SetUp() override {
        Scanner::SetUp();
        rig.start();
        std::vector<std::string> paths;
        for (int i = 0; i < 499; ++i) paths.push_back(rig.write("bulk/" + std::to_string(i) + ".txt", dlp_test::uniqueProse(i)));
        card = rig.write("card.docx", dlp_test::cardDocx());
        paths.push_back(card);
        for (const auto& path : paths) rig.monitor().scanFile(path, SCAN_CHANGED);
        ASSERT_TRUE(rig.clock.waitForSleepers(1, 60s));
        ASSERT_EQ(rig.store.getTotalFiles(), 500);
    }
    void resume() { rig.clock.advance(FileMonitor::kPause); }

    std::string card;
};

TEST_F(PausedScanner, RefusedPathsAreNotQueued) {
    const std::string valid = rig.write("valid.txt", dlp_test::uniqueProse(-4));
    const std::string over = rig.write("over.bin", "");
    std::filesystem::resize_file(over, 10'485'760 + 1);
    const std::pair<std::string, ScanType> refused[] = {
        {std::filesystem::path(rig.write("folder/inside.txt", dlp_test::plainProse())).parent_path().string(), SCAN_OPENED_UNKNOWN},
        {"/no/such/file.txt", SCAN_OPENED_UNKNOWN},
        {over, SCAN_OPENED_UNKNOWN},
        {valid, SCAN_WALK_END},
    };
    for (const auto& [path, type] : refused) {
        rig.monitor().scanFile(path, type);
        EXPECT_EQ(rig.monitor().queuedItems(), 0u) << path;
    }
    rig.monitor().scanFile(valid, SCAN_CHANGED);
    EXPECT_EQ(rig.monitor().queuedItems(), 1u);
    resume();
}

TEST_F(PausedScanner, OpenedThenChangedFilesPassWalkItems) {
    const std::string walk[] = {rig.write("w1.txt", dlp_test::uniqueProse(-1)), rig.write("w2.txt", dlp_test::uniqueProse(-2)),
                                rig.write("w3.txt", dlp_test::uniqueProse(-3))};
    const std::string changed = rig.write("changed.txt", dlp_test::mailText());
    const std::string opened = rig.write("opened.c", dlp_test::cSource());
    for (const auto& path : walk) rig.monitor().scanFile(path, SCAN_INITIAL_WALK);
    rig.monitor().scanFile(changed, SCAN_CHANGED);
    rig.monitor().scanFile(opened, SCAN_OPENED_UNKNOWN);
    ASSERT_EQ(rig.monitor().queuedItems(), 5u);
    resume();
    ASSERT_TRUE(rig.waitClassified(505));
    const auto order = rig.classified();
    EXPECT_EQ(order[500], opened);
    EXPECT_EQ(order[501], changed);
    EXPECT_EQ(std::vector<std::string>(order.begin() + 502, order.end()).size(), 3u);
}

TEST_F(PausedScanner, PauseComesAfterFiveHundredClassifiedFilesNotCountingKnownOnes) {
    resume();
    // 500 more new files and, ahead of the last one, a file the store already knows.
    for (int i = 0; i < 499; ++i) rig.monitor().scanFile(rig.write("more/" + std::to_string(i) + ".txt", dlp_test::uniqueProse(1000 + i)), SCAN_CHANGED);
    ASSERT_TRUE(rig.waitClassified(999));
    EXPECT_EQ(rig.clock.sleepers(), 0u);
    rig.monitor().scanFile(card, SCAN_OPENED_UNKNOWN);
    rig.monitor().scanFile(rig.write("last.txt", dlp_test::uniqueProse(-5)), SCAN_CHANGED);
    ASSERT_TRUE(rig.clock.waitForSleepers(1, 60s));
    EXPECT_EQ(rig.store.getTotalFiles(), 1000);
    EXPECT_EQ(rig.classified().size(), 1000u);
    resume();
}

TEST_F(PausedScanner, FileWithoutDigestKeepsItsStoredLabel) {
    // Queued as a file, then replaced by a folder: its content cannot be read any more.
    rig.monitor().scanFile(card, SCAN_OPENED_UNKNOWN);
    std::filesystem::remove(card);
    std::filesystem::create_directory(card);
    const std::string after = rig.write("after.txt", dlp_test::uniqueProse(-6));
    rig.monitor().scanFile(after, SCAN_CHANGED);
    resume();
    ASSERT_TRUE(eventually([&] { return rig.timesClassified(after) == 1; }));
    EXPECT_EQ(rig.store.getFileRecord(card).label, DataLabel::FINANCIAL);
}

// What the scanner reads is checked when it reads it, on the descriptor it reads through: a queued
// file grown past the size window, swapped for a link to a root-only file or for a pipe is refused
// and the files behind it are classified.
TEST_F(PausedScanner, FilesChangedAfterQueueingAreRefusedAtReadTime) {
    const std::string secret = zeph::testing::makeTempDir("zeph-secret") + "/card.txt";
    std::ofstream(secret) << dlp_test::prose(1200) << " Please charge 4111 1111 1111 1111.\n";
    ::chmod(secret.c_str(), 0600);
    struct Row {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const std::vector<Row> rows = {
        {"grown to 16 GiB, sparse", [](const std::string& path) { std::filesystem::resize_file(path, 16ULL << 30); }},
        {"swapped for a link to a root-only file",
         [&](const std::string& path) {
             std::filesystem::remove(path);
             std::filesystem::create_symlink(secret, path);
         }},
        {"swapped for a pipe",
         [](const std::string& path) {
             std::filesystem::remove(path);
             ::mkfifo(path.c_str(), 0644);
         }},
    };
    std::vector<std::string> changed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string path = rig.write("changed" + std::to_string(i) + ".txt", dlp_test::uniqueProse(-10 - static_cast<int>(i)));
        rig.monitor().scanFile(path, SCAN_CHANGED);
        rows[i].change(path);
        changed.push_back(path);
    }
    const std::string after = rig.write("after.txt", dlp_test::uniqueProse(-20));
    rig.monitor().scanFile(after, SCAN_INITIAL_WALK);  // behind the changed files
    ASSERT_EQ(rig.monitor().queuedItems(), rows.size() + 1);
    resume();
    ASSERT_TRUE(eventually([&] { return rig.timesClassified(after) == 1; }));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rig.timesClassified(changed[i]), 0u);
        EXPECT_EQ(rig.store.getFileRecord(changed[i]).file_path, "");
    }
    EXPECT_EQ(dlpLog.count("[warning] Scan refused at read time: " + changed[0] +
                           ": File size out of configured bounds: 17179869184 bytes"),
              1u);
    std::filesystem::remove_all(std::filesystem::path(secret).parent_path());
}

class Classified : public Scanner {
protected:
    void SetUp() override {
        Scanner::SetUp();
        rig.start();
    }
    // Queues `path` as opened and a fresh file behind it, and waits for the fresh one.
    void scanAndSettle(const std::string& path) {
        const std::string sentinel = rig.write("sentinel" + std::to_string(sentinels) + ".txt", dlp_test::uniqueProse(10'000 + sentinels));
        ++sentinels;
        rig.monitor().scanFile(path, SCAN_OPENED_UNKNOWN);
        rig.monitor().scanFile(sentinel, SCAN_CHANGED);
        ASSERT_TRUE(eventually([&] { return rig.timesClassified(sentinel) == 1; }));
    }
    int sentinels = 0;
};

TEST_F(Classified, FixturesGetTheirLabels) {
    const std::pair<std::string, DataLabel> cases[] = {
        {rig.write("alice/card.docx", dlp_test::cardDocx()), DataLabel::FINANCIAL},
        {rig.write("alice/mail.txt", dlp_test::mailText()), DataLabel::PII},
        {rig.write("alice/main.c", dlp_test::cSource()), DataLabel::CODEBASE},
        {rig.write("alice/prose.txt", dlp_test::plainProse()), DataLabel::NONE},
        {rig.write("alice/phone.pdf", dlp_test::phonePdf()), DataLabel::PII},
    };
    for (const auto& [path, label] : cases) scanAndSettle(path);
    for (const auto& [path, label] : cases) {
        const FileRecord row = rig.store.getFileRecord(path);
        EXPECT_EQ(row.label, label) << path;
        EXPECT_EQ(row.hashes.sha256.size(), 64u) << path;
    }
}

TEST_F(Classified, UnchangedFileQueuedTwiceIsClassifiedOnce) {
    const std::string path = rig.write("mail.txt", dlp_test::mailText());
    scanAndSettle(path);
    scanAndSettle(path);
    EXPECT_EQ(rig.timesClassified(path), 1u);
}

TEST_F(Classified, CopyTakesTheSourceLabelWithoutExtractionAndTheSourceRowStays) {
    const std::string source = rig.write("mail.txt", dlp_test::mailText());
    scanAndSettle(source);
    const std::string copy = rig.write("copy of mail.txt", dlp_test::mailText());
    scanAndSettle(copy);
    EXPECT_EQ(rig.timesClassified(copy), 0u);
    const FileRecord copied = rig.store.getFileRecord(copy);
    const FileRecord original = rig.store.getFileRecord(source);
    EXPECT_EQ(copied.file_name, "copy of mail.txt");
    EXPECT_EQ(copied.label, DataLabel::PII);
    EXPECT_EQ(copied.detected_content, original.detected_content);
    EXPECT_EQ(original.file_path, source);
}

TEST_F(Classified, ChangedFileIsClassifiedAgain) {
    const std::string path = rig.write("notes.txt", dlp_test::plainProse());
    scanAndSettle(path);
    ASSERT_EQ(rig.store.getFileRecord(path).label, DataLabel::NONE);
    rig.write("notes.txt", dlp_test::prose(1100) + "Please charge 4111 1111 1111 1111 for the order.\n");
    scanAndSettle(path);
    EXPECT_EQ(rig.timesClassified(path), 2u);
    EXPECT_EQ(rig.store.getFileRecord(path).label, DataLabel::FINANCIAL);
}

// A stop while a file is being classified (its exiftool run alone outlasts the wait below, and its
// text is megabytes of XML) ends the reading at the next time check: the file is not stored with
// the text read so far but goes back into the queue, and the next start classifies it whole.
TEST_F(Classified, StopDuringClassificationPutsTheFileBackInsteadOfStoringIt) {
    const std::string big = rig.write("big.docx", dlp_test::docxWithText(dlp_test::prose(4 << 20) + " Please charge 4111 1111 1111 1111."));
    rig.monitor().scanFile(big, SCAN_OPENED_UNKNOWN);
    ASSERT_TRUE(eventually([&] { return rig.monitor().queuedItems() == 0; }));  // taken by the scanner
    rig.monitor().stopScanning();
    EXPECT_EQ(rig.timesClassified(big), 0u);
    EXPECT_EQ(rig.store.getFileRecord(big).file_path, "");
    EXPECT_EQ(rig.monitor().queuedItems(), 2u);  // the stop marker and the file

    rig.start();
    ASSERT_TRUE(eventually([&] { return rig.timesClassified(big) == 1; }));
    EXPECT_EQ(rig.store.getFileRecord(big).label, DataLabel::FINANCIAL);
}

TEST(ScannerSetUp, MissingSettingsFailThenTheRetryUsesTheOpenStore) {
    ScannerRig rig;
    std::string error;
    EXPECT_FALSE(rig.monitor().init(error));
    EXPECT_EQ(error.rfind("Error: Failed to load pre scan config :", 0), 0u) << error;

    rig.writeDbJson(dlp_test::dbJson(false));
    error.clear();
    EXPECT_TRUE(rig.monitor().init(error)) << error;
    EXPECT_TRUE(rig.monitor().startScanning(error)) << error;
}

TEST(ScannerWalk, WalkEndIsRecordedAfterEveryWalkedFile) {
    ScannerRig rig;
    rig.writeDbJson(dlp_test::dbJson(true));
    std::vector<std::string> files;
    for (int i = 0; i < 20; ++i) files.push_back(rig.write("alice/" + std::to_string(i) + ".txt", dlp_test::uniqueProse(i)));
    rig.write("alice/skipped.tmp", dlp_test::plainProse());
    rig.start();
    ASSERT_TRUE(eventually([&] { return !rig.config.isPrescanEnabled(); }));
    EXPECT_EQ(rig.classified().size(), files.size());
    for (const bool open : rig.prescanOpenAtEach()) EXPECT_TRUE(open);
    // The flag drops before db.json is rewritten: wait for the file as well.
    EXPECT_TRUE(eventually([&] {
        return zeph::testing::readWholeFile(rig.dbJsonPath()).find("\"enabled\": false") != std::string::npos;
    }));
}

// Root may write into any folder, so the settings' folder is removed rather than made read-only.
TEST(ScannerWalk, WalkEndThatCannotBeWrittenToDbJsonIsLogged) {
    LogLines dlpLog{LOGGER_DLP};
    ScannerRig rig;
    const std::string settings = zeph::testing::makeTempDir("zeph-scanner-settings");
    const std::string dbJson = settings + "/db.json";
    std::ofstream(dbJson) << dlp_test::dbJson(true).dump(4);
    rig.monitor().setSkipPath(dbJson);
    rig.monitor().setPreScanConfigPath(dbJson);
    rig.write("alice/notes.txt", dlp_test::plainProse());
    std::string error;
    ASSERT_TRUE(rig.monitor().init(error)) << error;
    std::filesystem::remove_all(settings);

    rig.start();
    EXPECT_TRUE(dlpLog.waitFor("[error] Failed to save pre scan config: Failed to open config file for writing: " + dbJson));
    EXPECT_EQ(rig.classified().size(), 1u);
}

// A walk stopped halfway leaves its end marker queued; after the restart only the new walk's
// marker may end the pre-scan.
TEST(ScannerWalk, StoppedWalkIsDoneOnlyWhenTheNewWalkEnds) {
    ScannerRig rig(/*walkBacklogLimit=*/4);
    rig.writeDbJson(dlp_test::dbJson(true));
    for (int i = 0; i < 560; ++i) rig.write("alice/" + std::to_string(i) + ".txt", dlp_test::uniqueProse(i));
    rig.start();
    ASSERT_TRUE(rig.clock.waitForSleepers(1, 60s));  // paused after 500, the walker held by its backlog
    rig.monitor().stopScanning();
    ASSERT_TRUE(rig.config.isPrescanEnabled());
    ASSERT_LT(rig.store.getTotalFiles(), 560);

    rig.start();
    ASSERT_TRUE(eventually([&] { return !rig.config.isPrescanEnabled(); }));
    EXPECT_EQ(rig.store.getTotalFiles(), 560);
    for (const bool open : rig.prescanOpenAtEach()) EXPECT_TRUE(open);
}

struct MoveBack {
    std::string from;
    std::string to;
    ~MoveBack() {
        std::error_code error;
        std::filesystem::rename(from, to, error);
    }
};

// Five users' ordinary files beside a user's hostile tree: a chain of 10,000 folders, links to a
// root-only file, to a folder outside and to themselves, a pipe and a socket. The walk reaches its
// end (also with 1,024 descriptors), labels every ordinary file, reads nothing through a link and
// names the depth it skipped.
TEST(ScannerWalk, HostileTreeBesideFiveUsersFilesIsWalkedToItsEnd) {
    // The chain is made once and moved into each round's tree: removing it takes seconds.
    const std::string chainHome = zeph::testing::makeTempDir("zeph-chain");
    const dlp_test::FolderChainGuard chain(chainHome + "/deep");
    std::filesystem::create_directory(chainHome + "/deep");
    ASSERT_TRUE(dlp_test::makeFolderChain(chainHome + "/deep", 10'000, dlp_test::prose(1200) + " 4111 1111 1111 1111"));
    for (const rlim_t descriptors : {rlim_t{0}, rlim_t{1024}}) {
        SCOPED_TRACE(descriptors);
        rlimit before{};
        ::getrlimit(RLIMIT_NOFILE, &before);
        if (descriptors != 0) {
            const rlimit limited{std::min(descriptors, before.rlim_max), before.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
        }
        LogLines dlpLog{LOGGER_DLP};
        ScannerRig rig;
        rig.writeDbJson(dlp_test::dbJson(true));
        std::vector<std::string> cards;
        for (const char* user : {"alice", "bob", "carol", "dave", "erin"}) cards.push_back(rig.write(std::string(user) + "/card.docx", dlp_test::cardDocx()));
        const std::string secret = zeph::testing::makeTempDir("zeph-secret");
        std::ofstream(secret + "/card.txt") << dlp_test::prose(1200) << " Please charge 4111 1111 1111 1111.\n";
        ::chmod((secret + "/card.txt").c_str(), 0600);
        const std::string mallory = std::filesystem::path(rig.write("mallory/notes.txt", dlp_test::plainProse())).parent_path().string();
        std::filesystem::create_symlink(secret + "/card.txt", mallory + "/secret.txt");
        std::filesystem::create_directory_symlink(secret, mallory + "/secret-folder");
        std::filesystem::create_symlink("loop", mallory + "/loop");
        ::mkfifo((mallory + "/fifo.txt").c_str(), 0644);
        const int socket = dlp_test::bindSocketFile(mallory + "/socket.txt");
        std::filesystem::rename(chainHome + "/deep", mallory + "/deep");
        // Moved back before the rig removes its tree, whatever the round's outcome.
        const MoveBack chainBack{mallory + "/deep", chainHome + "/deep"};

        rig.start();
        ASSERT_TRUE(eventually([&] { return !rig.config.isPrescanEnabled(); }));
        for (const std::string& card : cards) EXPECT_EQ(rig.store.getFileRecord(card).label, DataLabel::FINANCIAL) << card;
        EXPECT_EQ(rig.store.getFileRecord(mallory + "/notes.txt").label, DataLabel::NONE);
        for (const char* name : {"/secret.txt", "/fifo.txt", "/socket.txt", "/loop", "/secret-folder/card.txt"}) {
            EXPECT_EQ(rig.store.getFileRecord(mallory + name).file_path, "") << name;
        }
        EXPECT_EQ(rig.store.getTotalFiles(), 6);
        EXPECT_EQ(dlpLog.count("skipped 1 folders: 1 too deep, 0 with a path too long, 0 without a descriptor, 0 unreadable"), 1u);

        rig.monitor().stopScanning();
        ::close(socket);
        std::filesystem::remove_all(secret);
        ::setrlimit(RLIMIT_NOFILE, &before);
    }
    dlp_test::removeFolderChain(chainHome + "/deep");
    std::filesystem::remove_all(chainHome);
}

// A file of several names is read only when the user whose folder holds it owns it: a hard link
// to a file its maker cannot read would otherwise be read as root and labelled for them. A file of
// one name is read whoever owns it, and so is a second name of the user's own file.
TEST(ScannerWalk, FileOfSeveralNamesIsReadOnlyWhenTheFolderUserOwnsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files and folders their owners";
    constexpr uid_t kMallory = 4242;
    LogLines dlpLog{LOGGER_DLP};
    ScannerRig rig;
    rig.writeDbJson(dlp_test::dbJson(true));
    const std::string cardText = dlp_test::prose(1200) + " Please charge 4111 1111 1111 1111.\n";
    const std::string secretFolder = zeph::testing::makeTempDir("zeph-secret");
    const std::string secret = secretFolder + "/card.txt";
    std::ofstream(secret) << cardText;
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);

    const std::string own = rig.write("mallory/own.txt", cardText + "Her own.\n");
    const std::string home = std::filesystem::path(own).parent_path().string();
    const std::string fromAdmin = rig.write("mallory/from-admin.txt", cardText + "Left by the admin.\n");
    ASSERT_EQ(::chown(home.c_str(), kMallory, kMallory), 0);
    ASSERT_EQ(::chown(own.c_str(), kMallory, kMallory), 0);
    const std::string ownSecondName = home + "/own-again.txt";
    const std::string rootsSecondName = home + "/secret.txt";
    std::filesystem::create_hard_link(own, ownSecondName);
    std::filesystem::create_hard_link(secret, rootsSecondName);
    struct stat before {};
    ASSERT_EQ(::stat(secret.c_str(), &before), 0);

    rig.start();
    ASSERT_TRUE(eventually([&] { return !rig.config.isPrescanEnabled(); }));
    for (const std::string& read : {own, ownSecondName, fromAdmin}) {
        EXPECT_EQ(rig.store.getFileRecord(read).label, DataLabel::FINANCIAL) << read;
    }
    EXPECT_EQ(rig.store.getFileRecord(rootsSecondName).file_path, "");
    EXPECT_EQ(rig.timesClassified(rootsSecondName), 0u);
    EXPECT_EQ(rig.store.getTotalFiles(), 3);
    EXPECT_EQ(dlpLog.count("Pre-scan left out " + rootsSecondName + ": a file of 2 names, owned by user 0, not the folder's user " +
                           std::to_string(kMallory)),
              1u);
    // Scans an open or a link asks for keep to the same rule.
    rig.monitor().scanFile(rootsSecondName, SCAN_OPENED_UNKNOWN);
    rig.monitor().requestScan(rootsSecondName, SCAN_CHANGED);
    ASSERT_TRUE(eventually([&] { return dlpLog.count("Scan left out " + rootsSecondName) == 2; }));
    EXPECT_EQ(rig.store.getFileRecord(rootsSecondName).file_path, "");
    EXPECT_EQ(rig.timesClassified(rootsSecondName), 0u);
    struct stat after {};
    ASSERT_EQ(::stat(secret.c_str(), &after), 0);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << "the root-only file was read";
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec) << "the root-only file was read";

    rig.monitor().stopScanning();
    std::filesystem::remove_all(secretFolder);
}

}  // namespace

namespace {

std::string sha256Of(const std::string& bytes) {
    std::string sha256, sha1, md5;
    qorv::MetaDataExtractor::calculate_hashes_from_bytes(bytes, sha256, sha1, md5);
    return sha256;
}

const std::string kCardText = dlp_test::prose(1100) + "Please charge 4111 1111 1111 1111 for the order.\n";
const std::string kHarmlessText = dlp_test::prose(1500);

// The file's content is replaced right after the scanner took its digests (through its seam), in
// place or by a rename over it. What is stored is always one content's digest with that content's
// label: the card text's digest is never left labelled NONE, for this path or for any later copy.
TEST(ScannerSwap, FileSwappedRightAfterItsDigestsNeverPairsOneContentsDigestWithAnothersLabel) {
    const struct {
        const char* what;
        std::function<void(ScannerRig&, const std::string&)> swap;
    } cases[] = {
        {"rewritten in place",
         [](ScannerRig&, const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::trunc) << kHarmlessText; }},
        {"renamed over",
         [](ScannerRig& rig, const std::string& path) {
             const std::string other = rig.write("other.txt", kHarmlessText);
             ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScannerRig rig;
        rig.writeDbJson(dlp_test::dbJson(false));
        const std::string path = rig.write("alice/statement.txt", kCardText);
        std::atomic<int> digestsTaken{0};
        rig.monitor().setDigestsTakenHook([&](const std::string& taken) {
            if (taken == path && digestsTaken.fetch_add(1) == 0) c.swap(rig, path);
        });
        rig.start();
        rig.monitor().scanFile(path, SCAN_OPENED_UNKNOWN);
        ASSERT_TRUE(eventually([&] { return rig.store.getFileRecord(path).hashes.sha256 == sha256Of(kHarmlessText); }));
        EXPECT_GE(digestsTaken.load(), 2);  // read again after the swap
        EXPECT_EQ(rig.store.getFileRecord(path).label, DataLabel::NONE);
        const FileRecord byCardDigest = rig.store.getFileRecordByHash(sha256Of(kCardText));
        if (!byCardDigest.hashes.sha256.empty()) {
            EXPECT_EQ(byCardDigest.label, DataLabel::FINANCIAL);
        }

        // A copy of the card text elsewhere is classified on its own content.
        const std::string copy = rig.write("bob/card copy.txt", kCardText);
        rig.monitor().scanFile(copy, SCAN_OPENED_UNKNOWN);
        ASSERT_TRUE(eventually([&] { return !rig.store.getFileRecord(copy).file_path.empty(); }));
        EXPECT_EQ(rig.store.getFileRecord(copy).label, DataLabel::FINANCIAL);
    }
}

// The index keeps which file (and which version of it) each stored row was read from, also when
// the content was already known.
TEST(ScannerIdentity, StoredRowsKnowTheFileTheyWereReadFrom) {
    ScannerRig rig;
    rig.writeDbJson(dlp_test::dbJson(false));
    const std::string path = rig.write("alice/statement.txt", kCardText);
    rig.start();
    const auto identityNow = [](const std::string& file) {
        struct stat status {};
        EXPECT_EQ(::stat(file.c_str(), &status), 0);
        return dlp::identityOf(status);
    };
    const auto rowIsOf = [&](const std::string& file) {
        const auto row = rig.store.committedRow(file);
        return row && row->identity.sameVersion(identityNow(file));
    };
    rig.monitor().scanFile(path, SCAN_OPENED_UNKNOWN);
    ASSERT_TRUE(eventually([&] { return rowIsOf(path); }));

    // Touched without a change of content: the same row, now of the new version.
    const std::string link = path + ".link";
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_FALSE(rowIsOf(path));
    rig.monitor().scanFile(path, SCAN_CHANGED);
    ASSERT_TRUE(eventually([&] { return rowIsOf(path); }));
    EXPECT_EQ(rig.timesClassified(path), 1u);
    const auto same = rig.store.rowOfSameFile(identityNow(link));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->path, path);
    EXPECT_EQ(same->row.label, DataLabel::FINANCIAL);
}

// The scanner tells of the walk's end as soon as it is recorded.
TEST(ScannerWalk, WalkEndListenerIsToldAfterDbJsonSaysSo) {
    ScannerRig rig;
    rig.writeDbJson(dlp_test::dbJson(true));
    rig.write("alice/a.txt", dlp_test::uniqueProse(1));
    std::atomic<int> told{0};
    std::atomic<bool> recordedFirst{false};
    rig.monitor().setWalkFinishedListener([&] {
        recordedFirst = !rig.config.isPrescanEnabled();
        told.fetch_add(1);
    });
    rig.start();
    ASSERT_TRUE(eventually([&] { return told.load() == 1; }));
    EXPECT_TRUE(recordedFirst.load());
}

}  // namespace
