// File opens answered end to end: the simulated service delivers to the client, the client asks
// the router on the daemon's services, and those reach the real access cache, label store (a
// SQLite file under a temporary root), policy engine and scanner. The DLP world is process-wide,
// so the tests build on each other and run in the order written.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ClassificationFixtures.h"
#include "DlpPolicyDocuments.h"
#include "EndpointSecurity/EndpointSecurityClient.h"
#include "FeatureFlags.h"
#include "FileText.h"
#include "LogLines.h"
#include "MagicDatabaseFolder.h"
#include "ScannerRig.h"
#include "TempRoot.h"
#include "Zeph/PathExclusions.h"
#include "dlp/FileLabelDB.h"
#include "dlp/appFileDLP.h"
#include "globalConfigs.h"
#include "log.h"
#include "notifier/RecordingNoticeSink.h"
#include "paths/ZephPaths.h"
#include "platform/es/EndpointSecuritySimulator.h"
#include "platform/es/EsMessageBuilder.h"

namespace {

namespace paths = zeph::paths;
using dlp_test::eventually;
using platform::es::Simulator;
using platform::es::DeliveryStatus;
using platform::es::EsMessageBuilder;
using platform::es::FileBuilder;
using platform::es::ProcessBuilder;

struct DlpWorld : ::testing::Environment {
    void SetUp() override {
        root = std::make_unique<zeph::testing::TempRoot>();
        notices = std::make_unique<ScopedNoticeSink>(sink);
    }
    void TearDown() override {
        g_endpointDlpActive.store(false);
        deleteEndpointSecurityClient();
        Simulator::instance().reset();
        stopFileDLP();
        notices.reset();
        root.reset();
    }
    std::unique_ptr<zeph::testing::TempRoot> root;
    RecordingNoticeSink sink;
    std::unique_ptr<ScopedNoticeSink> notices;
    std::string card;  // a FINANCIAL file, classified by the pre-scan
};

const auto* const kMagic = ::testing::AddGlobalTestEnvironment(new dlp_test::MagicDatabaseFolder);
auto* const kWorld = dynamic_cast<DlpWorld*>(::testing::AddGlobalTestEnvironment(new DlpWorld));

// Delivers an open of `path` by `signingId` and returns the flags the client answered with.
std::uint32_t answerToOpen(const std::string& path, const std::string& signingId, std::int32_t fflag) {
    // The message carries the file's stat, as the system's does: the access cache takes the size from it.
    const auto size = static_cast<std::int64_t>(zeph::testing::readWholeFile(path).size());
    const auto open = EsMessageBuilder::open(FileBuilder(path).size(size))
                          .flags(fflag)
                          .process(ProcessBuilder("/Applications/Editor.app/Contents/MacOS/Editor")
                                       .pid(3100)
                                       .signingId(signingId))
                          .build();
    const auto delivery = Simulator::instance().deliverSync(open.message());
    EXPECT_EQ(delivery.status, DeliveryStatus::Delivered);
    EXPECT_EQ(delivery.outcome.answer, platform::es::AnswerKind::Flags);
    EXPECT_FALSE(delivery.outcome.cacheRequested);
    return delivery.outcome.answered ? delivery.outcome.flags : 0xFFFFFFFFu;
}

TEST(RouterEndToEnd, DlpStartsAndTheClientSubscribes) {
    const zeph::testing::TempRoot& root = *kWorld->root;
    kWorld->card = root.writeFile("/Users/alice/card.docx", dlp_test::cardDocx());
    // A size window written out: to the pre-filter a 0 would mean a limit of 0 bytes.
    root.writeFile(paths::kDbJson, dlp_test::dbJson(true, 1, 10).dump(4));
    root.writeFile(paths::kAppJson, dlp_test::financialDocument("block").dump());
    ASSERT_TRUE(GlobalConfigs::getInstance()->initGlobalConfigs());
    ASSERT_TRUE(initializeFileDLP());
    ASSERT_TRUE(eventually([&] { return root.readFile(paths::kDbJson).find("\"enabled\": false") != std::string::npos; }));
    ASSERT_EQ(FileLabelDB::getInstance().getFileRecord(kWorld->card).label, DataLabel::FINANCIAL);

    initializePathExclusions();  // the pre-scan is over: the gate opens
    ASSERT_FALSE(g_prescanEnabled.load());
    g_endpointDlpActive.store(true, std::memory_order_release);

    Simulator::instance().reset();
    // Opens need neither the identity bootstrap nor the watchdog, whose queues would log on after
    // the tests' log captures are gone.
    setConnectedClientServices({});
    const char* argv[] = {"zeph", nullptr};
    ASSERT_TRUE(initializeEndpointSecurity(1, argv));
}

TEST(RouterEndToEnd, TheBlockedAppIsAnsweredWithNoFlagsAndTheUserIsTold) {
    zeph::testing::LogLines main(LOGGER);
    zeph::testing::LogLines dlp(LOGGER_DLP);
    EXPECT_EQ(answerToOpen(kWorld->card, dlp_test::kEditor, macos::kFRead), 0u);
    EXPECT_EQ(main.count("*** BLOCKED EVENT: "), 1u);
    EXPECT_EQ(main.count(" (1) ***"), 1u);
    EXPECT_EQ(dlp.count("DLP: *** BLOCKING ACCESS *** - App: [/Applications/Editor.app/Contents/MacOS/Editor] -> File: [" +
                        kWorld->card + "]"),
              1u);

    // The notice and the incident follow from the background queue and the incident queue.
    ASSERT_TRUE(eventually([] { return kWorld->sink.notices().size() == 1; }));
    ASSERT_TRUE(eventually([] { return kWorld->sink.reports().size() == 1; }));
    const ReportingInfo incident = kWorld->sink.reports()[0];
    EXPECT_EQ(incident.policy, "DLP Policy");
    EXPECT_EQ(incident.filename, kWorld->card);
    EXPECT_EQ(incident.destination, "FilePath: " + kWorld->card);
    EXPECT_EQ(incident.report_type, REPORT_TYPE{3});
    EXPECT_EQ(incident.action, ACTION_BLOCK);
}

TEST(RouterEndToEnd, AnAllowedAppGetsExactlyTheFlagsItAskedFor) {
    EXPECT_EQ(answerToOpen(kWorld->card, "com.example.viewer", macos::kFRead), static_cast<std::uint32_t>(macos::kFRead));
    EXPECT_EQ(answerToOpen(kWorld->card, "com.example.viewer", macos::kFRead | macos::kFWrite),
              static_cast<std::uint32_t>(macos::kFRead | macos::kFWrite));
}

TEST(RouterEndToEnd, AnUnknownFileIsAllowedAndClassifiedInTheBackground) {
    const std::string later = kWorld->root->writeFile("/Users/alice/later.docx", dlp_test::cardDocx());
    ASSERT_FALSE(FileLabelDB::getInstance().fileExists(later));
    EXPECT_EQ(answerToOpen(later, dlp_test::kEditor, macos::kFRead), static_cast<std::uint32_t>(macos::kFRead));
    ASSERT_TRUE(eventually([&] { return FileLabelDB::getInstance().fileExists(later); }));
    EXPECT_EQ(FileLabelDB::getInstance().getFileRecord(later).label, DataLabel::FINANCIAL);
}

TEST(RouterEndToEnd, WithDlpOffEveryOpenIsAllowed) {
    g_endpointDlpActive.store(false, std::memory_order_release);
    EXPECT_EQ(answerToOpen(kWorld->card, dlp_test::kEditor, macos::kFRead), static_cast<std::uint32_t>(macos::kFRead));
}

}  // namespace
