/*
 * Drives the HTTP transport against a real local server, covering delivery, queue limits,
 * flushing, closing and failures. Events pass from send through the transport's queue to the
 * server, which records them for the test to read. Stalling the server holds a request in flight,
 * which makes the timing cases repeatable. The usual order is send, wait for arrival or flush,
 * then inspect; flush comes before reading results because send does not wait for delivery.
 */
#include "varn/HttpTransport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain HTTP report collector on 127.0.0.1 that records each request and can hold requests
// until released.
class ReportServer {
public:
    struct Request {
        std::string path;
        std::string key;
        std::string contentType;
        std::string body;
    };

    ReportServer() {
        // Counts the request before the possible stall and records it after, so waitForArrivals
        // can see a held request that requests() does not list yet.
        server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            ++arrived_;
            changed_.notify_all();
            // Waiting gives up the mutex, so the test can still call release() or read the state.
            // The 10s cap ends a stall that is never released.
            changed_.wait_for(lock, 10s, [this] { return !stalled_; });
            requests_.push_back({request.path, request.get_header_value("X-Varn-Key"),
                                 request.get_header_value("Content-Type"), request.body});
            response.status = status_;
            changed_.notify_all();
        });
        // Binding before the thread starts makes the port known at once, and letting the system
        // choose it avoids clashes with ports in use.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only works on a running server.
        const auto deadline = Clock::now() + 10s;
        while (!server_.is_running() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    // Releases first, because a handler still held in its stall would delay the shutdown for up to
    // 10s.
    ~ReportServer() {
        release();
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void stall() {
        std::lock_guard lock(mutex_);
        stalled_ = true;
    }
    void release() {
        {
            // The flag changes under the mutex so that a handler about to sleep can't miss the
            // wakeup that follows.
            std::lock_guard lock(mutex_);
            stalled_ = false;
        }
        changed_.notify_all();
    }
    void answer(int status) {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    // Returns false after 10s, so a request that never comes fails the test instead of hanging it.
    bool waitForArrivals(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return arrived_ >= count; });
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    int arrived_ = 0;
    bool stalled_ = false;
    int status_ = 200;
};

// Collects the transport's own diagnostics.
struct DiagnosticLines {
    // Static because the callback is a plain function that gets its object through userdata. Text
    // beyond 1023 characters is cut off by the buffer.
    static void collect(varn::Level level, const char* format, va_list args, void* userdata) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        auto* self = static_cast<DiagnosticLines*>(userdata);
        std::lock_guard lock(self->mutex);
        self->lines.emplace_back(level, text);
    }
    std::vector<std::pair<varn::Level, std::string>> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Hands out a pointer to this object, so it must outlive the transport. The tests declare it
    // before the transport, which is therefore destroyed first.
    varn::Diagnostics diagnostics() { return varn::Diagnostics(true, &DiagnosticLines::collect, this); }

    std::mutex mutex;
    std::vector<std::pair<varn::Level, std::string>> lines;
};

varn::Event sampleEvent(const std::string& message) {
    varn::Event event;
    event.eventId = "0123456789abcdef0123456789abcdef";
    event.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    event.level = varn::Level::Warning;
    event.logger = "backend";
    event.message = message;
    event.release = "VarnBackend-Mac@1.0";
    event.environment = "prod";
    event.tags = {{"hardware_id", "hw-1"}, {"org_id", "org-9"}};
    return event;
}

std::unique_ptr<varn::Transport> transportTo(const ReportServer& server, varn::Diagnostics diagnostics,
                                             std::size_t capacity = 100) {
    varn::HttpTransportSettings settings;
    settings.url = server.url("/api/7/store");
    settings.publicKey = "pub-key";
    settings.queueCapacity = capacity;
    return varn::makeHttpTransport(std::move(settings), diagnostics);
}

TEST(HttpTransport, PostsTheEventAsJsonWithTheKey) {
    ReportServer server;
    auto transport = transportTo(server, {});
    ASSERT_TRUE(transport);
    transport->send(sampleEvent("disk \"full\" \xff"));  // quotes and invalid UTF-8 survive
    ASSERT_TRUE(transport->flush(10s));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/7/store");
    EXPECT_EQ(requests[0].key, "pub-key");
    EXPECT_EQ(requests[0].contentType, "application/json");
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["event_id"], "0123456789abcdef0123456789abcdef");
    // 1700000000123 ms is 1700000000 s, or 22:13:20 UTC on that day, plus 123 ms.
    EXPECT_EQ(body["timestamp"], "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(body["level"], "warning");
    EXPECT_EQ(body["logger"], "backend");
    // The lone byte 0xFF is not valid UTF-8 and arrives as U+FFFD, whose encoding is EF BF BD.
    EXPECT_EQ(body["message"]["formatted"], "disk \"full\" \xEF\xBF\xBD");
    EXPECT_EQ(body["release"], "VarnBackend-Mac@1.0");
    EXPECT_EQ(body["environment"], "prod");
    EXPECT_EQ(body["tags"], (nlohmann::json{{"hardware_id", "hw-1"}, {"org_id", "org-9"}}));
}

TEST(HttpTransport, FlushGivesUpAtItsLimitWhileTheServerStalls) {
    ReportServer server;
    server.stall();
    auto transport = transportTo(server, {});
    transport->send(sampleEvent("stalled"));
    // Makes sure the request is being held before the flush is timed.
    ASSERT_TRUE(server.waitForArrivals(1));

    const auto start = Clock::now();
    EXPECT_FALSE(transport->flush(150ms));
    const auto waited = Clock::now() - start;
    // The lower bound shows that flush used its whole limit, the upper one that it did not sit out
    // the server's 10s stall.
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 2s);

    server.release();
    // The flush that ran out of time must neither lose the event nor send it twice: one request is
    // recorded in the end.
    EXPECT_TRUE(transport->flush(10s));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpTransport, AFullQueueDropsNewEventsAndNeverBlocksTheCaller) {
    ReportServer server;
    server.stall();
    DiagnosticLines diagnostics;
    auto transport = transportTo(server, diagnostics.diagnostics(), 2);
    transport->send(sampleEvent("0"));
    ASSERT_TRUE(server.waitForArrivals(1));  // "0" is in flight, the queue is empty

    const auto start = Clock::now();
    // With a capacity of 2 and "0" already taken off the queue, "1" and "2" fill it and "3" and
    // "4" are dropped. That gives three deliveries and two diagnostics below.
    for (int i = 1; i <= 4; ++i) transport->send(sampleEvent(std::to_string(i)));
    EXPECT_LT(Clock::now() - start, 1s);

    server.release();
    ASSERT_TRUE(transport->flush(10s));
    std::vector<std::string> delivered;
    for (const auto& request : server.requests()) {
        delivered.push_back(nlohmann::json::parse(request.body)["message"]["formatted"]);
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"0", "1", "2"}));
    int drops = 0;
    for (const auto& [level, text] : diagnostics.snapshot()) {
        if (text.find("event queue full") != std::string::npos) ++drops;
    }
    EXPECT_EQ(drops, 2);
}

TEST(HttpTransport, ClosingDoesNotWaitForAHangingRequest) {
    ReportServer server;
    server.stall();
    auto transport = transportTo(server, {});
    transport->send(sampleEvent("hangs"));
    ASSERT_TRUE(server.waitForArrivals(1));
    const auto start = Clock::now();
    // Destroys the transport while its request is still held; the 2s bound is well under the 10s
    // the server could keep it waiting.
    transport.reset();
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(HttpTransport, ARefusedEventIsReportedThroughTheDiagnostics) {
    ReportServer server;
    server.answer(500);
    DiagnosticLines diagnostics;
    auto transport = transportTo(server, diagnostics.diagnostics());
    transport->send(sampleEvent("refused"));
    // Flush reports that the queue was worked off, not that the server accepted the event, so it
    // succeeds despite the 500.
    ASSERT_TRUE(transport->flush(10s));
    const auto lines = diagnostics.snapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, varn::Level::Warning);
    EXPECT_NE(lines[0].second.find("not accepted (HTTP 500)"), std::string::npos) << lines[0].second;
}

TEST(HttpTransport, AnUnreachableServerIsReportedAndFlushStillEnds) {
    varn::HttpTransportSettings settings;
    {
        ReportServer closed;  // a port that was just free: nothing listens there any more
        settings.url = closed.url("/x");
    }
    DiagnosticLines diagnostics;
    auto transport = varn::makeHttpTransport(settings, diagnostics.diagnostics());
    transport->send(sampleEvent("nobody"));
    // A failed connection also finishes the event, so flush returns true and the failure shows
    // only in the diagnostics.
    EXPECT_TRUE(transport->flush(10s));
    const auto lines = diagnostics.snapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].second.find("failed"), std::string::npos) << lines[0].second;
}

}  // namespace
