// The daemon with the endpoint flag on: file DLP starts at start-up, walks the users' folders and
// labels their files; a stop in the middle of the walk ends cleanly and the next start walks again.
// With the sample policy (com.example.editor blocked from FINANCIAL files) and events replayed
// through the simulated service: DLP is enforced as soon as the walk is over, a label follows its
// file to new names and changes with the file's content.
#include <fcntl.h>
#include <linux/fs.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ClassificationFixtures.h"
#include "SampleEditorProcess.h"
#include "ZephProcessRig.h"
#include "dlp/FileLabelDB.h"
#include "platform/io/FileDescriptor.h"
#include "platform/io/WriteAll.h"

namespace zeph_process_test {
namespace {

namespace paths = zeph::paths;

class ZephFileDlp : public ZephProcess {
protected:
    void writeSettings() {
        root.writeFile(paths::kFeatureJson, R"({"endpoint": {"enable": true}})");
        root.writeFile(paths::kDbJson, R"({"prescan": {"enabled": true, "file_size": {"min_kb": 1, "max_mb": 10}},
            "skip_paths": {"prefix_paths": [], "suffix_patterns": [".tmp"], "wildcard_paths": []}})");
    }
    bool prescanDone() const { return root.readFile(paths::kDbJson).find("\"enabled\": false") != std::string::npos; }
    std::string user(const std::string& name, const std::string& bytes) { return root.writeFile("/Users/alice/" + name, bytes); }
};

TEST_F(ZephFileDlp, PrescanLabelsTheUsersFiles) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    writeSettings();
    const std::pair<std::string, DataLabel> expected[] = {
        {user("card.docx", dlp_test::cardDocx()), DataLabel::FINANCIAL},
        {user("mail.txt", dlp_test::mailText()), DataLabel::PII},
        {user("main.c", dlp_test::cSource()), DataLabel::CODEBASE},
        {user("notes.txt", dlp_test::plainProse()), DataLabel::NONE},
        {user("phone.pdf", dlp_test::phonePdf()), DataLabel::PII},
    };
    auto zeph = start();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    ASSERT_TRUE(ChildProcess::waitFor([&] { return prescanDone(); }, 60s)) << generalLog();
    zeph->signal(SIGTERM);
    EXPECT_EQ(zeph->wait(20s).code, 0) << zeph->stderrText();

    FileLabelDB store;
    ASSERT_TRUE(store.setDBPath(root.at(paths::kFileLabelDb)));
    ASSERT_TRUE(store.open()) << store.getLastError();
    for (const auto& [path, label] : expected) EXPECT_EQ(store.getFileRecord(path).label, label) << path;
}

TEST_F(ZephFileDlp, StopInTheMiddleOfTheWalkEndsCleanlyAndTheNextStartWalksAgain) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    writeSettings();
    // The scanner labels at most 500 files per 100 ms pause, whatever the build's speed, and the
    // stop path takes over a second (its two 500 ms waits): 20,000 files keep the walk going well
    // past the stop in any build.
    constexpr int kFiles = 20'000;
    for (int i = 0; i < kFiles; ++i) user("bulk/" + std::to_string(i) + ".txt", dlp_test::uniqueProse(i));
    const std::string labelDb = root.at(paths::kFileLabelDb);
    const auto rows = [&] {
        FileLabelDB store;
        return store.setDBPath(labelDb) && store.open() ? store.getTotalFiles() : 0;
    };

    auto first = start();
    ASSERT_TRUE(waitForStarted()) << generalLog() << first->stderrText();
    ASSERT_TRUE(ChildProcess::waitFor([&] { return rows() > 0; }, 60s));
    first->signal(SIGTERM);
    const ExitStatus status = first->wait(30s);
    EXPECT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0) << first->stderrText();
    ASSERT_FALSE(prescanDone());
    const auto rowsAfterFirst = rows();
    ASSERT_LT(rowsAfterFirst, kFiles);

    auto second = start();
    ASSERT_TRUE(ChildProcess::waitFor([&] { return rows() > rowsAfterFirst; }, 60s));
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(30s).code, 0) << second->stderrText();
}

// --- enforcement, through replayed Endpoint Security events ------------------------------------

using nlohmann::json;

class ZephDlpEnforcement : public ZephFileDlp {
protected:
    void SetUp() override {
        ZephFileDlp::SetUp();
        writeSettings();
        root.writeFile(paths::kAppJson, zeph::testing::readWholeFile(std::string(ZEPH_SAMPLE_ORGANISATION_DIR) + "/app.json"));
        replay = root.at("/replay.jsonl");
        ASSERT_EQ(::mkfifo(replay.c_str(), 0600), 0);
        // Read-write, so opening does not wait for the daemon's reader.
        writer = platform::FileDescriptor(::open(replay.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(writer.valid());
        outcomes = root.at("/outcomes.jsonl");
    }

    std::unique_ptr<ChildProcess> startReplaying() {
        return start({"ZEPH_ES_SIMULATOR_REPLAY=" + replay, "ZEPH_ES_SIMULATOR_OUTCOMES=" + outcomes});
    }
    bool waitForPrescanComplete() {
        return ChildProcess::waitFor(
            [&] { return generalLog().find("DLP pre-scan is complete") != std::string::npos; }, 60s);
    }

    // The file as an event describes it: its stat now.
    static json file(const std::string& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return {{"path", path},
                {"size", status.st_size},
                {"inode", status.st_ino},
                {"device", static_cast<std::int32_t>(status.st_dev)},
                {"mtime_ns", static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec},
                {"mode", status.st_mode & 0xFFFF}};
    }
    static std::string folderOf(const std::string& path) { return fs::path(path).parent_path().string(); }
    static std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

    static json editor() { return zeph::testing::sampleEditorProcess(); }
    static json mover() { return {{"path", "/bin/mv"}, {"pid", 4103}, {"uid", 501}, {"platform_binary", true}}; }

    std::vector<json> outcomeLines() const {
        std::vector<json> lines;
        std::istringstream in(zeph::testing::readWholeFile(outcomes));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) lines.push_back(json::parse(line, nullptr, false));
        }
        return lines;
    }
    // Replays one event and returns how it was answered.
    json answer(const json& event) {
        const std::size_t before = outcomeLines().size();
        EXPECT_TRUE(platform::writeAll(writer.get(), event.dump() + "\n"));
        EXPECT_TRUE(ChildProcess::waitFor([&] { return outcomeLines().size() > before; }, 20s));
        const auto lines = outcomeLines();
        return lines.size() > before ? lines[before] : json();
    }
    // The flags the editor's open is answered with: 0 when denied.
    json editorOpens(const std::string& path) {
        return answer({{"type", "AUTH_OPEN"}, {"file", file(path)}, {"process", editor()}})["flags"];
    }

    DataLabel storedLabel(const std::string& path) const {
        FileLabelDB store;
        if (!store.setDBPath(root.at(paths::kFileLabelDb)) || !store.open()) return DataLabel::NONE;
        return store.getFileRecord(path).label;
    }

    std::string replay;
    std::string outcomes;
    platform::FileDescriptor writer;
};

// Two small files: the walk ends long before the minute job's next run, and the first open after
// the end is denied.
TEST_F(ZephDlpEnforcement, AFastPrescanIsEnforcedAsSoonAsItEnds) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string card = user("Documents/card.docx", dlp_test::cardDocx());
    const std::string notes = user("Documents/notes.txt", dlp_test::plainProse());
    auto zeph = startReplaying();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    // Heard when the walk's end is recorded, not at the minute job's next run (up to a minute on).
    ASSERT_TRUE(ChildProcess::waitFor([&] { return prescanDone(); }, 60s)) << generalLog();
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return generalLog().find("DLP pre-scan is complete") != std::string::npos; }, 20s))
        << generalLog();
    EXPECT_EQ(editorOpens(card), 0) << root.readFile(paths::kDlpLog);
    EXPECT_EQ(editorOpens(notes), 1);
    EXPECT_EQ(root.readFile(paths::kDlpLog).find("prescan_active"), std::string::npos);
    zeph->signal(SIGTERM);
    EXPECT_EQ(zeph->wait(20s).code, 0) << zeph->stderrText();
}

// Renamed, moved and hard-linked names of the labelled statement are denied at their first open,
// also a hard link made without an event; the stored rows follow.
TEST_F(ZephDlpEnforcement, LabelledFilesAreDeniedUnderTheirNewNamesAtTheFirstOpen) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string card = user("Documents/card.docx", dlp_test::cardDocx());
    user("Documents/notes.txt", dlp_test::plainProse());
    fs::create_directories(root.at("/Users/alice/Desktop"));
    auto zeph = startReplaying();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    ASSERT_TRUE(waitForPrescanComplete()) << generalLog();
    ASSERT_EQ(editorOpens(card), 0);

    const std::string renamed = user("Documents/renamed.docx", "");
    ASSERT_EQ(::rename(card.c_str(), renamed.c_str()), 0);
    json renaming = {{"type", "AUTH_RENAME"}, {"source", file(renamed)}, {"dir", folderOf(renamed)},
                     {"name", nameOf(renamed)}, {"process", mover()}};
    renaming["source"]["path"] = card;
    EXPECT_EQ(answer(renaming)["result"], "allow");
    EXPECT_EQ(editorOpens(renamed), 0) << "renamed\n" << root.readFile(paths::kDlpLog);

    const std::string linked = root.at("/Users/alice/Documents/linked.docx");
    ASSERT_EQ(::link(renamed.c_str(), linked.c_str()), 0);
    EXPECT_EQ(answer({{"type", "AUTH_LINK"}, {"source", file(renamed)}, {"dir", folderOf(linked)},
                      {"name", nameOf(linked)}, {"process", mover()}})["result"],
              "allow");
    EXPECT_EQ(editorOpens(linked), 0) << "hard-linked\n" << root.readFile(paths::kDlpLog);

    const std::string moved = root.at("/Users/alice/Desktop/statement.docx");
    ASSERT_EQ(::rename(renamed.c_str(), moved.c_str()), 0);
    json moving = {{"type", "AUTH_RENAME"}, {"source", file(moved)}, {"dir", folderOf(moved)},
                   {"name", nameOf(moved)}, {"process", mover()}};
    moving["source"]["path"] = renamed;
    EXPECT_EQ(answer(moving)["result"], "allow");
    EXPECT_EQ(editorOpens(moved), 0) << "moved\n" << root.readFile(paths::kDlpLog);

    const std::string unseen = root.at("/Users/alice/Desktop/unseen link.docx");
    ASSERT_EQ(::link(moved.c_str(), unseen.c_str()), 0);
    EXPECT_EQ(editorOpens(unseen), 0) << "linked without an event\n" << root.readFile(paths::kDlpLog);

    // The scans queued for the new names store their rows.
    for (const std::string& path : {linked, moved, unseen}) {
        EXPECT_TRUE(ChildProcess::waitFor([&] { return storedLabel(path) == DataLabel::FINANCIAL; }, 20s)) << path;
    }
    zeph->signal(SIGTERM);
    EXPECT_EQ(zeph->wait(20s).code, 0) << zeph->stderrText();
}

// A letter labelled NONE is given card numbers and closed after the write: it is scanned again and
// the next open is decided on its new label; cleaned again, it is allowed again.
TEST_F(ZephDlpEnforcement, ALabelChangesWithTheFilesContent) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string letter = user("Documents/letter.txt", dlp_test::plainProse());
    auto zeph = startReplaying();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    ASSERT_TRUE(waitForPrescanComplete()) << generalLog();
    ASSERT_EQ(editorOpens(letter), 1);

    const struct {
        std::string text;
        DataLabel label;
        int flags;
    } edits[] = {
        {dlp_test::prose(1100) + "Please charge 4111 1111 1111 1111 for the order.\n", DataLabel::FINANCIAL, 0},
        {dlp_test::prose(1300), DataLabel::NONE, 1},
    };
    for (const auto& edit : edits) {
        root.writeFile("/Users/alice/Documents/letter.txt", edit.text);
        EXPECT_EQ(answer({{"type", "NOTIFY_CLOSE"}, {"target", file(letter)}, {"modified", true}, {"process", editor()}})["answer"],
                  "none");
        ASSERT_TRUE(ChildProcess::waitFor([&] { return storedLabel(letter) == edit.label; }, 20s))
            << root.readFile(paths::kDlpLog);
        EXPECT_EQ(editorOpens(letter), edit.flags);
    }
    zeph->signal(SIGTERM);
    EXPECT_EQ(zeph->wait(20s).code, 0) << zeph->stderrText();
}

// Contents that change places keep their labels: an exchange of a statement's and a letter's
// contents, then a statement renamed over another letter. Each letter's name is denied at its first
// open after the change, and the stored rows follow the contents.
TEST_F(ZephDlpEnforcement, SwappedContentsTakeTheirLabelsToTheirNewNames) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string card = user("Documents/card.docx", dlp_test::cardDocx());
    const std::string letter = user("Documents/letter.txt", dlp_test::plainProse());
    const std::string statement = user("Documents/statement.txt", dlp_test::prose(1100) + "Card 4111 1111 1111 1111.\n");
    const std::string reply = user("Documents/reply.txt", dlp_test::uniqueProse(7));
    auto zeph = startReplaying();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    ASSERT_TRUE(waitForPrescanComplete()) << generalLog();
    // Both letters are in the access cache as allowed before the change.
    ASSERT_EQ(editorOpens(letter), 1);
    ASSERT_EQ(editorOpens(reply), 1);
    ASSERT_EQ(editorOpens(card), 0);

    // The names stay; the contents (and the files under them) change places.
    ASSERT_EQ(::renameat2(AT_FDCWD, card.c_str(), AT_FDCWD, letter.c_str(), RENAME_EXCHANGE), 0);
    EXPECT_EQ(answer({{"type", "AUTH_EXCHANGEDATA"}, {"file1", file(card)}, {"file2", file(letter)}, {"process", mover()}})["result"],
              "allow");
    EXPECT_EQ(editorOpens(letter), 0) << "exchanged\n" << root.readFile(paths::kDlpLog);
    EXPECT_EQ(editorOpens(card), 1);

    const json replaced = file(reply);
    ASSERT_EQ(::rename(statement.c_str(), reply.c_str()), 0);
    json renaming = {{"type", "AUTH_RENAME"}, {"source", file(reply)}, {"existing", replaced}, {"process", mover()}};
    renaming["source"]["path"] = statement;
    EXPECT_EQ(answer(renaming)["result"], "allow");
    EXPECT_EQ(editorOpens(reply), 0) << "renamed over\n" << root.readFile(paths::kDlpLog);

    // The scans queued for both names store the rows of what they now hold.
    const std::pair<std::string, DataLabel> rows[] = {
        {letter, DataLabel::FINANCIAL}, {card, DataLabel::NONE}, {reply, DataLabel::FINANCIAL}};
    for (const auto& [path, label] : rows) {
        EXPECT_TRUE(ChildProcess::waitFor([&] { return storedLabel(path) == label; }, 20s)) << path;
    }
    zeph->signal(SIGTERM);
    EXPECT_EQ(zeph->wait(20s).code, 0) << zeph->stderrText();
}

// A name that comes to hold another file is decided on that file, never on the row of the file it
// held before: a folder moved aside and another moved into its place, two folders exchanged, two
// files exchanged and reported as a rename of one over the other. The letter's name, not opened
// since the pre-scan, is denied at its first open once it holds the card statement, and stays so.
class ZephNamesGivenToOtherFiles : public ZephDlpEnforcement {
protected:
    void SetUp() override {
        ZephDlpEnforcement::SetUp();
        letter = user("Letters/report.txt", dlp_test::plainProse());
        statement = user("Statements/report.txt", dlp_test::prose(1100) + "Card 4111 1111 1111 1111.\n");
        zeph = startReplaying();
        ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
        ASSERT_TRUE(waitForPrescanComplete()) << generalLog();
        ASSERT_TRUE(ChildProcess::waitFor([&] { return storedLabel(statement) == DataLabel::FINANCIAL; }, 20s));
    }
    void TearDown() override {
        if (zeph) {
            zeph->signal(SIGTERM);
            EXPECT_EQ(zeph->wait(20s).code, 0) << zeph->stderrText();
        }
        ZephDlpEnforcement::TearDown();
    }
    // A rename that happened already, reported as the service reports it: the source as it was
    // named, with the stat of what moved.
    json renamed(const std::string& from, const std::string& to) {
        json event = {{"type", "AUTH_RENAME"}, {"source", file(to)}, {"dir", folderOf(to)}, {"name", nameOf(to)},
                      {"process", mover()}};
        event["source"]["path"] = from;
        return event;
    }
    // `from` swapped with `over`, reported as a rename of `from` over `over`.
    json swappedOver(const std::string& from, const std::string& over) {
        json event = {{"type", "AUTH_RENAME"}, {"source", file(over)}, {"existing", file(from)}, {"process", mover()}};
        event["source"]["path"] = from;
        event["existing"]["path"] = over;
        return event;
    }
    void expectTheLetterNameDeniedFromNowOn(const std::string& name) {
        EXPECT_EQ(editorOpens(name), 0) << "first open\n" << root.readFile(paths::kDlpLog);
        EXPECT_EQ(editorOpens(name), 0) << "second open";
        // Once the scans and the rows have caught up, still.
        EXPECT_TRUE(ChildProcess::waitFor([&] { return storedLabel(name) == DataLabel::FINANCIAL; }, 20s))
            << root.readFile(paths::kDlpLog);
        EXPECT_EQ(editorOpens(name), 0) << "after the scans";
    }

    std::string letter;
    std::string statement;
    std::unique_ptr<ChildProcess> zeph;
};

TEST_F(ZephNamesGivenToOtherFiles, AFolderMovedIntoThePlaceOfAnother) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string letters = folderOf(letter);
    const std::string aside = root.at("/Users/alice/Letters old");
    ASSERT_EQ(::rename(letters.c_str(), aside.c_str()), 0);
    EXPECT_EQ(answer(renamed(letters, aside))["result"], "allow");
    ASSERT_EQ(::rename(folderOf(statement).c_str(), letters.c_str()), 0);
    EXPECT_EQ(answer(renamed(folderOf(statement), letters))["result"], "allow");

    expectTheLetterNameDeniedFromNowOn(letter);
    EXPECT_EQ(editorOpens(aside + "/report.txt"), 1);
}

TEST_F(ZephNamesGivenToOtherFiles, TwoFoldersExchanged) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    ASSERT_EQ(::renameat2(AT_FDCWD, folderOf(statement).c_str(), AT_FDCWD, folderOf(letter).c_str(), RENAME_EXCHANGE), 0);
    EXPECT_EQ(answer(swappedOver(folderOf(statement), folderOf(letter)))["result"], "allow");

    expectTheLetterNameDeniedFromNowOn(letter);
    EXPECT_TRUE(ChildProcess::waitFor([&] { return editorOpens(statement) == 1; }, 20s)) << root.readFile(paths::kDlpLog);
}

TEST_F(ZephNamesGivenToOtherFiles, TwoFilesExchangedAndReportedAsARenameOver) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    ASSERT_EQ(::renameat2(AT_FDCWD, letter.c_str(), AT_FDCWD, statement.c_str(), RENAME_EXCHANGE), 0);
    EXPECT_EQ(answer(swappedOver(letter, statement))["result"], "allow");

    expectTheLetterNameDeniedFromNowOn(letter);
    EXPECT_TRUE(ChildProcess::waitFor([&] { return editorOpens(statement) == 1; }, 20s)) << root.readFile(paths::kDlpLog);
}

// Root's owner-only card file given a second name in a user's folder is not read for that user:
// neither the link event nor the editor's open has it classified, no name of it gets a row, and
// the open is decided as a file not classified.
TEST_F(ZephDlpEnforcement, AHardLinkToAFileTheUserCannotReadIsNotReadForThem) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    constexpr uid_t kAlice = 501;
    const std::string notes = user("Documents/notes.txt", dlp_test::plainProse());
    for (const std::string& folder : {root.at("/Users/alice"), root.at("/Users/alice/Documents")}) {
        ASSERT_EQ(::chown(folder.c_str(), kAlice, kAlice), 0);
    }
    const std::string secret = root.writeFile("/private/var/root/cards.txt",
                                              dlp_test::prose(1100) + "Card 4111 1111 1111 1111.\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    auto zeph = startReplaying();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    ASSERT_TRUE(waitForPrescanComplete()) << generalLog();

    const std::string linked = root.at("/Users/alice/Documents/cards.txt");
    ASSERT_EQ(::link(secret.c_str(), linked.c_str()), 0);
    EXPECT_EQ(answer({{"type", "AUTH_LINK"}, {"source", file(secret)}, {"dir", folderOf(linked)},
                      {"name", nameOf(linked)}, {"process", mover()}})["result"],
              "allow");
    EXPECT_EQ(editorOpens(linked), 1) << root.readFile(paths::kDlpLog);
    // Both scans asked for have been taken once a row shows or the scanner says it left the file.
    const auto leftOut = [&] {
        const std::string log = root.readFile(paths::kDlpLog);
        std::size_t count = 0;
        for (std::size_t at = log.find("Scan left out " + linked); at != std::string::npos;
             at = log.find("Scan left out " + linked, at + 1)) {
            ++count;
        }
        return count;
    };
    const auto hasRow = [&](const std::string& path) {
        FileLabelDB store;
        return store.setDBPath(root.at(paths::kFileLabelDb)) && store.open() && store.fileExists(path);
    };
    ASSERT_TRUE(ChildProcess::waitFor([&] { return hasRow(linked) || leftOut() >= 2; }, 20s))
        << root.readFile(paths::kDlpLog);
    EXPECT_FALSE(hasRow(linked));
    EXPECT_FALSE(hasRow(secret));
    EXPECT_EQ(editorOpens(linked), 1) << root.readFile(paths::kDlpLog);
    EXPECT_EQ(editorOpens(notes), 1);
    zeph->signal(SIGTERM);
    EXPECT_EQ(zeph->wait(20s).code, 0) << zeph->stderrText();
}

// The agent's own state outside its folders (the label store and its write-ahead log, the trusted
// clock's anchor) is closed to a stranger under both spellings the kernel may report.
TEST_F(ZephDlpEnforcement, AStrangerCannotChangeTheAgentsStateUnderEitherSpelling) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    auto zeph = startReplaying();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    const json stranger = {{"path", "/usr/local/bin/stranger"}, {"pid", 4199}, {"uid", 501}};
    for (const std::string shortSpelling :
         {"/var/db/com.varn.security/file_labelDB.db", "/var/db/com.varn.security/file_labelDB.db-wal",
          "/var/lib/varn/trusted_time.json"}) {
        for (const std::string& path : {shortSpelling, "/private" + shortSpelling}) {
            EXPECT_EQ(answer({{"type", "AUTH_OPEN"}, {"file", path}, {"fflag", 3}, {"process", stranger}})["flags"], 0)
                << "write open of " << path;
            EXPECT_EQ(answer({{"type", "AUTH_TRUNCATE"}, {"target", path}, {"process", stranger}})["result"], "deny")
                << "truncation of " << path;
            EXPECT_EQ(answer({{"type", "AUTH_UNLINK"}, {"target", path}, {"process", stranger}})["result"], "deny")
                << "unlink of " << path;
        }
    }
    zeph->signal(SIGTERM);
    EXPECT_EQ(zeph->wait(20s).code, 0) << zeph->stderrText();
}

// After a restart the stored rows still know their files: a folder moved and a hard link made
// while no event was heard are denied at their first open.
TEST_F(ZephDlpEnforcement, AfterARestartLabelsFollowFilesMovedOrLinkedUnseen) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string card = user("Documents/card.docx", dlp_test::cardDocx());
    user("Documents/notes.txt", dlp_test::plainProse());
    fs::create_directories(root.at("/Users/alice/Desktop"));
    {
        auto first = startReplaying();
        ASSERT_TRUE(waitForStarted()) << generalLog() << first->stderrText();
        ASSERT_TRUE(waitForPrescanComplete()) << generalLog();
        first->signal(SIGTERM);
        ASSERT_EQ(first->wait(20s).code, 0) << first->stderrText();
    }
    const std::string archive = root.at("/Users/alice/Archive");
    ASSERT_EQ(::rename(root.at("/Users/alice/Documents").c_str(), archive.c_str()), 0);
    const std::string moved = archive + "/card.docx";
    const std::string linked = root.at("/Users/alice/Desktop/card link.docx");
    ASSERT_EQ(::link(moved.c_str(), linked.c_str()), 0);
    const auto occurrences = [&](const std::string& line) {
        const std::string log = generalLog();
        std::size_t count = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
        return count;
    };
    const std::size_t startsBefore = occurrences("File DLP started/resumed successfully");

    auto second = startReplaying();
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return occurrences("File DLP started/resumed successfully") > startsBefore; }, 30s))
        << generalLog() << second->stderrText();
    EXPECT_EQ(editorOpens(moved), 0) << "moved folder\n" << root.readFile(paths::kDlpLog);
    EXPECT_EQ(editorOpens(linked), 0) << "hard link\n" << root.readFile(paths::kDlpLog);
    EXPECT_EQ(editorOpens(archive + "/notes.txt"), 1);
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(20s).code, 0) << second->stderrText();
}

// Documents the metadata tool stalls on (their properties nest 10,000 elements) hold no scanning
// up: the statement beside eight of them is denied to the editor within 20 s of the start. The tool
// runs as the files' owner with nothing of the daemon's beyond its standard descriptors, and ends
// with the daemon.
TEST_F(ZephDlpEnforcement, DocumentsThatStallTheMetadataToolHoldNothingUp) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    constexpr uid_t kAlice = 501;
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(user("Documents/nested " + std::to_string(i) + ".docx",
                             dlp_test::docxWithNestedProperties(10'000, dlp_test::uniqueProse(i))));
    }
    const std::string statement = user("Documents/statement.docx", dlp_test::cardDocx());
    files.push_back(statement);
    // The tool runs as the files' owner, who must reach them.
    for (const std::string& path : files) ASSERT_EQ(::chown(path.c_str(), kAlice, kAlice), 0);
    for (fs::path folder = fs::path(statement).parent_path(); folder.string().size() >= root.path().size();
         folder = folder.parent_path()) {
        ::chmod(folder.c_str(), 0755);
    }

    const auto started = std::chrono::steady_clock::now();
    auto zeph = startReplaying();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    const bool denied = ChildProcess::waitFor([&] { return editorOpens(statement) == 0; },
                                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  20s - (std::chrono::steady_clock::now() - started)));
    std::cout << "statement denied after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
              << " ms\n";
    EXPECT_TRUE(denied) << root.readFile(paths::kDlpLog);

    // The metadata tool: a child of the daemon running as the files' owner.
    std::vector<pid_t> tools;
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] {
            tools.clear();
            for (const auto& entry : fs::directory_iterator("/proc")) {
                const std::string name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                const std::string status = zeph::testing::readWholeFile(entry.path().string() + "/status");
                if (status.find("\nPPid:\t" + std::to_string(zeph->pid()) + "\n") == std::string::npos) continue;
                if (zeph::testing::readWholeFile(entry.path().string() + "/cmdline").find("exiftool") == std::string::npos) continue;
                tools.push_back(static_cast<pid_t>(std::stoi(name)));
            }
            return !tools.empty();
        },
        20s))
        << root.readFile(paths::kDlpLog);
    for (const pid_t tool : tools) {
        // Above the standard three only what the tool opens itself (its script and modules, the
        // document it reads): nothing of the daemon's files (logs, stores) and no socket of its.
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(tool) + "/fd")) {
            if (std::stoi(entry.path().filename().string()) <= 2) continue;
            std::error_code error;
            const std::string target = fs::read_symlink(entry.path(), error).string();
            const bool daemons = target.rfind(root.path(), 0) == 0 && target.rfind(root.at("/Users/"), 0) != 0;
            EXPECT_FALSE(daemons || target.rfind("socket:", 0) == 0 || target.rfind(bootstrapLogPath, 0) == 0)
                << entry.path() << " -> " << target;
        }
        struct stat facts {};
        ASSERT_EQ(::stat(("/proc/" + std::to_string(tool)).c_str(), &facts), 0);
        EXPECT_EQ(facts.st_uid, kAlice);
        EXPECT_EQ(zeph::testing::readWholeFile("/proc/" + std::to_string(tool) + "/environ").find("ZEPH_ROOT"),
                  std::string::npos);
    }
    zeph->signal(SIGTERM);
    EXPECT_EQ(zeph->wait(20s).code, 0) << zeph->stderrText();
    // Gone, or a zombie left for whoever reaps orphans here.
    const auto ended = [](pid_t pid) {
        const std::string status = zeph::testing::readWholeFile("/proc/" + std::to_string(pid) + "/status");
        return status.empty() || status.find("\nState:\tZ") != std::string::npos;
    };
    for (const pid_t tool : tools) {
        EXPECT_TRUE(ChildProcess::waitFor([&] { return ended(tool); }, 10s)) << "tool " << tool << " outlived the daemon";
    }
}

}  // namespace
}  // namespace zeph_process_test
