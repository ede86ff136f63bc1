/*
 * Runs the Endpoint Security client against a simulated service. A test scripts the simulator's
 * answers, starts the client or makes one of its own, delivers messages one by one, and then
 * compares the simulator's record with the captured log lines. The client pointer, the simulator,
 * the acquire sleeper, the timing clock and the verbose flag are all process-wide, so the fixture
 * puts them back after each test. The script has to be in place before the client connects, and
 * background work has to finish before the log captures are destroyed.
 */
#include "EndpointSecurity/EndpointSecurityClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndpointSecurity/MutedPathsLog.h"
#include "LogLines.h"
#include "TempRoot.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/es/EndpointSecuritySimulator.h"
#include "platform/es/EsMessageBuilder.h"
#include "platform/oslog/OsLog.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "selfProtection/IdentityValidator.h"

namespace {

using platform::es::DeliveryStatus;
using platform::es::EsMessageBuilder;
using platform::es::ProcessBuilder;
using platform::es::Simulator;
using platform::es::SimulatorScript;
using zeph::testing::LogLines;

// A steady clock that moves `step` between two reads, so each verdict takes exactly `step`.
class SteppingClock final : public platform::Clock {
public:
    explicit SteppingClock(std::chrono::microseconds step) : step_(step) {}
    // The post-increment makes the first read return time zero: with a step of 10 microseconds the
    // reads give 0, 10, 20. Time moves on by being read, not by waiting, so the result does not
    // depend on how fast the machine is.
    SteadyTime steadyNow() const override { return SteadyTime{} + step_ * reads_++; }
    WallTime wallNow() const override { return WallTime{}; }
    bool waitUntil(SteadyTime, std::stop_token) override { return true; }

private:
    std::chrono::microseconds step_;
    // Mutable because steadyNow() is const. It is a plain integer, so two threads must not read
    // the clock at once; the tests keep to that by delivering one message at a time.
    mutable std::uint64_t reads_ = 0;
};

// Fills in only the three fields that decide how a message is answered. There is no process or
// file behind it, so tests that check a path or a pid build their message with EsMessageBuilder
// instead.
es_message_t authMessage(es_event_type_t type, std::uint64_t seq) {
    es_message_t message;
    message.seq_num = seq;
    message.action_type = ES_ACTION_TYPE_AUTH;
    message.event_type = type;
    return message;
}

// Hands one message to the service and waits until the client's handler has returned.
bool deliver(const es_message_t& message) {
    return Simulator::instance().deliverSync(message).status == DeliveryStatus::Delivered;
}

// A client of the test's own whose handler answers every message with `result`.
es_client_t* clientAnswering(es_auth_result_t result) {
    // Goes straight to the service and skips initializeEndpointSecurity, so there is no cache
    // clear, no mute and no watchdog to account for. The reset empties the record left by earlier
    // clients.
    Simulator::instance().reset();
    es_client_t* client = nullptr;
    // The result is captured by value because the handler runs long after this function has
    // returned.
    const auto handler = [result](es_client_t* c, const es_message_t* m) { respond_to_auth_event(c, m, result); };
    if (es_new_client(&client, handler) != ES_NEW_CLIENT_RESULT_SUCCESS) return nullptr;
    // Stored before the subscription is tried, so that a client whose subscription fails is still
    // there for TearDown to delete.
    _gclient.store(client);
    // One type for each form of answer: an open is answered with flags, an unlink with an allow or
    // deny result. The count passed to es_subscribe has to match this array.
    const es_event_type_t types[] = {ES_EVENT_TYPE_AUTH_OPEN, ES_EVENT_TYPE_AUTH_UNLINK};
    if (es_subscribe(client, types, 2) != ES_RETURN_SUCCESS) return nullptr;
    return client;
}

// Gives each test a private file root, fresh log captures and a sleeper that does not sleep. The
// tests share global state, so two of them must not run at the same time in one process.
class EndpointSecurityClient : public ::testing::Test {
protected:
    void SetUp() override {
        // Records the requested wait and returns at once, so a start that retries does not take
        // real seconds. The lambda holds a pointer to this fixture, which is why TearDown has to
        // replace it before the fixture is destroyed.
        setEsAcquireSleeper([this](std::chrono::seconds d) {
            sleeps.push_back(d);
            // Reading the file at the moment of the wait shows what the client had already
            // published by then; after a successful start the file holds a different value.
            fdaStatusWhileWaiting.push_back(root.readFile(zeph::paths::kFdaStatusFile));
        });
    }
    void TearDown() override {
        deleteEndpointSecurityClient();
        // Each start that got past the cache clear has the watchdog register on its own queue,
        // which logs from there: let those lines land before the captures go.
        EXPECT_TRUE(selfProtection.waitFor("Watchdog: ", selfProtection.count("IdentityValidator: bootstrapped")));
        // The checks run on worker threads and write to the log, so they have to be done before
        // the fixture's captures are destroyed.
        drainIdentityChecks();
        Simulator::instance().reset();
        setEsAcquireSleeper([](std::chrono::seconds d) { std::this_thread::sleep_for(d); });
        setAuthTimingClock(platform::systemClock());
        // Tests that count or compare whole listings of the general log depend on this being off,
        // since the verbose client writes extra lines for mutes and for each message.
        g_verbose_logging = false;
    }
    // Resets the simulator with the script first, so the record starts empty and the scripted
    // answers hold from the first call. An empty script lets every step succeed. Only the program
    // name is passed, which leaves verbose logging unrequested. A test that starts more than once
    // deletes the previous client in between if one was created.
    bool start(SimulatorScript script) {
        Simulator::instance().reset(std::move(script));
        const char* argv[] = {"zeph", nullptr};
        return initializeEndpointSecurity(1, argv);
    }
    // The content is "1\n" once a client could be created and "0\n" while creation is refused. It
    // follows es_new_client alone: a start that fails at a later step still leaves "1\n".
    std::string fdaStatus() const { return root.readFile(zeph::paths::kFdaStatusFile); }
    // The client's own timing lines in the self-protection log; the watchdog the set-up starts
    // writes there too.
    std::vector<std::string> timingLines() const {
        std::vector<std::string> lines = selfProtection.lines();
        // rfind with start position 0 can match only at the beginning, so this is a prefix test:
        // "auth_slow event_type=8" stays, "Watchdog: started" goes.
        std::erase_if(lines, [](const std::string& line) { return line.rfind("auth_", 0) != 0; });
        return lines;
    }

    // The identity checks a bootstrap queued log from the validation queue's two workers: once
    // both run one of these, every check queued before has finished.
    static void drainIdentityChecks() {
        // A worker that reaches the latch blocks there until the second task arrives, so one
        // worker cannot run both tasks. Latch and counter are shared pointers because the tasks
        // may still be using them if the time limit below ends this function first.
        auto bothWorkers = std::make_shared<std::latch>(2);
        auto passed = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 2; ++i) {
            VarnIdentity::validationQueue().async([bothWorkers, passed] {
                bothWorkers->arrive_and_wait();
                ++*passed;
            });
        }
        // The limit turns a stuck worker into a failed expectation instead of a test run that
        // hangs.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (passed->load() < 2 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(passed->load(), 2);
    }

    // Lines of the watchdog's power registration, whether it succeeded or failed.
    std::size_t watchdogStartLines() const {
        // Either line shows that a registration was attempted, so the sum counts attempts whether
        // or not the host can really register for power events.
        return selfProtection.count("Watchdog: started") + selfProtection.count("Watchdog: IORegisterForSystemPower failed");
    }

    // The client writes the Full Disk Access status file: keep it under a root of our own.
    zeph::testing::TempRoot root;
    LogLines general{LOGGER, zeph::testing::kMessageOnly};
    LogLines selfProtection{LOGGER_SP, zeph::testing::kMessageOnly};
    std::vector<std::chrono::seconds> sleeps;
    // Runs parallel to sleeps: entry i is the content of the status file when wait i was
    // requested.
    std::vector<std::string> fdaStatusWhileWaiting;
};

TEST_F(EndpointSecurityClient, ConnectsSubscribesAndMutes) {
    ASSERT_TRUE(start({}));
    const auto record = Simulator::instance().record();
    EXPECT_EQ(record.newClientCalls, 1);
    EXPECT_EQ(record.clearCacheCalls, 1);
    // Compares the order as well as the members, against the client's own table. The fixed number
    // on the next line makes an accidental change to that table show up, which the comparison
    // alone would not.
    EXPECT_EQ(record.subscribed, std::vector<es_event_type_t>(std::begin(kSubscribedEvents), std::end(kSubscribedEvents)));
    EXPECT_EQ(record.subscribed.size(), 22u);

    // The own executable by the path the loader reports (already resolved here), then the two
    // read-only system prefixes.
    char self[PATH_MAX] = {};
    // readlink does not terminate the string. The zeroed buffer and the one byte held back
    // guarantee a terminator even for a path that fills the buffer.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    ASSERT_EQ(record.mutes.size(), 3u);
    EXPECT_EQ(record.mutes[0].path, self);
    EXPECT_EQ(record.mutes[0].type, ES_MUTE_PATH_TYPE_LITERAL);
    EXPECT_EQ(record.mutes[1].path, "/System/Library/");
    EXPECT_EQ(record.mutes[2].path, "/usr/lib/");
    EXPECT_EQ(record.mutes[2].type, ES_MUTE_PATH_TYPE_TARGET_PREFIX);
    EXPECT_TRUE(general.has(std::string("mute_self_initiator: muted own initiator path ") + self));
    EXPECT_TRUE(general.has("mute_target_prefix: muted read-only OS target prefix /usr/lib/"));

    EXPECT_NE(_gclient.load(), nullptr);
    // The first attempt succeeded, so there was nothing to wait for, and the "succeeded on
    // attempt" line, which belongs to a retried start, must be absent.
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(fdaStatus(), "1\n");
    EXPECT_EQ(general.count("succeeded on attempt"), 0u);
    EXPECT_EQ(general.count("is not subscribed"), 0u);
    EXPECT_TRUE(general.has("muted_path[2]: /usr/lib/"));
    EXPECT_TRUE(general.has("Endpoint Security initialized successfully"));
}

// Each row lists the answers es_new_client gives in turn. Once the list is used up the simulator
// answers with success, which is why the second row scripts a single error and still expects
// success on attempt 2.
TEST_F(EndpointSecurityClient, WaitsForFullDiskAccessAtTheAcquireInterval) {
    const struct {
        std::deque<es_new_client_result_t> answers;
        std::vector<std::string> errorLines;
        const char* successLine;
    } rows[] = {
        {{ES_NEW_CLIENT_RESULT_ERR_NOT_PERMITTED, ES_NEW_CLIENT_RESULT_ERR_NOT_PERMITTED, ES_NEW_CLIENT_RESULT_SUCCESS},
         {"es_new_client: NOT_PERMITTED (Full Disk Access not granted yet) - attempt 1",
          "es_new_client: NOT_PERMITTED (Full Disk Access not granted yet) - attempt 2"},
         "es_new_client succeeded on attempt 3 (FDA granted without relaunch)"},
        {{ES_NEW_CLIENT_RESULT_ERR_INTERNAL},
         {"es_new_client: 2 - attempt 1"},
         "es_new_client succeeded on attempt 2 (FDA granted without relaunch)"},
    };
    for (const auto& row : rows) {
        // A capture for each row, so that a line logged by the first row cannot satisfy an
        // expectation of the second.
        LogLines lines{LOGGER, zeph::testing::kMessageOnly};
        sleeps.clear();
        fdaStatusWhileWaiting.clear();
        SimulatorScript script;
        script.newClientResults = row.answers;
        ASSERT_TRUE(start(script)) << row.successLine;

        // One wait of five seconds for each refused attempt and none after the success: the first
        // row has two errors and so expects {5 s, 5 s}.
        EXPECT_EQ(sleeps, std::vector<std::chrono::seconds>(row.errorLines.size(), std::chrono::seconds(5)));
        EXPECT_EQ(fdaStatusWhileWaiting, std::vector<std::string>(row.errorLines.size(), "0\n"));
        EXPECT_EQ(fdaStatus(), "1\n");
        for (const auto& line : row.errorLines) EXPECT_TRUE(lines.has(line)) << line;
        EXPECT_TRUE(lines.has(row.successLine));
        deleteEndpointSecurityClient();
    }
}

// Covers the answers that end the start at the first attempt, in contrast to NOT_PERMITTED and
// ERR_INTERNAL, which are retried.
TEST_F(EndpointSecurityClient, GivesUpOnAnswersThatWaitingCannotMend) {
    const struct {
        es_new_client_result_t answer;
        const char* line;
    } rows[] = {
        {ES_NEW_CLIENT_RESULT_ERR_NOT_ENTITLED,
         "Application requires 'com.apple.developer.endpoint-security.client' entitlement"},
        {ES_NEW_CLIENT_RESULT_ERR_INVALID_ARGUMENT, "es_new_client: 1 - attempt 1"},
        {ES_NEW_CLIENT_RESULT_ERR_NOT_PRIVILEGED, "es_new_client: 5 - attempt 1"},
        {ES_NEW_CLIENT_RESULT_ERR_TOO_MANY_CLIENTS, "es_new_client: 6 - attempt 1"},
    };
    for (const auto& row : rows) {
        LogLines lines{LOGGER, zeph::testing::kMessageOnly};
        SimulatorScript script;
        // Only one answer is scripted, so a client that tried again would get a success: start
        // would return true and newClientCalls would be 2.
        script.newClientResults = {row.answer};
        EXPECT_FALSE(start(script)) << row.line;
        EXPECT_EQ(Simulator::instance().record().newClientCalls, 1) << row.line;
        EXPECT_EQ(_gclient.load(), nullptr);
        EXPECT_TRUE(lines.has(row.line)) << row.line;
        EXPECT_TRUE(lines.has("Failed to setup Endpoint Security"));
        EXPECT_EQ(fdaStatus(), "0\n");
    }
    // The list is not cleared between rows, so this one check covers all four answers.
    EXPECT_TRUE(sleeps.empty());
}

// Three failures at successive points of the start: the cache clear, the subscription, and the
// reading back of what was subscribed. Each makes the start return false although the client
// itself could be created.
TEST_F(EndpointSecurityClient, FailsWhenCacheOrSubscriptionFails) {
    {
        SimulatorScript cache;
        cache.clearCacheResult = ES_CLEAR_CACHE_RESULT_ERR_THROTTLE;
        EXPECT_FALSE(start(cache));
        EXPECT_TRUE(general.has("es_clear_cache: 2"));
        // Creating the client had already shown that access is granted, so the later failure does
        // not take the status back to "0\n".
        EXPECT_EQ(fdaStatus(), "1\n");
        // Nothing after the cache clear ran: no identity bootstrap, no mutes, no subscription.
        EXPECT_EQ(selfProtection.count("IdentityValidator: bootstrapped"), 0u);
        EXPECT_TRUE(Simulator::instance().record().mutes.empty());
        EXPECT_TRUE(Simulator::instance().record().subscribed.empty());
        deleteEndpointSecurityClient();

        // The watchdog registers on its own serial queue: once a good start's registration line
        // is there, one the failed start queued would have come before it.
        ASSERT_TRUE(start({}));
        ASSERT_TRUE(selfProtection.waitFor("Watchdog: "));
        // Exactly one line, from the good start. A second one would mean that the failed start had
        // got as far as registering the watchdog.
        EXPECT_EQ(watchdogStartLines(), 1u);
        EXPECT_EQ(selfProtection.count("IdentityValidator: bootstrapped"), 1u);
        deleteEndpointSecurityClient();
    }
    {
        SimulatorScript subscribe;
        subscribe.subscribeResult = ES_RETURN_ERROR;
        EXPECT_FALSE(start(subscribe));
        EXPECT_TRUE(general.has("es_subscribe: ES_RETURN_ERROR"));
        deleteEndpointSecurityClient();
    }
    {
        zeph::platform::oslog::OsLogCapture systemLog;
        SimulatorScript readBack;
        // Here the subscription goes through and only the query for it fails. That error is looked
        // for in the system log, not in the general log as the two before it.
        readBack.subscriptionsResult = ES_RETURN_ERROR;
        EXPECT_FALSE(start(readBack));
        const auto lines = systemLog.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
            return line.message == "ERROR: \"es_subscriptions: ES_RETURN_ERROR\"";
        }));
    }
}

TEST_F(EndpointSecurityClient, NamesRequestedTypesMissingFromTheReadBack) {
    ASSERT_TRUE(start({}));
    es_client_t* client = _gclient.load();
    // Changes the subscription behind the client's back, so that the service's list no longer
    // matches the types the client asks for.
    ASSERT_EQ(es_unsubscribe_all(client), ES_RETURN_SUCCESS);
    const es_event_type_t fewer[] = {ES_EVENT_TYPE_AUTH_EXEC, ES_EVENT_TYPE_AUTH_SIGNAL};
    ASSERT_EQ(es_subscribe(client, fewer, 2), ES_RETURN_SUCCESS);

    LogLines lines{LOGGER, zeph::testing::kMessageOnly};
    // Missing types are reported but do not make the call fail; only a read-back that cannot be
    // done does that. With 22 types requested and 2 still subscribed, 20 lines are due.
    EXPECT_TRUE(log_subscribed_events());
    EXPECT_EQ(lines.count("is not subscribed"), 20u);
    EXPECT_TRUE(lines.has("es_subscriptions: requested event type AUTH_OPEN (1) is not subscribed"));
    EXPECT_TRUE(lines.has("es_subscriptions: requested event type AUTH_IOKIT_OPEN (91) is not subscribed"));
    EXPECT_EQ(lines.count("AUTH_SIGNAL"), 0u);
}

// Scripts a refusal for both kinds of mute, the client's own path and the system prefixes. Muting
// is optional for a start: the refusals are logged and the client still comes up.
TEST_F(EndpointSecurityClient, AFailedMuteDoesNotStopTheSetUp) {
    SimulatorScript script;
    script.muteResult = ES_RETURN_ERROR;
    EXPECT_TRUE(start(script));
    EXPECT_TRUE(general.has("mute_path: ES_RETURN_ERROR"));
    EXPECT_TRUE(general.has("mute_target_prefix: FAILED to mute /System/Library/"));
}

// The switch counts only in third place of argv, after the program name and the handler word. Case
// is ignored, but the whole word has to match, so "VerBose" turns it on and "verbosely" does not.
// Further arguments change nothing, and every row still yields a usable handler.
TEST_F(EndpointSecurityClient, VerboseSwitchIsTheSecondArgument) {
    const struct {
        std::vector<const char*> args;
        bool verbose;
    } rows[] = {
        {{"zeph", "serial", "verbose"}, true},
        {{"zeph", "verbose"}, false},
        {{"zeph", "asynchronous", "VERBOSE"}, true},
        {{"zeph", "serial", "VerBose", "extra"}, true},
        {{"zeph", "serial", "verbosely"}, false},
        {{"zeph", "verbose", "serial"}, false},
    };
    for (const auto& row : rows) {
        // Cleared for each row, otherwise a true left by the row before would hide a switch that
        // was not recognised.
        g_verbose_logging = false;
        std::vector<const char*> argv = row.args;
        const es_handler_block_t handler =
            get_message_handler_from_commandline_args(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(g_verbose_logging, row.verbose) << row.args.back();
        EXPECT_TRUE(static_cast<bool>(handler));
    }
    EXPECT_TRUE(general.has("Verbose logging set to: true"));
    EXPECT_TRUE(general.has("Defaulting to 'serial' message handler."));
}

TEST_F(EndpointSecurityClient, VerboseClientDumpsEachMessageAndListsMuteTypes) {
    Simulator::instance().reset();
    const char* argv[] = {"zeph", "serial", "verbose", nullptr};
    ASSERT_TRUE(initializeEndpointSecurity(3, argv));
    EXPECT_TRUE(general.has("type: Literal"));
    // A mute made without naming events covers every event type, numbered 0 to 108, hence 109.
    EXPECT_TRUE(general.has("event_count: 109"));

    ASSERT_TRUE(deliver(authMessage(ES_EVENT_TYPE_AUTH_UNLINK, 1)));
    EXPECT_TRUE(general.has("--- EVENT MESSAGE ----"));
    EXPECT_TRUE(general.has("event_type: AUTH_UNLINK (8)"));
}

// Sends an open, an exec and an exit. The first two ask for a verdict and the exit is only a
// notification, so one answer of each form is expected and none for the exit.
TEST_F(EndpointSecurityClient, AnswersOpensWithFlagsAndOtherAuthsWithAResult) {
    ASSERT_TRUE(start({}));
    for (const EsMessageBuilder& builder :
         {EsMessageBuilder::open("/Users/a/f.txt").flags(macos::kFRead | macos::kFWrite),
          EsMessageBuilder::exec(ProcessBuilder("/usr/bin/true")), EsMessageBuilder::exit(0)}) {
        // The built message is a temporary that lives to the end of this statement. That is long
        // enough, because deliver returns only after the handler has.
        ASSERT_TRUE(deliver(builder.build().message()));
    }

    const auto record = Simulator::instance().record();
    ASSERT_EQ(record.flagsAnswers.size(), 1u);
    // The allowed open is answered with the flags it asked for: read is 1 and write is 2, together
    // 3.
    EXPECT_EQ(record.flagsAnswers[0].second, std::uint32_t{0x3});
    ASSERT_EQ(record.authAnswers.size(), 1u);
    EXPECT_EQ(record.authAnswers[0].second, ES_AUTH_RESULT_ALLOW);
    // Every delivered message has to be settled: no verdict left open, no request to cache it, and
    // no answer that the service turned down. The exit passes because no answer is due.
    for (const auto& outcome : Simulator::instance().outcomes()) {
        EXPECT_FALSE(outcome.unanswered()) << outcome.eventType;
        EXPECT_FALSE(outcome.cacheRequested) << outcome.eventType;
        EXPECT_TRUE(outcome.refusedAnswers.empty()) << outcome.eventType;
    }
    EXPECT_EQ(general.count("BLOCKED"), 0u);
}

TEST_F(EndpointSecurityClient, DenialsAreAnsweredEachTimeWithABlockedLine) {
    ASSERT_NE(clientAnswering(ES_AUTH_RESULT_DENY), nullptr);
    ASSERT_TRUE(deliver(EsMessageBuilder::open("/Users/a/f.txt").flags(macos::kFRead | macos::kFWrite).build().message()));
    // Never cached: the same unlink is decided and answered again.
    const auto unlink = EsMessageBuilder::unlink("/Users/a/f.txt").build();
    ASSERT_TRUE(deliver(unlink.message()));
    ASSERT_TRUE(deliver(unlink.message()));

    const auto record = Simulator::instance().record();
    // Denying an open means answering with an empty flag set, here 0, although the message asked
    // for read and write.
    EXPECT_EQ(record.flagsAnswers, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0, 0}}));
    // Both deliveries of the unlink get their own answer, under the numbers 0 and 1. The open
    // delivered before them does not use up a number of theirs.
    EXPECT_EQ(record.authAnswers, (std::vector<std::pair<std::uint64_t, es_auth_result_t>>{
                                      {0, ES_AUTH_RESULT_DENY}, {1, ES_AUTH_RESULT_DENY}}));
    for (const auto& outcome : Simulator::instance().outcomes()) EXPECT_FALSE(outcome.cacheRequested);
    EXPECT_TRUE(general.has("*** BLOCKED EVENT: AUTH_OPEN (1) ***"));
    EXPECT_EQ(general.count("*** BLOCKED EVENT: AUTH_UNLINK (8) ***"), 2u);
}

TEST_F(EndpointSecurityClient, AFailedAnswerIsLoggedOnly) {
    ASSERT_TRUE(start({}));
    // The service refuses answers through a client it does not know.
    es_message_t open = authMessage(ES_EVENT_TYPE_AUTH_OPEN, 3);
    respond_to_auth_event(nullptr, &open, ES_AUTH_RESULT_ALLOW);
    const es_message_t unlink = authMessage(ES_EVENT_TYPE_AUTH_UNLINK, 4);
    respond_to_auth_event(nullptr, &unlink, ES_AUTH_RESULT_ALLOW);
    EXPECT_TRUE(general.has("es_respond_flags_result: 1"));
    EXPECT_TRUE(general.has("es_respond_auth_result: 1"));

    // A notification is never answered.
    es_message_t notify = authMessage(ES_EVENT_TYPE_AUTH_UNLINK, 5);
    // The event type still says AUTH_UNLINK, so only the action type tells the client that no
    // answer is wanted.
    notify.action_type = ES_ACTION_TYPE_NOTIFY;
    respond_to_auth_event(_gclient.load(), &notify, ES_AUTH_RESULT_ALLOW);
    EXPECT_TRUE(Simulator::instance().record().authAnswers.empty());
    // The single line comes from the refused unlink above. A second one would show that the
    // notification had been answered and refused too.
    EXPECT_EQ(general.count("es_respond_auth_result"), 1u);
}

TEST_F(EndpointSecurityClient, SlowVerdictsFromOneThousandMicroseconds) {
    ASSERT_TRUE(start({}));
    // The storage owns what the message refers to, so it has to outlive the reference taken on the
    // next line and both deliveries.
    const auto storage = EsMessageBuilder::unlink("/Users/a/f.txt").process(ProcessBuilder("/usr/bin/rm").pid(4242)).build();
    const es_message_t& unlink = storage.message();

    // One microsecond below the limit, to show together with the 1000 further down that the limit
    // itself already counts as slow.
    SteppingClock fast(std::chrono::microseconds(999));
    setAuthTimingClock(fast);
    ASSERT_TRUE(deliver(unlink));
    EXPECT_EQ(selfProtection.count("auth_slow"), 0u);

    SteppingClock slow(std::chrono::microseconds(1000));
    setAuthTimingClock(slow);
    ASSERT_TRUE(deliver(unlink));
    // Comparing the full list also proves that the fast delivery added no line. In it, 8 is the
    // number of AUTH_UNLINK and result 0 stands for allow.
    EXPECT_EQ(timingLines(), std::vector<std::string>{"auth_slow event_type=8 pid=4242 elapsed_us=1000 result=0"});
}

TEST_F(EndpointSecurityClient, StatisticsEveryFiveThousandAuthorisations) {
    ASSERT_TRUE(start({}));
    SteppingClock clock(std::chrono::microseconds(10));
    setAuthTimingClock(clock);
    // The counters are global, so verdicts counted earlier would bring the report forward and
    // break the exact number below.
    resetAuthTimingStats();

    // Notifications reach the router but are neither answered nor counted.
    const auto exitStorage = EsMessageBuilder::exit(0).build();
    const es_message_t& exit = exitStorage.message();
    // If these three were counted, the report would already come with the 4997th exec and the
    // check for no line after 4999 would fail.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(deliver(exit));

    const auto execStorage = EsMessageBuilder::exec(ProcessBuilder("/usr/bin/true")).build();
    const es_message_t& exec = execStorage.message();
    for (int i = 0; i < 4999; ++i) ASSERT_TRUE(deliver(exec));
    EXPECT_EQ(selfProtection.count("auth_stats"), 0u);
    ASSERT_TRUE(deliver(exec));
    EXPECT_EQ(timingLines(), std::vector<std::string>{"auth_stats n=5000 avg_us=10 max_us=10"});
    EXPECT_EQ(Simulator::instance().record().authAnswers.size(), 5000u);

    // The counters run on after a report instead of starting again: the second line says n=10000,
    // not n=5000.
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(deliver(exec));
    EXPECT_EQ(selfProtection.count("auth_stats n=10000 avg_us=10 max_us=10"), 1u);
}

TEST_F(EndpointSecurityClient, SequenceNumbersStartAfreshWithEachInitialisation) {
    const auto open = EsMessageBuilder::open("/Users/a/f.txt").flags(macos::kFRead).build();
    SimulatorScript first;
    first.seqStart = 5;
    ASSERT_TRUE(start(first));
    ASSERT_TRUE(deliver(open.message()));
    deleteEndpointSecurityClient();

    // A new client whose numbers start further on: its first message only sets the mark again.
    SimulatorScript second;
    // Going from 5 to 9 would look like a gap if the mark of the first client were still held, so
    // no drop line may appear for this client's first message.
    second.seqStart = 9;
    ASSERT_TRUE(start(second));
    ASSERT_TRUE(deliver(open.message()));
    EXPECT_EQ(general.count("EVENTS DROPPED!"), 0u);
    // The message before had number 9, so 10 comes next; skipping two gives 12, which is 2 ahead.
    Simulator::instance().skipSeq(ES_EVENT_TYPE_AUTH_OPEN, 2);
    ASSERT_TRUE(deliver(open.message()));
    EXPECT_TRUE(general.has("EVENTS DROPPED! seq_num is ahead by: 2"));
}

TEST_F(EndpointSecurityClient, MutedPathTypesAreListedAsPrefixOrLiteral) {
    Simulator::instance().reset();
    es_client_t* client = nullptr;
    ASSERT_EQ(es_new_client(&client, [](es_client_t*, const es_message_t*) {}), ES_NEW_CLIENT_RESULT_SUCCESS);
    _gclient.store(client);
    ASSERT_EQ(es_mute_path(client, "/opt/a/", ES_MUTE_PATH_TYPE_PREFIX), ES_RETURN_SUCCESS);
    ASSERT_EQ(es_mute_path(client, "/opt/b/", ES_MUTE_PATH_TYPE_TARGET_PREFIX), ES_RETURN_SUCCESS);
    ASSERT_EQ(es_mute_path(client, "/opt/c", ES_MUTE_PATH_TYPE_LITERAL), ES_RETURN_SUCCESS);
    zeph::platform::oslog::OsLogCapture systemLog;

    g_verbose_logging = true;
    ASSERT_TRUE(log_muted_paths_events());
    const std::vector<std::string> lines = general.lines();
    // A verbose listing has four lines for each path: the path, its type, the event count and the
    // event names. Three paths make 12.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"muted_path[0]: /opt/a/", "type: Prefix", "event_count: 109"}));
    EXPECT_EQ(lines[3].rfind("events: AUTH_EXEC, AUTH_OPEN, ", 0), 0u);
    // Only ES_MUTE_PATH_TYPE_PREFIX is printed as "Prefix". The target prefix and the literal path
    // both appear as "Literal".
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 6),
              (std::vector<std::string>{"muted_path[1]: /opt/b/", "type: Literal"}));
    EXPECT_EQ(lines[9], "type: Literal");
    ASSERT_FALSE(systemLog.lines().empty());
    EXPECT_EQ(systemLog.lines().front().message, "*** \"Muted Paths\" ***");

    // Opened after the verbose listing, so it sees only the second one, where each path takes a
    // single line.
    LogLines quiet{LOGGER, zeph::testing::kMessageOnly};
    g_verbose_logging = false;
    ASSERT_TRUE(log_muted_paths_events());
    EXPECT_EQ(quiet.lines(), (std::vector<std::string>{"muted_path[0]: /opt/a/", "muted_path[1]: /opt/b/",
                                                       "muted_path[2]: /opt/c"}));
}

// No client was started, so the listing has nothing to ask: it returns false and logs an error.
TEST_F(EndpointSecurityClient, MutedPathsWithoutAClient) {
    EXPECT_FALSE(log_muted_paths_events());
    EXPECT_TRUE(general.has("es_muted_paths_events: ES_RETURN_ERROR"));
}

// The second call finds no client and must not reach the service again, so the record still shows
// one deletion. TearDown relies on this too, since it deletes after tests that have already done
// so.
TEST_F(EndpointSecurityClient, DeletingTwiceIsHarmless) {
    ASSERT_TRUE(start({}));
    deleteEndpointSecurityClient();
    deleteEndpointSecurityClient();
    EXPECT_EQ(Simulator::instance().record().deleteClientCalls, 1);
    EXPECT_FALSE(Simulator::instance().hasLiveClient());
}

}  // namespace
