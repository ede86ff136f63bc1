#include <gtest/gtest.h>

#include <cstdlib>

#include "TempRoot.h"
#include "log.h"
#include "platform/oslog/OsLog.h"

namespace {

using zeph::platform::oslog::OsLogCapture;

TEST(BootstrapLog, WritesUnderVarnSecureBootstrapWithTheRightType) {
    OsLogCapture capture;
    bootstrapLog(true, "first");
    bootstrapLog(false, "second");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.subsystem, "VarnSecure");
        EXPECT_EQ(line.category, "bootstrap");
    }
    // The flag picks the type: true logs an error, false a default line.
    EXPECT_EQ(lines[0].type, OS_LOG_TYPE_ERROR);
    EXPECT_EQ(lines[0].message, "first");
    EXPECT_EQ(lines[1].type, OS_LOG_TYPE_DEFAULT);
    EXPECT_EQ(lines[1].message, "second");
}

TEST(BootstrapLog, TheMessageIsTextNeverAFormat) {
    OsLogCapture capture;
    // Used as a format, this text would make %s and %n read arguments that were not passed.
    bootstrapLog(true, "100% done %s %n %{public}s");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].message, "100% done %s %n %{public}s");
}

TEST(BootstrapLog, MirrorsEachMessageAsOneLineIntoTheFileNamedByTheEnvironment) {
    zeph::testing::TempRoot root;
    const std::string file = root.path() + "/bootstrap.log";
    ::setenv("ZEPH_BOOTSTRAP_LOG_FILE", file.c_str(), 1);
    bootstrapLog(true, "Log init failed for 'EventsLoggerName': reason");
    bootstrapLog(false, "two\nlines");
    ::unsetenv("ZEPH_BOOTSTRAP_LOG_FILE");
    // The variable is looked up on each call, so unsetting it stops the mirroring at once.
    bootstrapLog(false, "not mirrored");
    // The newline in the second message became a space, which keeps one message to one line.
    EXPECT_EQ(root.readFile("/bootstrap.log"), "error: Log init failed for 'EventsLoggerName': reason\ndefault: two lines\n");
}

TEST(OsLogStandIn, InfoAndDebugAreDisabledLikeThePlatformDefault) {
    const os_log_t log = os_log_create("VarnSecure", "test");
    OsLogCapture capture;
    EXPECT_TRUE(os_log_type_enabled(log, OS_LOG_TYPE_DEFAULT));
    EXPECT_TRUE(os_log_type_enabled(log, OS_LOG_TYPE_ERROR));
    EXPECT_FALSE(os_log_type_enabled(log, OS_LOG_TYPE_INFO));
    EXPECT_FALSE(os_log_type_enabled(log, OS_LOG_TYPE_DEBUG));
    os_log_with_type(log, OS_LOG_TYPE_DEBUG, "%{public}s", "hidden");
    os_log_with_type(log, OS_LOG_TYPE_ERROR, "%{public}s=%d", "count", 3);
    // The debug line is dropped because its type is disabled, which leaves only the error.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].message, "count=3");
}

}  // namespace
