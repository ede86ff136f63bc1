// File DLP switched on and off through its real entry points, over one temporary root. The
// scanner, label store and policy engine are process-wide, so the tests build on each other and
// run in the order written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "ClassificationFixtures.h"
#include "ConfigManager.h"
#include "DlpPolicyDocuments.h"
#include "FileText.h"
#include "LogLines.h"
#include "MagicDatabaseFolder.h"
#include "ScannerRig.h"
#include "TempRoot.h"
#include "dlp/AppFileAccessCacheManager.h"
#include "dlp/DlpPolicyEngine.h"
#include "dlp/FileLabelDB.h"
#include "dlp/appFileDLP.h"
#include "globalConfigs.h"
#include "log.h"
#include "notifier/RecordingNoticeSink.h"
#include "paths/ZephPaths.h"

namespace {

namespace paths = zeph::paths;
using dlp_test::eventually;

struct ControlWorld : ::testing::Environment {
    void SetUp() override {
        root = std::make_unique<zeph::testing::TempRoot>();
        notices = std::make_unique<ScopedNoticeSink>(sink);
    }
    void TearDown() override {
        stopFileDLP();
        notices.reset();
        root.reset();  // before exit, while the path module's own state is still alive
    }
    std::unique_ptr<zeph::testing::TempRoot> root;
    RecordingNoticeSink sink;
    std::unique_ptr<ScopedNoticeSink> notices;
};

const auto* const kMagic = ::testing::AddGlobalTestEnvironment(new dlp_test::MagicDatabaseFolder);
auto* const kWorld = dynamic_cast<ControlWorld*>(::testing::AddGlobalTestEnvironment(new ControlWorld));

const zeph::testing::TempRoot& root() { return *kWorld->root; }

std::string userFile(const std::string& name, const std::string& bytes) {
    return root().writeFile("/Users/alice/" + name, bytes);
}

mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(FileDlpControl, StopBeforeAnyStartLogsThePauseLineOnly) {
    zeph::testing::LogLines logs(LOGGER);
    stopFileDLP();
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"[info] File DLP paused (scanning stopped)"});
}

TEST(FileDlpControl, MissingSettingsFileKeepsDlpOff) {
    zeph::testing::LogLines logs(LOGGER);
    EXPECT_FALSE(initializeFileDLP());
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[error] Failed to initialize File Monitor: Error: Failed to load pre scan config :", 0), 0u)
        << lines[0];
}

// The first switch-on once db.json is there: the pre-scan labels alice's files, and a file open
// gets what the event router will ask for.
TEST(FileDlpControl, SwitchOnClassifiesTheUsersFilesAndTheOpenIsBlocked) {
    const std::string docx = userFile("card.docx", dlp_test::cardDocx());
    const std::string mail = userFile("mail.txt", dlp_test::mailText());
    const std::string source = userFile("main.c", dlp_test::cSource());
    const std::string prose = userFile("notes.txt", dlp_test::plainProse());
    root().writeFile(paths::kDbJson, dlp_test::dbJson(true).dump(4));
    root().writeFile(paths::kAppJson, dlp_test::financialDocument("block").dump());
    ASSERT_TRUE(GlobalConfigs::getInstance()->initGlobalConfigs());

    zeph::testing::LogLines logs(LOGGER);
    ASSERT_TRUE(initializeFileDLP());
    EXPECT_TRUE(logs.has("[info] File DLP started/resumed successfully"));
    EXPECT_EQ(modeOf(root().at(paths::kFileLabelDbDir)), 0755u);
    EXPECT_EQ(modeOf(root().at(paths::kFileLabelDb)), 0600u);

    // Written at the end of the walk: the minute job reads it from there.
    ASSERT_TRUE(eventually([] { return root().readFile(paths::kDbJson).find("\"enabled\": false") != std::string::npos; }));
    FileLabelDB& store = FileLabelDB::getInstance();
    EXPECT_EQ(store.getFileRecord(docx).label, DataLabel::FINANCIAL);
    EXPECT_EQ(store.getFileRecord(mail).label, DataLabel::PII);
    EXPECT_EQ(store.getFileRecord(source).label, DataLabel::CODEBASE);
    EXPECT_EQ(store.getFileRecord(prose).label, DataLabel::NONE);
    EXPECT_EQ(store.getFileRecord(prose).file_path, prose);

    FileMeta meta;
    std::string message;
    AppFileAccessCacheManager::getInstance().getFileInfo(docx, 4096, meta, message);
    EXPECT_EQ(meta.status, FileMeta::kKnown);
    EXPECT_EQ(meta.label, DataLabel::FINANCIAL);
    std::string reason;
    EXPECT_EQ(qorv::dlp_engine::DlpPolicyEngine::instance().evaluateFanotifyEvent(
                  dlp_test::app(dlp_test::kEditor), qorv::ZephFileInfo{}, meta.label, reason),
              ACTION_BLOCK);
}

TEST(FileDlpControl, OffAndOnAgainSkipsTheSetUpAndResumes) {
    stopFileDLP();
    const std::string folder = root().at(paths::kFileLabelDbDir);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);  // a second set-up would make it 0755 again
    zeph::testing::LogLines logs(LOGGER);
    EXPECT_TRUE(initializeFileDLP());
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"[info] File DLP started/resumed successfully"});
    EXPECT_EQ(modeOf(folder), 0700u);

    const std::string later = userFile("later.txt", dlp_test::mailText() + "later\n");
    FileMonitor::getInstance().scanFile(later, SCAN_CHANGED);
    EXPECT_TRUE(eventually([&] { return FileLabelDB::getInstance().getFileRecord(later).label == DataLabel::PII; }));
}

TEST(FileDlpControl, IncidentRecordsAreHandedToTheNoticeSink) {
    ReportingInfo record;
    record.filename = "card.docx";
    g_reportingQueue.push(record);
    ASSERT_TRUE(eventually([] { return !kWorld->sink.reports().empty(); }));
    EXPECT_EQ(kWorld->sink.reports().back().filename, "card.docx");
}

TEST(PlainTextFile, ByExtension) {
    const std::pair<const char*, bool> cases[] = {{"/a/notes.txt", true}, {"/a/MAIN.C", true}, {"/a/x.swift", true},
                                                  {"/a/r.md", true},      {"/a/c.docx", false}, {"/a/p.pdf", false},
                                                  {"/a.txt/noext", false}, {"/a/dot.", false}};
    for (const auto& [path, plain] : cases) EXPECT_EQ(is_plain_text_file(path), plain) << path;
}

TEST(ProcessPaths, DescriptorsAndProcessesResolveThroughProc) {
    const std::string self = AppFileDLP::get_process_executable_path(::getpid());
    EXPECT_EQ(self, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(AppFileDLP::getPathFromFd(-1), "");
    EXPECT_EQ(AppFileDLP::get_process_executable_path(-1), "");
}

}  // namespace
