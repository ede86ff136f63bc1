// A recovery key travels to the backend but never into a log file, an error report or standard
// output, with the daemon's real loggers writing their files.

#include <gtest/gtest.h>

#include <filesystem>

#include "BackendStandIn.h"
#include "ChildProcess.h"
#include "CommandHandler.h"
#include "FileText.h"
#include "NotifierRig.h"
#include "TempRoot.h"
#include "log.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zeph::testing::Reply;

// The first reply on this route is a 500 and the second a 200, so the key passes through both the
// failure and the success logging.
constexpr const char* kKeyRoute = "/zephapp/endpoint/disk-recovery-keys";

TEST(RecoveryKeyLogs, TheKeyIsInTheUploadAndInNoLogFile) {
    zeph::testing::TempRoot root;
    // Has to follow the creation of root, because the loggers' files are later looked for under
    // it.
    ASSERT_TRUE(initializeLoggingSystems());
    const std::string key = "RK7Q-2W4E-9PLM-XC3V-88ZT-QQ1A";
    zeph::testing::BackendStandIn backend;
    // Refused once, then accepted with a reply that echoes the key.
    backend.onSequence("POST", kKeyRoute, {Reply::json(500, "{}"), Reply::json(200, R"({"key":")" + key + "\"}")});

    // Everything printed from here until GetCapturedStdout() is kept, including output from the
    // notifier's threads.
    testing::internal::CaptureStdout();
    {
        fs::create_directories(fs::path(root.at(zeph::paths::kIncidentStore)).parent_path());
        root.writeFile(zeph::paths::kServerConfigJson, notifier_test::serverConfig(backend.baseUrl(), 443).dump());
        coreUtility::CommandHandler commands;
        GlobalConfigs configs(commands);
        configs.initGlobalConfigs();
        configs.updateAccessToken("tok");
        platform::FakeClock wall;
        notifier_test::FakeBootClock boot;
        varn::TrustedClock clock(wall, boot, root.at(zeph::paths::kTrustedTimeFile));

        NotifierSetup setup;
        setup.storePath = root.at(zeph::paths::kIncidentStore);
        setup.answerSocketPath = root.at(zeph::paths::kAppAnswerSocket);
        setup.configs = &configs;
        setup.clock = &clock;
        setup.httpClients = notifier_test::standInClients(backend);
        setup.appTransport = std::make_shared<notifier_test::RecordingTransport>();
        setup.recoveryKeyRetryInterval = 100ms;
        // Declared after the clock, the configuration and the command handler, so it is destroyed
        // before the things it points to.
        notifier subject(std::move(setup));

        DiskRecoveryInfo record;
        record.recovery_key = key;
        record.endpoint = "HW-1";
        record.source = "alice";
        subject.storeDiskRecoveryKey(record);
        ASSERT_TRUE(backend.waitForRequest("POST", kKeyRoute, 2, 10s));
        // The second request arriving does not yet mean its reply was handled. An empty table
        // does, since the row is deleted only after the 200.
        ASSERT_TRUE(zeph::testing::ChildProcess::waitFor(
            [&] {
                std::string error;
                return subject.getRecordsForDiskRecovery(10, error).empty();
            },
            10s));
    }
    // Taken after the block has destroyed the notifier, so its last lines are included.
    const std::string out = testing::internal::GetCapturedStdout();
    // Loggers may hold lines in a buffer; without the flush, the search could miss a key that had
    // not been written yet.
    flushAllLoggers();

    // Shows that the key really was in use. Without this, the searches below would also pass if
    // the key had never been sent.
    EXPECT_NE(backend.requestsTo("POST", kKeyRoute).at(0).body.find(key), std::string::npos);
    EXPECT_EQ(out.find(key), std::string::npos) << out;
    // Counted so that an empty or wrong log directory cannot pass as one without the key.
    std::size_t logFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root.at(zeph::paths::kLogDir))) {
        if (!entry.is_regular_file()) continue;
        ++logFiles;
        EXPECT_EQ(zeph::testing::readWholeFile(entry.path()).find(key), std::string::npos) << entry.path();
    }
    EXPECT_GE(logFiles, 6u);
    // The success line proves that this upload was logged to the files just searched.
    EXPECT_NE(zeph::testing::readWholeFile(root.at(zeph::paths::kGeneralLog)).find("Disk recovery key sent success!!"), std::string::npos);

    // The global handles and spdlog's own registry each keep the loggers alive, so both are
    // cleared. Otherwise they would hold on to files under the temporary root, and their names
    // could not be registered again in this process.
    for (auto* handle : {&LOGGER, &LOGGER_DC, &LOGGER_AC, &LOGGER_DLP, &LOGGER_SP, &EVENTS_LOGGER}) handle->reset();
    spdlog::drop_all();
}

}  // namespace
