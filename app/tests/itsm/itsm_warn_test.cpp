#include "app/itsm/itsm_warn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/service/app_error.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using namespace std::chrono_literals;

class ItsmWarnTest : public LoggerFixture {
protected:
    ItsmWarnTest() {
        _resetItsmWarnFilter();
        startRecordedReporting();
        reports->clear();
    }
    ~ItsmWarnTest() override {
        itsmWarnSentryLive() = [] { return SentryWrapper::instance().isRunning(); };
        _resetItsmWarnFilter();
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& event : reports->all()) texts.push_back(event.message);
        return texts;
    }
};

TEST_F(ItsmWarnTest, ALiveReportingSeesAWarningOncePerWindowWithDigitsFolded) {
    itsmWarnSentryLive() = [] { return true; };
    itsmWarn("ITSM: poll 12345 failed");
    itsmWarn("ITSM: poll 67890 failed");  // the same text once digits are folded: information only
    itsmWarn("ITSM: poll 123 failed");    // three digits are not folded
    EXPECT_EQ(messages(), (std::vector<std::string>{"Warning: ITSM: poll 12345 failed", "Warning: ITSM: poll 123 failed"}));

    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(361min));
    itsmWarn("ITSM: poll 55555 failed");
    EXPECT_EQ(messages().size(), 3u);
}

TEST_F(ItsmWarnTest, WithoutLiveReportingEveryOccurrenceIsAWarning) {
    itsmWarnSentryLive() = [] { return false; };
    itsmWarn("ITSM: respond 12345 failed");
    itsmWarn("ITSM: respond 12345 failed");
    EXPECT_EQ(messages().size(), 2u);
    itsmWarnSentryLive() = []() -> bool { throw std::runtime_error("no flag"); };
    itsmWarn("ITSM: respond 12345 failed");  // a live flag that fails counts as not live
    EXPECT_EQ(messages().size(), 3u);
}

TEST_F(ItsmWarnTest, ALineBreakInAWarningCannotStartAnotherLine) {
    itsmWarn(QString("ITSM: feed said \"ok\nERROR: forged\r\x01\"") + QChar(0x2028));
    EXPECT_EQ(messages(), std::vector<std::string>{"Warning: ITSM: feed said \"ok\\nERROR: forged\\r\\u0001\"\\u2028"});
}

template <class Error>
std::exception_ptr caught(Error error) {
    return std::make_exception_ptr(std::move(error));
}

TEST_F(ItsmWarnTest, ExpectedFailuresAreWarningsAndAnythingElseADefect) {
    struct Row {
        const char* context;
        std::exception_ptr error;
        const char* warning;  // nullptr: a defect
    };
    nlohmann::json text = "x";
    std::exception_ptr typeError;
    try {
        (void)text.get<int>();
    } catch (...) {
        typeError = std::current_exception();
    }
    const Row rows[] = {
        {"ITSM: a", caught(AppError::timeout(8000ms)), "ITSM: a: TimeoutError: timed out after 8s"},
        {"ITSM: b", caught(AppError::withOsError(AppErrorKind::FileSystem, "write", {28, "No space left"})),
         "ITSM: b: FileSystemError: write (OS error 28: No space left)"},
        {"ITSM: c", caught(AppError(AppErrorKind::Socket, "reset")), "ITSM: c: SocketError: reset"},
        {"ITSM: d", caught(AppError(AppErrorKind::Tls, "handshake")), "ITSM: d: TlsError: handshake"},
        {"ITSM: e", caught(AppError(AppErrorKind::HttpProtocol, "bad status line")), "ITSM: e: HttpError: bad status line"},
        {"ITSM: f", caught(AppError::platformChannel("UNAVAILABLE", "no window")),
         "ITSM: f: PlatformChannelError: UNAVAILABLE: no window"},
        {"ITSM: g", caught(AppError::missingNativeSide("info")), "ITSM: g: MissingNativeSideError: no native side for this call"},
        {"ITSM: h", caught(ItsmFileRefused("state.json is a link")), "ITSM: h: ItsmFileRefused: state.json is a link"},
        {"ITSM: i", caught(ItsmHttpException(ItsmHttpFailure::server, "status 503", 503)), "ITSM: i: ItsmHttpException: status 503"},
        {"ITSM: j", caught(ItsmHttpCancelled()), "ITSM: j: ItsmHttpCancelled: cancelled"},
        {"ITSM: k", caught(SupportFileException("not an image")), "ITSM: k: SupportFileException: not an image"},
        {"ITSM: l", caught(SupportRangeRefused("range 0-9")), "ITSM: l: SupportRangeRefused: range 0-9"},
        // The platform's own words follow the kind.
        {"ITSM: m", caught(std::filesystem::filesystem_error("copy", std::make_error_code(std::errc::io_error))),
         "ITSM: m: FileSystemError: "},
        {"ITSM: n", caught(std::logic_error("record without id")), nullptr},
        {"ITSM: o", caught(AppError(AppErrorKind::Type, "a text")), nullptr},
        {"ITSM: p", caught(AppError(AppErrorKind::Format, "bad number")), nullptr},
        {"ITSM: q", typeError, nullptr},
        {"ITSM: r", caught(42), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.context);
        reports->clear();
        QStringList warned;
        reportFailure(row.context, row.error, StackTrace::fromText("#0 poll"), [&](const QString& t) { warned << t; });
        const auto events = reports->all();
        if (row.warning != nullptr) {
            ASSERT_EQ(warned.size(), 1);
            if (QString(row.warning).endsWith(": ")) {
                EXPECT_TRUE(warned[0].startsWith(row.warning)) << warned[0];
            } else {
                EXPECT_EQ(warned[0], row.warning);
            }
            EXPECT_TRUE(events.empty());
        } else {
            EXPECT_TRUE(warned.isEmpty());
            ASSERT_EQ(events.size(), 1u);
            ASSERT_TRUE(events[0].exception.has_value());
            EXPECT_EQ(events[0].exception->value.rfind(std::string(row.context) + ": ", 0), 0u) << events[0].exception->value;
        }
    }
}

TEST_F(ItsmWarnTest, AnExpectedFailureWithoutACallbackGoesThroughTheWarningPath) {
    itsmWarnSentryLive() = [] { return true; };
    reportFailure("ITSM: poll failed", caught(AppError::timeout(15000ms)), StackTrace());
    reportFailure("ITSM: poll failed", caught(AppError::timeout(15000ms)), StackTrace());
    EXPECT_EQ(messages(), std::vector<std::string>{"Warning: ITSM: poll failed: TimeoutError: timed out after 15s"});
}

TEST_F(ItsmWarnTest, AWarningCallbackThatThrowsNeverReachesTheCaller) {
    EXPECT_NO_THROW(reportFailure("ITSM: s", caught(AppError::timeout()), StackTrace(),
                                  [](const QString&) { throw std::runtime_error("sink down"); }));
    EXPECT_NO_THROW(reportFailure("ITSM: t", std::exception_ptr(), StackTrace()));
}

TEST(ReportFailure, ExpectedKindsWarnOthersGoToTheLogger) {
    static QStringList warned;
    warned.clear();
    reportFailure("ITSM poll", AppError::timeout(), StackTrace(), [](const QString& text) { warned << text; });
    EXPECT_EQ(warned, QStringList{"ITSM poll: TimeoutError: timed out"});
    reportFailure("ITSM poll", std::runtime_error("bug"), StackTrace(), [](const QString& text) { warned << text; });
    EXPECT_EQ(warned.size(), 1);
}

}  // namespace
