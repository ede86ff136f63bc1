// The event channel client against the loopback event backend over TLS: batches, refusals and
// failures of the unary call, the control stream, what init refuses, and the stand-in's own
// stream ends.

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "EdrChannelRig.h"
#include "TempRoot.h"
#include "proto/gen/event_log.grpc.pb.h"
#include "proto/gen/event_log.pb.h"

namespace {

namespace wire = varn::edr::events::v1;
using namespace std::chrono_literals;
using edrtest::kWait;
using zeph::testing::BatchReply;
using zeph::testing::ClientCertMode;
using zeph::testing::EventBackendOptions;
using zeph::testing::EventBackendStandIn;

class GrpcClientTest : public ::testing::Test {
protected:
    // The ASSERT leaves only this helper, so after a failed init a calling test body runs on.
    // Called from a SetUp, the same fatal failure makes gtest skip the body. A successful init
    // must also leave err empty.
    void initClient(const GrpcTlsConfig& tls) {
        std::string err;
        ASSERT_TRUE(client_.init(backend_->target(), tls, err)) << err;
        EXPECT_TRUE(err.empty());
    }

    std::unique_ptr<EventBackendStandIn> backend_ = std::make_unique<EventBackendStandIn>();
    edrtest::ScratchDir dir_;
    GrpcClient client_;
};

TEST_F(GrpcClientTest, ServerOnlyTlsDeliversABatchWithoutAClientName) {
    initClient(edrtest::tlsFor(*backend_));
    std::string err;
    ASSERT_TRUE(client_.sendBatch({edrtest::processEvent("a"), edrtest::networkEvent("b")}, err)) << err;
    const auto batches = backend_->batches();
    ASSERT_EQ(batches.size(), 1u);
    // The sizes are asserted, not merely expected, because the lines below index into the vectors
    // and must not run when an element is absent.
    ASSERT_EQ(batches[0].events.size(), 2u);
    EXPECT_EQ(batches[0].events[0].header().event_uid(), "a");
    EXPECT_EQ(batches[0].events[1].header().event_uid(), "b");
    EXPECT_TRUE(batches[0].peerCommonName.empty());
    EXPECT_TRUE(batches[0].accepted);
}

TEST_F(GrpcClientTest, MutualTlsRecordsTheClientName) {
    EventBackendOptions options;
    options.clientCerts = ClientCertMode::Required;
    backend_ = std::make_unique<EventBackendStandIn>(options);
    initClient(edrtest::withClientCert(edrtest::tlsFor(*backend_), dir_, "agent-42"));
    std::string err;
    ASSERT_TRUE(client_.sendBatch({edrtest::processEvent("a")}, err)) << err;
    ASSERT_EQ(backend_->batchCount(), 1u);
    EXPECT_EQ(backend_->batches()[0].peerCommonName, "agent-42");
}

// Init accepts these settings, since having no client certificate is valid on the client side. The
// refusal shows up only when a call is made, and no batch may be recorded for it.
TEST_F(GrpcClientTest, RequiredClientCertificateMissingFailsTheCall) {
    EventBackendOptions options;
    options.clientCerts = ClientCertMode::Required;
    backend_ = std::make_unique<EventBackendStandIn>(options);
    initClient(edrtest::tlsFor(*backend_));
    client_.setUnaryDeadline(5s);
    std::string err;
    EXPECT_FALSE(client_.sendBatch({edrtest::processEvent("a")}, err));
    // rfind with position 0 can match only at the start, so comparing the result with 0 is a
    // "starts with" test. The code number that follows the prefix is left open here.
    EXPECT_EQ(err.rfind("SendBatch RPC failed: code=", 0), 0u) << err;
    EXPECT_EQ(backend_->batchCount(), 0u);
}

// Every row breaks one thing in otherwise usable settings and expects the exact error text. "good"
// is the base for server-only TLS and "pair" for mutual TLS, so a row's error can come only from
// what that row changes.
TEST_F(GrpcClientTest, InitRefusesWhatCannotMakeATlsChannel) {
    const std::string empty = dir_.file("empty.pem");
    zeph::testing::writeTextFile(empty, "", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string missing = dir_.file("missing.pem");
    const std::string folder = dir_.path.string();  // opens, but reading it fails
    const GrpcTlsConfig good = edrtest::tlsFor(*backend_);
    const GrpcTlsConfig pair = edrtest::withClientCert(good, dir_, "agent");

    struct Case {
        const char* name;
        std::string target;
        GrpcTlsConfig tls;
        std::string error;
    };
    // Takes the settings by value and changes that copy, so good and pair stay intact for the rows
    // that follow.
    auto with = [](GrpcTlsConfig tls, auto change) {
        change(tls);
        return tls;
    };
    const std::vector<Case> cases = {
        {"empty target", "", good, "empty target"},
        {"TLS off", backend_->target(), with(good, [](auto& t) { t.enable = false; }),
         "TLS is required: the event channel is never built without TLS"},
        {"certificate without key", backend_->target(), with(pair, [](auto& t) { t.clientKeyPath.clear(); }),
         "mTLS requires both clientCertPath and clientKeyPath"},
        {"key without certificate", backend_->target(), with(pair, [](auto& t) { t.clientCertPath.clear(); }),
         "mTLS requires both clientCertPath and clientKeyPath"},
        {"missing CA", backend_->target(), with(good, [&](auto& t) { t.caPath = missing; }),
         "cannot open certificate file: " + missing},
        {"unreadable CA", backend_->target(), with(good, [&](auto& t) { t.caPath = folder; }),
         "failed to read certificate file: " + folder},
        {"empty CA", backend_->target(), with(good, [&](auto& t) { t.caPath = empty; }),
         "certificate file is empty: " + empty},
        {"missing certificate", backend_->target(), with(pair, [&](auto& t) { t.clientCertPath = missing; }),
         "cannot open certificate file: " + missing},
        {"empty key", backend_->target(), with(pair, [&](auto& t) { t.clientKeyPath = empty; }),
         "certificate file is empty: " + empty},
    };
    for (const Case& c : cases) {
        // err starts out as "stale" to prove that init overwrites old text rather than leaving it
        // or adding to it. All rows share one client, so a refused init must not disturb the next
        // attempt.
        std::string err = "stale";
        EXPECT_FALSE(client_.init(c.target, c.tls, err)) << c.name;
        EXPECT_EQ(err, c.error) << c.name;
    }
    std::string err;
    EXPECT_FALSE(client_.init(backend_->target(), err)) << "the one-argument form has TLS off";
    EXPECT_EQ(err, "TLS is required: the event channel is never built without TLS");
}

// Three events cover the gaps in the mapping. The first expects its endpoint to go out as the
// agent_uid and its empty platform as "macos"; the second carries both values, and they must pass
// through unchanged.
TEST_F(GrpcClientTest, MapsHeadersAndCategoriesOntoTheWire) {
    initClient(edrtest::tlsFor(*backend_));
    Edr::Event anonymous = edrtest::processEvent("p");
    anonymous.header.endpoint = "endpoint-7";
    anonymous.header.platform = "";
    // Categories 0 and 9 must both arrive as CATEGORY_UNSPECIFIED, while the process and network
    // payloads still arrive. The payload therefore cannot be chosen from the category alone.
    anonymous.category = 0;
    Edr::Event emptySnapshot = edrtest::networkEvent("n");
    emptySnapshot.header.agent_uid = "agent-1";
    emptySnapshot.header.platform = "darwin";
    // An empty object is not the same as no snapshot: it must travel as the text "{}", while the
    // first event, which sets none here, sends an empty string.
    emptySnapshot.header.telemetry_info = nlohmann::json::object();
    emptySnapshot.category = 9;
    Edr::Event log = edrtest::logEvent("l", "hello");
    log.header.telemetry_info = {{"cpu", 3}};

    std::string err;
    ASSERT_TRUE(client_.sendBatch({anonymous, emptySnapshot, log}, err)) << err;
    const auto events = backend_->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].header().agent_uid(), "endpoint-7");
    EXPECT_EQ(events[0].header().platform(), "macos");
    EXPECT_TRUE(events[0].header().telemetry_info_json().empty());
    EXPECT_EQ(events[0].cat(), wire::CATEGORY_UNSPECIFIED);
    EXPECT_TRUE(events[0].has_process());
    EXPECT_EQ(events[1].header().agent_uid(), "agent-1");
    EXPECT_EQ(events[1].header().platform(), "darwin");
    EXPECT_EQ(events[1].header().telemetry_info_json(), "{}");
    EXPECT_EQ(events[1].cat(), wire::CATEGORY_UNSPECIFIED);
    EXPECT_TRUE(events[1].has_network());
    EXPECT_EQ(events[2].header().telemetry_info_json(), R"({"cpu":3})");
    EXPECT_EQ(events[2].cat(), wire::CATEGORY_LOG_COLLECTOR);
    EXPECT_EQ(events[2].log_collector().message(), "hello");
}

TEST_F(GrpcClientTest, EmptyListMakesNoCallEvenWithoutAChannel) {
    // An empty list counts as success before init, where a list with events would fail with "stub
    // not initialized", and the stale text is cleared. The second call has a channel, so the zero
    // batch count shows that nothing was sent.
    std::string err = "stale";
    EXPECT_TRUE(client_.sendBatch({}, err));
    EXPECT_TRUE(err.empty());
    initClient(edrtest::tlsFor(*backend_));
    EXPECT_TRUE(client_.sendBatch({}, err));
    EXPECT_EQ(backend_->batchCount(), 0u);
}

// One client goes through the failures in sequence, and the steps build on each other: a queued
// reply is meant for the very next call, and the deadline set in one step holds until it is set
// again.
TEST_F(GrpcClientTest, FailuresOfTheUnaryCall) {
    std::string err;
    EXPECT_FALSE(client_.sendBatch({edrtest::processEvent("a")}, err));
    EXPECT_EQ(err, "stub not initialized");

    initClient(edrtest::tlsFor(*backend_));
    // A rejection is an answer from the backend, so it is reported as "server rejected batch". A
    // call that ends with a gRPC error status is reported as "RPC failed" with the numeric code,
    // for example 8 for RESOURCE_EXHAUSTED.
    backend_->queueBatchReplies({BatchReply::reject("disk full")});
    EXPECT_FALSE(client_.sendBatch({edrtest::processEvent("a")}, err));
    EXPECT_EQ(err, "server rejected batch: disk full");

    backend_->queueBatchReplies({BatchReply::failWith(grpc::StatusCode::RESOURCE_EXHAUSTED, "slow down")});
    EXPECT_FALSE(client_.sendBatch({edrtest::processEvent("a")}, err));
    EXPECT_EQ(err, "SendBatch RPC failed: code=8 msg=slow down");

    // The stalled reply gives no answer, so the short deadline ends the call with code 4,
    // DEADLINE_EXCEEDED, without a long wait.
    client_.setUnaryDeadline(300ms);
    backend_->queueBatchReplies({BatchReply::stalled()});
    EXPECT_FALSE(client_.sendBatch({edrtest::processEvent("a")}, err));
    EXPECT_EQ(err.rfind("SendBatch RPC failed: code=4 ", 0), 0u) << err;
    backend_->releaseStalled();

    // The deadline is raised again because 300 ms could run out before the connection failure is
    // reported, giving code 4 instead of the expected 14, UNAVAILABLE.
    client_.setUnaryDeadline(5s);
    backend_->stop();
    EXPECT_FALSE(client_.sendBatch({edrtest::processEvent("a")}, err));
    EXPECT_EQ(err.rfind("SendBatch RPC failed: code=14 ", 0), 0u) << err;

    backend_->restart();
    client_.setUnaryDeadline(GrpcClient::kDefaultUnaryDeadline);
    // The channel retries after a back-off; wait (boundedly) until it is back.
    const auto until = std::chrono::steady_clock::now() + kWait;
    // The body is empty because connect() does the waiting itself. The time limit is checked only
    // between attempts, so the loop can overrun it by one connect(). If the channel never returns,
    // the send below fails and prints the error.
    while (!client_.connect() && std::chrono::steady_clock::now() < until) {
    }
    EXPECT_TRUE(client_.sendBatch({edrtest::processEvent("b")}, err)) << err;

    // Disconnecting brings the client back to its state before init, with the same error text as
    // at the top of this test.
    client_.disconnect();
    EXPECT_FALSE(client_.sendBatch({edrtest::processEvent("c")}, err));
    EXPECT_EQ(err, "stub not initialized");
}

// With no root file of its own the channel trusts the system's roots plus the extra root the
// environment names, under the daemon's rule for it; without that root the backend is unknown.
TEST_F(GrpcClientTest, TheEnvironmentsExtraRootJoinsTheDefaultRoots) {
    if (::geteuid() != 0) GTEST_SKIP() << "the extra root is honoured only when root placed it";
    const zeph::testing::TempRoot root;  // folders only root could have made
    ::chmod(root.path().c_str(), 0755);
    const std::string rootFile = root.writeFile("/backend-root-ca.pem", backend_->rootCaPem());
    ::chmod(rootFile.c_str(), 0644);
    GrpcTlsConfig tls = edrtest::tlsFor(*backend_);
    tls.caPath.clear();
    // The destructor also runs when a failed ASSERT leaves the test early, so the variable does
    // not leak into later tests in the same process.
    struct Restore {
        ~Restore() { ::unsetenv("ZEPH_CA_FILE"); }
    } restore;
    client_.setUnaryDeadline(5s);
    std::string err;

    ::unsetenv("ZEPH_CA_FILE");
    initClient(tls);
    EXPECT_FALSE(client_.sendBatch({edrtest::processEvent("unknown-root")}, err));
    EXPECT_EQ(err.rfind("SendBatch RPC failed: code=14 ", 0), 0u) << err;

    ::setenv("ZEPH_CA_FILE", rootFile.c_str(), 1);
    // A second init builds a fresh channel after the variable is set. The test does not expect the
    // channel made earlier to pick up the new root.
    initClient(tls);
    EXPECT_TRUE(client_.sendBatch({edrtest::processEvent("extra-root")}, err)) << err;
    // A count of one proves that the "unknown-root" batch never reached the backend; otherwise
    // there would be two.
    ASSERT_EQ(backend_->batchCount(), 1u);
    EXPECT_EQ(backend_->batches()[0].events[0].header().event_uid(), "extra-root");
}

TEST_F(GrpcClientTest, ConnectWaitsForAReadyChannel) {
    // Without a channel connect() must return false rather than crash or wait for one.
    EXPECT_FALSE(client_.connect());
    initClient(edrtest::tlsFor(*backend_));
    EXPECT_TRUE(client_.connect());
}

// ---- control stream ----

Edr::Hello sampleHello() {
    // The text fields all hold different values, so two of them swapped in the mapping would show
    // up in the stream test that compares them one by one.
    Edr::Hello hello;
    hello.agent_uid = "agent-1";
    hello.endpoint = "endpoint-1";
    hello.org_id = "org-1";
    hello.user_id = "501";
    hello.hostname = "mac.local";
    hello.last_seen_cursor = 77;
    hello.agent_version = "linux-zeph/0.1";
    hello.capabilities = {"kill", "block"};
    return hello;
}

// Adds a control stream that runs on a second thread. startStream opens it, and streamResult
// collects its outcome once something has ended it. Directives received in between are stored in
// directives_, which is touched only under mutex_ because the hook and the test body can run at
// the same time.
class ChannelStreamTest : public GrpcClientTest {
protected:
    void SetUp() override { initClient(edrtest::tlsFor(*backend_)); }

    void TearDown() override {
        // A test that stops at a failed assertion may leave its stream open, and streamChannel
        // returns only when the stream ends, so it is closed here first. The valid() check is
        // needed because streamResult empties the future, and waiting on an empty one is
        // undefined.
        client_.closeChannel();
        if (running_.valid()) running_.wait_for(kWait);
    }

    void startStream() {
        // streamChannel blocks for the life of the stream, hence the separate thread. Its result
        // and error text come back through the future, so they need no lock.
        running_ = std::async(std::launch::async, [this] {
            GrpcClient::ChannelHooks hooks;
            hooks.makeHello = sampleHello;
            hooks.onResponse = [this](Edr::EventResponse directive, std::size_t) {
                std::lock_guard lock(mutex_);
                directives_.push_back(std::move(directive));
            };
            std::string err;
            const bool ok = client_.streamChannel(hooks, err);
            return std::make_pair(ok, err);
        });
        // Returns once the backend has the hello, so a test can send pings and directives straight
        // away. It waits for a total of one, which fits one stream per test.
        ASSERT_TRUE(backend_->waitForHellos(1, kWait));
    }

    std::pair<bool, std::string> streamResult() {
        EXPECT_EQ(running_.wait_for(kWait), std::future_status::ready);
        // get() empties the future, so this may be called only once for each startStream.
        return running_.get();
    }

    std::vector<Edr::EventResponse> directives() {
        // Hands out a copy made under the lock, so callers can index it while the hook goes on
        // adding entries.
        std::lock_guard lock(mutex_);
        return directives_;
    }

    bool waitForDirectives(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            // At least count is enough, so directives beyond the expected number do not make the
            // wait fail.
            if (directives().size() >= count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::future<std::pair<bool, std::string>> running_;
    std::mutex mutex_;
    std::vector<Edr::EventResponse> directives_;
};

TEST_F(ChannelStreamTest, GreetsAnswersPingsAndHandsOverDirectives) {
    startStream();
    const auto hellos = backend_->hellos();
    ASSERT_EQ(hellos.size(), 1u);
    const wire::Hello& hello = hellos[0].hello;
    EXPECT_EQ(hello.agent_uid(), "agent-1");
    EXPECT_EQ(hello.endpoint(), "endpoint-1");
    EXPECT_EQ(hello.org_id(), "org-1");
    EXPECT_EQ(hello.user_id(), "501");
    EXPECT_EQ(hello.hostname(), "mac.local");
    EXPECT_EQ(hello.last_seen_cursor(), 77);
    EXPECT_EQ(hello.agent_version(), "linux-zeph/0.1");
    ASSERT_EQ(hello.capabilities_size(), 2);
    EXPECT_EQ(hello.capabilities(0), "kill");
    EXPECT_EQ(hello.capabilities(1), "block");

    // The pong must carry the ping's own timestamp back, not the time of the answer.
    ASSERT_TRUE(backend_->sendPing(1700000000555));
    ASSERT_TRUE(backend_->waitForPongs(1, kWait));
    EXPECT_EQ(backend_->pongs()[0].sent_at_ms(), 1700000000555);

    // Command 7 has to keep its number on the way through instead of falling back to a known
    // command. It is sent before the block directive, so the indexes below also check that order
    // is kept.
    wire::EventResponse unknown;
    unknown.set_command(static_cast<wire::ResponseCommand>(7));
    unknown.set_action_id("act-7");
    wire::EventResponse block;
    block.set_command(wire::RESPONSE_COMMAND_BLOCK);
    block.set_action_id("act-1");
    block.set_target_ref("4242");
    ASSERT_TRUE(backend_->sendDirective(unknown));
    ASSERT_TRUE(backend_->sendDirective(block));
    ASSERT_TRUE(waitForDirectives(2));
    const auto got = directives();
    EXPECT_EQ(static_cast<int>(got[0].command), 7) << "an unknown command is never taken for a kill";
    EXPECT_EQ(got[0].action_id, "act-7");
    EXPECT_TRUE(got[0].event.header.event_uid.empty()) << "no event: a default one";
    EXPECT_EQ(got[0].event.category, Edr::Event{}.category);
    EXPECT_EQ(got[1].command, Edr::Command::BLOCK);
    EXPECT_EQ(got[1].target_ref, "4242");

    Edr::Ack ack;
    ack.action_id = "act-1";
    ack.status = 1;
    ack.acked_at_ms = 1700000000999;
    std::string err;
    ASSERT_TRUE(client_.sendAck(ack, err)) << err;
    ASSERT_TRUE(backend_->waitForAcks(1, kWait));
    EXPECT_EQ(backend_->acks()[0].action_id(), "act-1");
    EXPECT_EQ(backend_->acks()[0].status(), wire::Ack::OK);

    ASSERT_TRUE(backend_->endStream(grpc::Status::OK));
    // The result is collected before the last sendAck, because only the return of streamChannel
    // proves that the client has let go of the stream. An OK end from the backend counts as
    // success with empty text.
    const auto [ok, text] = streamResult();
    EXPECT_TRUE(ok) << text;
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(client_.sendAck(ack, err));
    EXPECT_EQ(err, "sendAck: no Channel stream open");
}

TEST_F(ChannelStreamTest, OneStreamAtATime) {
    startStream();
    GrpcClient::ChannelHooks hooks{sampleHello, [](Edr::EventResponse, std::size_t) {}};
    std::string err;
    // This second call runs on the test's own thread, so it has to return at once. The count of
    // one open stream shows that it was refused before reaching the backend.
    EXPECT_FALSE(client_.streamChannel(hooks, err));
    EXPECT_EQ(err, "streamChannel: a stream is already in flight");
    EXPECT_EQ(backend_->openStreams(), 1u);

    ASSERT_TRUE(backend_->endStream(grpc::Status(grpc::StatusCode::UNAVAILABLE, "going away")));
    const auto [ok, text] = streamResult();
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "streamChannel: stream ended code=14 msg=going away");
}

TEST_F(ChannelStreamTest, CloseChannelCancelsTheOpenStream) {
    client_.closeChannel();  // nothing open: no effect
    startStream();
    client_.closeChannel();
    const auto [ok, text] = streamResult();
    EXPECT_FALSE(ok);
    // The hello has reached the backend, but the client's write of it may not have returned yet:
    // the cancel then ends that write instead of the read that follows it.
    EXPECT_TRUE(text.rfind("streamChannel: stream ended code=1 ", 0) == 0 ||
                text.rfind("streamChannel: Hello Write failed, status code=1 ", 0) == 0)
        << text;
    ASSERT_TRUE(backend_->waitForStreamsEnded(1, kWait));
}

// A backend that stops reading: the window fills and the next write would wait for ever.
class UnreadStreamTest : public ChannelStreamTest {
protected:
    void SetUp() override {
        zeph::testing::StreamStep stop;
        stop.kind = zeph::testing::StreamStep::Kind::StopReading;
        // The script has to be in place before a stream opens. The base SetUp only prepares the
        // channel; the stream itself starts later, in startStream.
        backend_->setStreamScript({stop});
        ChannelStreamTest::SetUp();
    }

    // Acknowledgements of 64 KiB until one fails; counts the writes begun and ended.
    std::future<std::string> ackUntilRefused() {
        // Runs on its own thread because sendAck blocks once the window is full. The loop has no
        // other exit than a refused write, whose error text becomes the result.
        return std::async(std::launch::async, [this] {
            Edr::Ack ack;
            ack.action_id = std::string(64 * 1024, 'a');
            std::string err;
            for (;;) {
                // Counted before the call, with ended_ counted after it, so begun_ is larger than
                // ended_ exactly while a write is in progress.
                ++begun_;
                const bool sent = client_.sendAck(ack, err);
                ++ended_;
                if (!sent) return err;
            }
        });
    }

    // A write that has been waiting while nothing else moved: the window is full.
    bool writeHeld() {
        const auto until = std::chrono::steady_clock::now() + kWait;
        int still = 0;
        // Starting last at -1 means the first sample never counts as still. If ended_ stays at 20
        // while begun_ is 21, the first pass stores 20 and the next six raise still from 1 to 6,
        // so true comes after about 300 ms. Any write that completes in between sets still back to
        // 0.
        for (int last = -1; std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
            const int now = ended_.load();
            still = begun_.load() > now && now == last ? still + 1 : 0;
            if (still >= 6) return true;
            last = now;
        }
        return false;
    }

    std::atomic<int> begun_{0};
    std::atomic<int> ended_{0};
};

// One write that is not taken ends two things: the sendAck that was waiting and the whole stream.
// Both report the limit in milliseconds, so 1s appears as 1000 ms in each text.
TEST_F(UnreadStreamTest, AnAckThePeerDoesNotTakeIsCutOffAtTheWriteDeadline) {
    client_.setWriteDeadline(1s);
    startStream();
    auto acks = ackUntilRefused();
    ASSERT_EQ(acks.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(acks.get(), "sendAck: not taken by the peer within 1000 ms; stream cancelled");
    const auto [ok, text] = streamResult();
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "streamChannel: stream ended a write was not taken by the peer within 1000 ms; stream cancelled");
    ASSERT_TRUE(backend_->waitForStreamsEnded(1, kWait));
}

TEST_F(UnreadStreamTest, CloseNeverWaitsForAWriteThePeerHolds) {
    // Ten minutes is far beyond the waits in this test, so the deadline cannot be what frees the
    // write; only closeChannel can.
    client_.setWriteDeadline(10min);
    startStream();
    auto acks = ackUntilRefused();
    // The close must come while a write is truly stuck. Closing between two writes would pass
    // without showing that closeChannel does not queue behind one.
    ASSERT_TRUE(writeHeld());
    auto closing = std::async(std::launch::async, [this] { client_.closeChannel(); });
    EXPECT_EQ(closing.wait_for(kWait), std::future_status::ready);
    ASSERT_EQ(acks.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(acks.get(), "sendAck: Write failed (stream closed)");
    EXPECT_FALSE(streamResult().first);
}

TEST_F(ChannelStreamTest, AbortedCallsAreRefusedUntilTheNextInit) {
    backend_->setBatchReply(BatchReply::stalled());
    auto batch = std::async(std::launch::async, [this] {
        std::string err;
        client_.sendBatch({edrtest::processEvent("a")}, err);
        return err;
    });
    // The abort must meet a call already at the backend, which ends with code 1, CANCELLED. A call
    // begun after the abort takes the other path and is refused as "not sent".
    ASSERT_TRUE(backend_->waitForStalled(1, kWait));
    startStream();
    // Ends the unary call and the control stream together, and the refusal lasts: the next
    // sendBatch fails although the channel was set up. Only the init further down lifts it.
    client_.abortCalls();
    ASSERT_EQ(batch.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(batch.get(), "SendBatch RPC failed: code=1 msg=CANCELLED");
    EXPECT_FALSE(streamResult().first);
    std::string err;
    EXPECT_FALSE(client_.sendBatch({edrtest::processEvent("b")}, err));
    EXPECT_EQ(err, "SendBatch not sent: calls were cancelled by a stop");
    backend_->setBatchReply(BatchReply::accept());
    initClient(edrtest::tlsFor(*backend_));
    EXPECT_TRUE(client_.sendBatch({edrtest::processEvent("c")}, err)) << err;
}

TEST_F(ChannelStreamTest, RefusesWithoutHooksOrChannel) {
    std::string err;
    // The client has a channel here but no hooks; after disconnect it is the other way round. Each
    // refusal thus has a single cause and its own text.
    EXPECT_FALSE(client_.streamChannel({}, err));
    EXPECT_EQ(err, "streamChannel: hooks.makeHello and hooks.onResponse are required");
    client_.disconnect();
    EXPECT_FALSE(client_.streamChannel({sampleHello, [](Edr::EventResponse, std::size_t) {}}, err));
    EXPECT_EQ(err, "streamChannel: stub not initialized");
    EXPECT_FALSE(client_.sendAck(Edr::Ack{}, err));
    EXPECT_EQ(err, "sendAck: no Channel stream open");
}

TEST_F(ChannelStreamTest, ScriptedStreamFromJsonLines) {
    const std::string script = dir_.file("stream.jsonl");
    zeph::testing::writeTextFile(script,
                                 "{\"ping\": 42}\n"
                                 "{\"directive\": {\"command\": \"RESPONSE_COMMAND_ISOLATE\", \"actionId\": \"iso-1\"}}\n"
                                 "{\"wait_acks\": 1}\n"
                                 "{\"end\": {\"code\": 0}}\n",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Loaded before the stream starts, so the backend plays the steps from the file: the ping, the
    // directive, a pause until one acknowledgement arrives, then an end with code 0, which is OK.
    backend_->setStreamScript(EventBackendStandIn::loadStreamScript(script));
    startStream();
    ASSERT_TRUE(waitForDirectives(1));
    EXPECT_EQ(directives()[0].command, Edr::Command::ISOLATE);
    EXPECT_EQ(directives()[0].action_id, "iso-1");
    ASSERT_TRUE(backend_->waitForPongs(1, kWait));
    EXPECT_EQ(backend_->pongs()[0].sent_at_ms(), 42);
    Edr::Ack ack;
    ack.action_id = "iso-1";
    ack.status = 3;
    std::string err;
    // This acknowledgement is what lets the script move past wait_acks to its end step. Without it
    // the stream would stay open and streamResult would have nothing to collect.
    ASSERT_TRUE(client_.sendAck(ack, err)) << err;
    const auto [ok, text] = streamResult();
    EXPECT_TRUE(ok) << text;
}

// The stand-in ends a stream while its write to it still waits on the agent (which does not
// read), then the agent cancels: the stream must still be finished, or the stand-in's shutdown
// waits for it forever.
TEST(EventBackendStandInStreams, StopsAfterAnEndedStreamIsCancelledMidWrite) {
    // Uses a plain gRPC stub instead of GrpcClient so that the test decides when to read, and it
    // never calls Read.
    auto backend = std::make_unique<EventBackendStandIn>();
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = backend->rootCaPem();
    grpc::ChannelArguments args;
    // The server's certificate is checked against this host name instead of the one in the target
    // address.
    args.SetSslTargetNameOverride(std::string(zeph::testing::kBackendHost));
    const auto service = wire::EventLogService::NewStub(
        grpc::CreateCustomChannel(backend->target(), grpc::SslCredentials(tls), args));
    grpc::ClientContext context;
    const auto stream = service->Channel(&context);
    wire::AgentMessage hello;
    hello.mutable_hello()->set_agent_uid("agent-1");
    ASSERT_TRUE(stream->Write(hello));
    ASSERT_TRUE(backend->waitForHellos(1, kWait));

    // Far more than the transport's windows hold while nothing is read: a write stays in flight.
    wire::EventResponse big;
    big.set_action_id("big");
    big.set_target_ref(std::string(4 * 1024 * 1024, 'x'));
    // Eight messages of 4 MiB make 32 MiB. sendDirective has to accept them all although nobody is
    // reading, so it cannot be waiting for delivery.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(backend->sendDirective(big));
    // The order matters: the end is requested while a write is still pending, and only then does
    // the client cancel. Cancelling first would test a different path.
    ASSERT_TRUE(backend->endStream(grpc::Status(grpc::StatusCode::UNAVAILABLE, "going away")));
    context.TryCancel();

    // Stopped on a thread of its own that owns what it touches, so a stuck shutdown can be left.
    std::packaged_task<void()> stop([owned = std::shared_ptr<EventBackendStandIn>(std::move(backend))]() mutable {
        owned.reset();
    });
    // The future of a packaged_task does not block in its destructor, unlike one from std::async.
    // With the thread detached, the wait below can really give up after kWait.
    auto stopped = stop.get_future();
    std::thread(std::move(stop)).detach();
    if (stopped.wait_for(kWait) != std::future_status::ready) {
        std::fprintf(stderr, "the stand-in's shutdown hangs\n");
        std::_Exit(1);  // the stuck shutdown cannot be undone: end here instead of hanging the run
    }
    // Finish is called after the shutdown has completed and must report a failure, since the
    // stream was cancelled and never ended with OK.
    EXPECT_FALSE(stream->Finish().ok());
}

}  // namespace
