/*
 * Tests the process-wide reporting client through its free functions, with a transport that keeps
 * events in memory. The fixture installs the transport factory, start() initialises the client,
 * and calls such as sentryError then produce events that the test reads from the shared store.
 * Tags and user data set on the client are merged into events on their way to the transport.
 * Teardown closes the client and resets the factory, since that state would otherwise leak into
 * the next test.
 */
#include "varn/ReportingClient.h"

#include <gtest/gtest.h>

#include "varn/Dsn.h"
#include "varn/ErrorReporting.h"
#include "RecordedReporting.h"
#include "varn/RecordingTransport.h"

namespace {

using namespace std::chrono_literals;

class ReportingClientTest : public ::testing::Test {
protected:
    // The factory has to be in place before init, which uses it to create the transport.
    void SetUp() override { varn::setTransportFactory(varn::recordingTransportFactory(recorded)); }
    void TearDown() override { varn_test::stopRecordedReporting(); }
    // A failed ASSERT here returns from this helper only; the calling test carries on.
    void start() {
        varn::Options options;
        options.dsn = "https://key@reports.test/1";
        options.release = "VarnBackend-Mac@2.0";
        options.environment = "staging";
        ASSERT_EQ(varn::init(options), 0);
    }

    // Shared with the recording transport, so the test can read the events without access to the
    // transport itself.
    std::shared_ptr<varn::RecordedEvents> recorded = std::make_shared<varn::RecordedEvents>();
};

TEST_F(ReportingClientTest, WhileOffEveryCallDoesNothing) {
    EXPECT_FALSE(varn::isEnabled());
    varn::sentryError("lost");
    varn::sentrySetOrgId("org");
    // With reporting off nothing is pending, so flush succeeds even with a zero limit.
    EXPECT_TRUE(varn::flush(0ms));
    EXPECT_TRUE(recorded->all().empty());
}

TEST_F(ReportingClientTest, MessagesCarryTheirLevelTheBackendLoggerAndTheRunSettings) {
    start();
    varn::sentryError("e");
    varn::sentryWarn("w");
    varn::sentryInfo("i");
    // A failed request is still reported at Info level, with the status and error code placed in
    // the message text.
    varn::sentryRequestResult("get-config", 503, "timeout");

    const auto events = recorded->all();
    ASSERT_EQ(events.size(), 4u);
    const std::pair<varn::Level, std::string> expected[] = {
        {varn::Level::Error, "e"},
        {varn::Level::Warning, "w"},
        {varn::Level::Info, "i"},
        {varn::Level::Info, "[request][backend] get-config http_status=503 error_code=timeout"},
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].level, expected[i].first);
        EXPECT_EQ(events[i].message, expected[i].second);
        EXPECT_EQ(events[i].logger, "backend");
        EXPECT_EQ(events[i].release, "VarnBackend-Mac@2.0");
        EXPECT_EQ(events[i].environment, "staging");
        EXPECT_EQ(events[i].eventId.size(), 32u);
    }
    EXPECT_NE(events[0].eventId, events[1].eventId);
}

TEST_F(ReportingClientTest, CapturedEventsGetTheScopeTagsAndUserButKeepTheirOwnTags) {
    EXPECT_FALSE(varn::captureEvent(varn::Event{}));  // off: nothing taken
    start();
    varn::setTag("product", "p");
    // Same key as the event's own tag below. The event's "auth" wins over "scope", while
    // "product", which the event lacks, is added.
    varn::setTag("logger", "scope");
    varn::setUser({{"hw_id", "HW-1"}});
    varn::Event event;
    event.level = varn::Level::Error;
    event.logger = "auth";
    event.message = "m";
    event.tags = {{"logger", "auth"}};
    event.fingerprint = {"f"};
    event.details = {{"status", "403"}};
    event.exception = varn::ExceptionInfo{"T", "v", {"inner", "outer"}};
    ASSERT_TRUE(varn::captureEvent(event));

    const auto events = recorded->all();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].tags, (std::map<std::string, std::string>{{"logger", "auth"}, {"product", "p"}}));
    EXPECT_EQ(events[0].user, (std::map<std::string, std::string>{{"hw_id", "HW-1"}}));
    EXPECT_EQ(events[0].release, "VarnBackend-Mac@2.0");
    // The event was passed without an id, so the client must have filled in the 32 characters.
    EXPECT_EQ(events[0].eventId.size(), 32u);
    EXPECT_EQ(events[0].fingerprint, std::vector<std::string>{"f"});
    ASSERT_TRUE(events[0].exception);
    EXPECT_EQ(events[0].exception->stack, (std::vector<std::string>{"inner", "outer"}));
}

TEST_F(ReportingClientTest, AnEmptyOrgIdLeavesTheEarlierTagInPlace) {
    start();
    varn::setTag("hardware_id", "hw-1");
    varn::sentrySetOrgId("org-1");
    // An empty id is ignored; it neither clears the tag nor sends an empty one, so "org-1"
    // remains.
    varn::sentrySetOrgId("");
    varn::sentryInfo("tagged");
    const auto events = recorded->all();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].tags, (std::map<std::string, std::string>{{"hardware_id", "hw-1"}, {"org_id", "org-1"}}));
}

TEST_F(ReportingClientTest, InitFailsOnABadDsnOrAMissingTransport) {
    varn::Options options;
    options.dsn = "not a dsn";
    EXPECT_EQ(varn::init(options), 1);
    EXPECT_FALSE(varn::isEnabled());

    // The DSN is valid this time, so init gets as far as the factory, and the null transport gives
    // status 2 instead of 1. Reporting stays off in both cases.
    varn::setTransportFactory([](const varn::Dsn&, const varn::Diagnostics&) { return nullptr; });
    options.dsn = "https://k@reports.test/1";
    EXPECT_EQ(varn::init(options), 2);
    EXPECT_FALSE(varn::isEnabled());
}

TEST_F(ReportingClientTest, DiagnosticsReachTheLoggerOnlyInDebugMode) {
    // Static so that the lambda can use it without a capture. It keeps its content between runs in
    // one process, hence the clear.
    static std::vector<std::string> seen;
    seen.clear();
    varn::Options options;
    options.dsn = "bad";
    options.logger = [](varn::Level, const char* format, va_list args, void*) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        seen.emplace_back(text);
    };
    // The same bad DSN is tried twice with only the debug flag changed, so the single line seen
    // afterwards comes from the second call.
    EXPECT_EQ(varn::init(options), 1);
    EXPECT_TRUE(seen.empty());
    options.debug = true;
    EXPECT_EQ(varn::init(options), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("DSN"), std::string::npos);
}

// The client hands flush to its transport with the caller's limit.
TEST_F(ReportingClientTest, FlushIsBoundedByTheTransport) {
    class Stuck final : public varn::Transport {
    public:
        void send(varn::Event) override {}
        bool flush(std::chrono::milliseconds limit) override {
            seenLimit = limit;
            return false;
        }
        // Starts at -1, a limit no caller here passes, so a flush that never arrived would be
        // noticed.
        std::chrono::milliseconds seenLimit{-1};
    };
    // Borrowed pointer: the client owns the transport, so this is valid only until the client is
    // closed in teardown.
    Stuck* stuck = nullptr;
    varn::setTransportFactory([&](const varn::Dsn&, const varn::Diagnostics&) {
        auto transport = std::make_unique<Stuck>();
        stuck = transport.get();
        return transport;
    });
    start();
    varn::sentryFlush(2000);
    ASSERT_NE(stuck, nullptr);
    EXPECT_EQ(stuck->seenLimit, 2000ms);
    // The transport's false must reach the caller unchanged.
    EXPECT_FALSE(varn::flush(0ms));
}

}  // namespace
