// The daemon with the endpoint flag on: file DLP starts at start-up, walks the users' folders and
// labels their files; a stop in the middle of the walk ends cleanly and the next start walks again.
// With the sample policy (com.example.editor blocked from FINANCIAL files) and events replayed
// through the simulated service: DLP is enforced as soon as the walk is over, a label follows its
// file to new names and changes with the file's content.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ClassificationFixtures.h"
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
                {"mtime_ns", static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec}};
    }
    static std::string folderOf(const std::string& path) { return fs::path(path).parent_path().string(); }
    static std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

    static json editor() {
        return {{"path", "/Applications/Editor.app/Contents/MacOS/Editor"},
                {"pid", 4101},
                {"uid", 501},
                {"signing_id", "com.example.editor"},
                {"team_id", "EXAMPLE001"}};
    }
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

}  // namespace
}  // namespace zeph_process_test
