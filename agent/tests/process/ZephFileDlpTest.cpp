// The daemon with the endpoint flag on: file DLP starts at start-up, walks the users' folders and
// labels their files; a stop in the middle of the walk ends cleanly and the next start walks again.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "ClassificationFixtures.h"
#include "ZephProcessRig.h"
#include "dlp/FileLabelDB.h"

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

}  // namespace
}  // namespace zeph_process_test
