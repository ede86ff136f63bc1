/*
 * Checks configuration defaults, the wording of dates and times, and where a reported failure
 * goes. The three tests share no state. The time checks compare against a fixed "now", so their
 * results do not depend on the day they run.
 */
#include "app/pending_subsystems.h"

#include <gtest/gtest.h>

#include "app/config/itsm_config.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/service/app_error.h"
#include "app/service/stack_trace.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

TEST(ItsmConfigDefaults, AsDocumented) {
    EXPECT_EQ(ItsmConfig::logDedupeWindow(), std::chrono::minutes(360));
    EXPECT_EQ(ItsmConfig::shellFirstFrameTimeout(), std::chrono::seconds(2));
    EXPECT_EQ(ItsmConfig::appJsonMaxBytes(), 2097152);
    EXPECT_EQ(ItsmConfig::safeBackendPort(0), 444);
    // 65535 is the highest port number, so 65536 is the first value above the range; like 0, it
    // falls back to 444.
    EXPECT_EQ(ItsmConfig::safeBackendPort(65536), 444);
    EXPECT_EQ(ItsmConfig::safeBackendPort(8443), 8443);
}

TEST(ItsmTimeFormat, DayMonthClockAndSentTime) {
    const QDateTime now(QDate(2025, 3, 12), QTime(15, 40));  // a Wednesday, local time
    // The formatter gets the offset that local time has at this moment, so 15:40 stays 15:40 in
    // whatever time zone the test runs.
    const std::chrono::seconds offset(now.offsetFromUtc());
    const ItsmTimeFormat twentyFour(offset, true);
    const ItsmTimeFormat twelve(offset, false);
    EXPECT_EQ(twentyFour.dayMonth(now), "12 Mar");
    EXPECT_EQ(twentyFour.clock(now), "15:40");
    EXPECT_EQ(twelve.clock(now), "3:40 PM");
    EXPECT_EQ(twelve.clock(QDateTime(QDate(2025, 3, 12), QTime(0, 5))), "12:05 AM");
    EXPECT_EQ(twentyFour.sentTime(QDateTime(QDate(2025, 3, 12), QTime(9, 1)), now), "09:01");
    EXPECT_EQ(twentyFour.sentTime(QDateTime(QDate(2025, 3, 10), QTime(9, 1)), now), "Mon 09:01");
    // The age picks the form: the same day gives the clock, two days back adds the weekday, and
    // seven days back gives only the date.
    EXPECT_EQ(twentyFour.sentTime(QDateTime(QDate(2025, 3, 5), QTime(9, 1)), now), "5 Mar");
}

TEST(ReportFailure, ExpectedKindsWarnOthersGoToTheLogger) {
    // Being static, the list can be used by lambdas that capture nothing. It outlives the test
    // body, so it is cleared before use.
    static QStringList warned;
    warned.clear();
    reportFailure("ITSM poll", AppError::timeout(), StackTrace(), [](const QString& text) { warned << text; });
    EXPECT_EQ(warned, QStringList{"ITSM poll: TimeoutError: timed out"});
    reportFailure("ITSM poll", std::runtime_error("bug"), StackTrace(), [](const QString& text) { warned << text; });
    // The count stays at 1 because a plain runtime_error is not an expected kind and does not
    // reach the warning callback.
    EXPECT_EQ(warned.size(), 1);
}

}  // namespace
