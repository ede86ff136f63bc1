#include "varn/BackendSentry.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "TempRoot.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/oslog/OsLog.h"
#include "varn/ErrorReporting.h"
#include "RecordedReporting.h"
#include "varn/RecordingTransport.h"

namespace {

namespace paths = zeph::paths;
using Lines = std::vector<std::pair<bool, std::string>>;

class BackendSentryTest : public ::testing::Test {
protected:
    void SetUp() override {
        varn::setTransportFactory(varn::recordingTransportFactory(recorded));
        ::setenv("ZEPH_SENTRY_DSN", "https://pub@reports.test/1", 1);
        varn::setHardwareIdProvider([] { return std::string("hw-1"); });
    }
    void TearDown() override {
        varn_test::stopRecordedReporting();
        varn::setHardwareIdProvider({});
        ::unsetenv("ZEPH_SENTRY_DSN");
    }

    void deployHandler(mode_t mode) const {
        const std::string path = root.writeFile(paths::kCrashpadHandler, "#!/bin/sh\n");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    Lines osLogLines() const {
        Lines lines;
        for (const auto& line : osLog.lines()) lines.emplace_back(line.isError(), line.message);
        return lines;
    }

    zeph::testing::TempRoot root;
    zeph::platform::oslog::OsLogCapture osLog;
    std::shared_ptr<varn::RecordedEvents> recorded = std::make_shared<varn::RecordedEvents>();
};

TEST_F(BackendSentryTest, StartsWithTheReleaseEnvironmentAndHardwareTag) {
    root.writeFile(paths::kServerConfigJson, R"({"app_version":"3.1.4","environment":"prod","other":1})");
    deployHandler(0755);

    initializeBackendSentry();

    EXPECT_TRUE(varn::isEnabled());
    EXPECT_EQ(osLogLines(), (Lines{{false, "Sentry: backend initialized (release=VarnBackend-Mac@3.1.4, env=prod)"}}));
    const auto events = recorded->all();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "Backend Sentry started successfully");
    EXPECT_EQ(events[0].level, varn::Level::Info);
    EXPECT_EQ(events[0].logger, "backend");
    EXPECT_EQ(events[0].release, "VarnBackend-Mac@3.1.4");
    EXPECT_EQ(events[0].environment, "prod");
    EXPECT_EQ(events[0].tags, (std::map<std::string, std::string>{{"hardware_id", "hw-1"}}));
}

TEST_F(BackendSentryTest, AMissingAppVersionGivesTheUnknownRelease) {
    root.writeFile(paths::kServerConfigJson, R"({"environment":"prod"})");
    deployHandler(0755);
    initializeBackendSentry();
    ASSERT_EQ(recorded->all().size(), 1u);
    EXPECT_EQ(recorded->all()[0].release, "VarnBackend-Mac@unknown");
}

TEST_F(BackendSentryTest, AnEmptyHardwareIdLeavesTheTagOut) {
    varn::setHardwareIdProvider([] { return std::string(); });
    root.writeFile(paths::kServerConfigJson, R"({"app_version":"1","environment":"prod"})");
    deployHandler(0755);
    initializeBackendSentry();
    ASSERT_EQ(recorded->all().size(), 1u);
    EXPECT_TRUE(recorded->all()[0].tags.empty());
}

TEST_F(BackendSentryTest, StaysOffWithoutADsn) {
    ::setenv("ZEPH_SENTRY_DSN", "", 1);
    initializeBackendSentry();
    EXPECT_FALSE(varn::isEnabled());
    EXPECT_EQ(osLogLines(), (Lines{{false, "Sentry: DSN not configured — backend Sentry disabled"}}));
}

TEST_F(BackendSentryTest, StaysOffWhenTheConfigurationCannotBeRead) {
    initializeBackendSentry();
    EXPECT_FALSE(varn::isEnabled());
    EXPECT_EQ(osLogLines(), (Lines{{true, "Sentry: cannot read " + root.at(paths::kServerConfigJson) +
                                              " (No such file or directory) — backend Sentry disabled"}}));
}

TEST_F(BackendSentryTest, StaysOffOnAParseOrTypeError) {
    for (const char* text : {"{not json", "[1,2]", R"({"environment":5})", R"({"environment":"p","app_version":[1]})"}) {
        SCOPED_TRACE(text);
        root.writeFile(paths::kServerConfigJson, text);
        zeph::platform::oslog::OsLogCapture capture;
        initializeBackendSentry();
        EXPECT_FALSE(varn::isEnabled());
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].isError());
        const std::string& message = lines[0].message;
        EXPECT_EQ(message.rfind("Sentry: parse error on serverConfig.json (", 0), 0u) << message;
        const std::string tail = ") — backend Sentry disabled";
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    }
}

TEST_F(BackendSentryTest, StaysOffWithoutAnEnvironmentAndNamesTheFullPath) {
    for (const char* text : {R"({"app_version":"1"})", R"({"app_version":"1","environment":""})"}) {
        root.writeFile(paths::kServerConfigJson, text);
        zeph::platform::oslog::OsLogCapture capture;
        initializeBackendSentry();
        EXPECT_FALSE(varn::isEnabled());
        ASSERT_EQ(capture.lines().size(), 1u) << text;
        EXPECT_TRUE(capture.lines()[0].isError());
        EXPECT_EQ(capture.lines()[0].message, "Sentry: 'environment' missing/empty in " +
                                                  root.at(paths::kServerConfigJson) + " — backend Sentry disabled");
    }
}

TEST_F(BackendSentryTest, StaysOffWhenNoCrashHandlerIsShippedOrDeployed) {
    root.writeFile(paths::kServerConfigJson, R"({"environment":"prod"})");
    initializeBackendSentry();
    EXPECT_FALSE(varn::isEnabled());
    EXPECT_EQ(osLogLines(),
              (Lines{{true, "Sentry: crashpad_handler missing — sentry_init() cannot run, backend Sentry disabled"}}));
}

TEST_F(BackendSentryTest, AnUnusableDsnIsAFailedInit) {
    ::setenv("ZEPH_SENTRY_DSN", "reports.test/1", 1);
    root.writeFile(paths::kServerConfigJson, R"({"environment":"prod"})");
    deployHandler(0755);
    initializeBackendSentry();
    EXPECT_FALSE(varn::isEnabled());
    EXPECT_EQ(osLogLines(), (Lines{{true, "Sentry: sentry_init() failed (rc=1) — backend Sentry disabled"}}));
}

// Start-up's general-log lines and the client's diagnostics land in LOGGER once it exists.
class WithGeneralLogger : public BackendSentryTest {
protected:
    void SetUp() override {
        BackendSentryTest::SetUp();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
        sink->set_pattern("[%l] %v");
        LOGGER = std::make_shared<spdlog::logger>("test-general", sink);
        LOGGER->set_level(spdlog::level::trace);
    }
    void TearDown() override {
        LOGGER.reset();
        BackendSentryTest::TearDown();
    }
    static void forward(varn::Level level, const char* format, ...) {
        va_list args;
        va_start(args, format);
        varn::forwardNativeDiagnostic(level, format, args, nullptr);
        va_end(args);
    }

    std::ostringstream text;
};

TEST_F(WithGeneralLogger, NativeDiagnosticsAreCutAt1023BytesAndLevelled) {
    forward(varn::Level::Error, "%s", std::string(5000, 'x').c_str());
    forward(varn::Level::Warning, "queue %d", 7);
    EXPECT_EQ(text.str(), "[error] Sentry[native]: " + std::string(1023, 'x') + "\n[info] Sentry[native]: queue 7\n");
}

TEST_F(WithGeneralLogger, TheStartLineNamesReleaseEnvironmentAndHardwareId) {
    root.writeFile(paths::kServerConfigJson, R"({"app_version":"2","environment":"prod"})");
    deployHandler(0755);
    initializeBackendSentry();
    for (const char* deploymentLine : {"Sentry: deployed", "Sentry: crashpad_handler", "Sentry: failed to copy"}) {
        EXPECT_EQ(text.str().find(deploymentLine), std::string::npos) << "a deployed handler is used silently";
    }
    EXPECT_NE(text.str().find("[info] Sentry: backend initialized (release=VarnBackend-Mac@2, env=prod, hardware_id=hw-1)\n"),
              std::string::npos)
        << text.str();
}

}  // namespace
