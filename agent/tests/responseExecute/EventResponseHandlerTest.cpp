// The response-command handler over the loopback event backend's control stream, with real
// spool files, a trusted keys file and child processes as KILL targets.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "HandlerRig.h"
#include "LogLines.h"
#include "log.h"
#include "SpoolRig.h"
#include "TempRoot.h"
#include "dlp/Sha256OfFile.h"
#include "platform/apps/ProcTable.h"
#include "platform/clock/FakeClock.h"
#include "responseExecute/LiveProc.h"

namespace {

using namespace std::chrono_literals;
using Edr::Command;
using zeph::testing::ChildProcess;
namespace eventwire = varn::edr::events::v1;

// The acknowledgement status as the plain numbers that execute returns and that the stream
// carries, so both paths can be compared with the same constants.
constexpr std::int32_t kOk = 1, kFailed = 2, kUnsupported = 3, kRejected = 4;

// Copies the signature and key id as they are, so a directive with a forged or broken signature
// reaches the handler unchanged.
eventwire::EventResponse toWire(const Edr::EventResponse& d) {
    eventwire::EventResponse out;
    // The cast does not check the value, which lets a test send a command number that the enum
    // does not name.
    out.set_command(static_cast<varn::edr::events::v1::ResponseCommand>(d.command));
    Edr::toProto(d.event, *out.mutable_event());
    out.set_action_id(d.action_id);
    out.set_expires_at_ms(d.expires_at_ms);
    out.set_cursor(d.cursor);
    out.set_org_id(d.org_id);
    out.set_agent_uid(d.agent_uid);
    out.set_signing_key_id(d.sign_key_id);
    out.set_signature(d.signature);
    out.set_target_kind(d.target_kind);
    out.set_target_ref(d.target_ref);
    out.set_triggering_event(d.triggering_event);
    out.set_expected_image_sha256(d.expected_image_sha256);
    out.set_expected_created_time(d.expected_created_time);
    out.set_expected_proc_name(d.expected_proc_name);
    out.set_system_isolate(d.systemIsolate);
    return out;
}

// Gives a directive in the right organisation but without agent uid, key id or signature. Those
// are added by signedCopy or, over the stream, by the signer set on the test backend.
Edr::EventResponse directive(Command command, const std::string& actionId, const std::string& uid = "evt-1") {
    Edr::EventResponse d;
    d.command = command;
    d.action_id = actionId;
    d.org_id = "acme";
    d.event = edrtest::processEvent(uid);
    std::get<Edr::Process::Details>(d.event.payload).appInfo.filePath = "/Applications/Tool.app/Contents/MacOS/Tool";
    return d;
}

// Signed for `agentUid`, as the backend signs a directive for one agent.
Edr::EventResponse signedCopy(Edr::EventResponse d, const std::string& agentUid) {
    // The agent uid and the key id are covered by the signature, so both must be set before the
    // signing below.
    d.agent_uid = agentUid;
    d.sign_key_id = handlertest::kKeyId;
    const ossl::Key key = handlertest::signingKey();
    d.signature = directivesig::sign(d, key.get());
    return d;
}

// A child that sleeps until killed, run from a copy of sleep with a long name.
struct Target {
    // The sleep of 1000 seconds far outlasts a test, so a target that ends early was killed. Until
    // exec is done the child still carries the name of the process that started it, hence the two
    // waits.
    explicit Target(const std::string& program) : child(ChildProcess::Options{{program, "1000"}}) {
        ChildProcess::waitFor([&] { return platform::commandNameOf(child.pid()).value_or("") != ""; }, 10s);
        // The name is the program's once exec is done.
        ChildProcess::waitFor([&] { return readLiveProc(child.pid()).name == std::filesystem::path(program).filename(); },
                              10s);
        // Taken after the waits, so the name and the start time are those of the sleeping program
        // and can be used as the expectations of a KILL.
        live = readLiveProc(child.pid());
    }
    // Running, not a zombie waiting to be reaped.
    bool alive() const {
        // The stat line has the form "pid (name) state ...". The name may itself contain ") ", so
        // the last occurrence is searched for and the state is the character two places after it.
        // If the process is gone the file cannot be read, the line is empty and the answer is
        // false.
        std::ifstream stat("/proc/" + std::to_string(child.pid()) + "/stat");
        const std::string line{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
        const std::size_t end = line.rfind(") ");
        return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
    }
    bool killedBy9(std::chrono::milliseconds limit) {
        // The first result is kept, since a child can be reaped just once. This holds for a wait
        // that timed out as well: later calls then answer false without waiting again.
        if (!status) status = child.wait(limit);
        return !status->timedOut && !status->exited && status->signal == SIGKILL;
    }
    ChildProcess child;
    LiveProc live;
    std::optional<zeph::testing::ExitStatus> status;
};

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys file must hold the key that the test backend signs with, or each directive
        // would be refused before the behaviour under test is reached.
        handlertest::writeTrustedFiles();
        const ossl::Key key = handlertest::signingKey();
        backend.setDirectiveSigner(handlertest::kKeyId, ossl::toPem(key.get()));
        parts = std::make_unique<handlertest::HandlerParts>(backend.target(), edrtest::tlsFor(backend), spoolPath,
                                                            clock);
        // The name has 26 characters while the Linux kernel keeps 15 of a command name, so the
        // KILL tests can tell the full name from the cut one, "sleep-for-a-lon".
        longSleep = root.path() + "/sleep-for-a-long-name-test";
        std::filesystem::copy_file("/bin/sleep", longSleep);
        std::filesystem::permissions(longSleep, std::filesystem::perms::owner_all);
    }
    // Ends the handler's threads even when a test returned early. A handler that a test already
    // stopped can be stopped again, and a test that never made one leaves the pointer null.
    void TearDown() override {
        std::string err;
        if (handler) handler->stop(err);
    }

    // The handler is wired to the objects in parts, so a test can look at the same block lists,
    // spool and client that the handler works on.
    EventResponseHandler& makeHandler(std::function<void(pid_t)> beforeKill = {}) {
        EventResponseHandler::Parts wiring = parts->parts(clock);
        wiring.beforeKill = std::move(beforeKill);
        handler = std::make_unique<EventResponseHandler>(wiring);
        return *handler;
    }
    void startHandler() {
        // An existing handler is reused. This lets a test stop it and start it again, or put in
        // one with its own wiring first.
        if (!handler) makeHandler();
        // Counted before the start: the new stream's Hello may arrive before start() returns.
        const std::size_t hellosBefore = backend.hellos().size();
        std::string err;
        ASSERT_TRUE(handler->start(err));
        // Waits for one Hello more than before, so a test goes on only once the new stream is up.
        // A failed ASSERT here ends this helper and not the calling test.
        ASSERT_TRUE(backend.waitForHellos(hellosBefore + 1, edrtest::kWait)) << linesOf(log);
    }
    static std::string linesOf(const zeph::testing::LogLines& lines) {
        std::string text;
        for (const std::string& line : lines.lines()) text += line + "\n";
        return text;
    }
    // Sends over the stream and returns the acknowledgement it brought.
    eventwire::Ack send(const Edr::EventResponse& d) {
        // Counts first and then waits for one more, and returns the latest acknowledgement. That
        // is the right one only while no other directive is outstanding, so tests that send
        // several at once do not use this.
        const std::size_t before = backend.acks().size();
        EXPECT_TRUE(backend.sendDirective(toWire(d)));
        EXPECT_TRUE(backend.waitForAcks(before + 1, edrtest::kWait));
        const auto acks = backend.acks();
        return acks.empty() ? eventwire::Ack() : acks.back();
    }
    // Opens the spool file on its own and not through the handler. The argument may carry a WHERE
    // clause after the table name, as the UNBLOCK check does.
    long long rows(const std::string& table) { return edrtest::SpoolFile(spoolPath).count(table); }

    // The general log of every test, in place before the handler's threads start and let go after
    // they have ended.
    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    zeph::testing::TempRoot root;
    zeph::testing::EventBackendStandIn backend;
    platform::FakeClock clock;  // wall time 1700000000000 ms
    // Built from root, which must therefore stay declared above it, since members are initialised
    // in the order of their declaration.
    std::string spoolPath = root.path() + "/edr_events.db";
    std::unique_ptr<handlertest::HandlerParts> parts;
    // Declared after parts and so destroyed before them, because the handler works on the objects
    // that parts owns.
    std::unique_ptr<EventResponseHandler> handler;
    std::string longSleep;
};

// The argument is usually a send, so it is evaluated once into a local; using it twice would send
// the directive twice. The do and while make the macro a single statement.
#define EXPECT_ACK(ack, status_, error_)                       \
    do {                                                       \
        const eventwire::Ack acked_ = (ack);                   \
        EXPECT_EQ(static_cast<int>(acked_.status()), status_); \
        EXPECT_EQ(acked_.error(), error_);                     \
    } while (false)

TEST(ResponseHelpers, TargetPidAndNames) {
    // Leading blanks and one sign are accepted and reading stops at the first character that is
    // not a digit, so "12 34" gives 12. Text without a number and values outside 32 bits give 0:
    // "2147483648" does not wrap to a negative pid, which as a signal target would mean a process
    // group.
    const struct {
        std::string text;
        int pid;
    } cases[] = {{"123abc", 123}, {"  42", 42},   {"\t\n7", 7},      {"abc", 0},         {"", 0},
                 {"-5", -5},      {"+8", 8},      {"0", 0},          {"1", 1},           {"2147483647", INT_MAX},
                 {"2147483648", 0}, {"-2147483648", INT_MIN}, {"-2147483649", 0}, {"99999999999999999999999", 0},
                 {"- 5", 0},      {"12 34", 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(targetPid(c.text), c.pid);
    }
    // All ASCII letters are lowered, not just the hex digits, and the two bytes above 0x7F stay as
    // they are.
    EXPECT_EQ(toLowerHex("ABCdef09XYZ\xC3\x89"), "abcdef09xyz\xC3\x89");
    EXPECT_STREQ(commandName(Command::KILL), "KILL");
    EXPECT_STREQ(commandName(static_cast<Command>(7)), "UNKNOWN");
}

TEST_F(HandlerTest, HelloCarriesTheIdentity) {
    startHandler();
    const auto hello = backend.hellos().back().hello;
    EXPECT_EQ(hello.org_id(), "acme");
    EXPECT_EQ(hello.agent_uid(), parts->identity->getAgentUid());
    EXPECT_EQ(hello.endpoint(), parts->identity->getEndpoint());
    EXPECT_EQ(hello.user_id(), parts->identity->getUserId());
    EXPECT_EQ(hello.hostname(), "test-host");
    EXPECT_EQ(hello.agent_version(), "linux-zeph/0.1");
    // The agent announces kill and nothing else, although BLOCK and UNBLOCK are carried out as
    // well.
    ASSERT_EQ(hello.capabilities_size(), 1);
    EXPECT_EQ(hello.capabilities(0), "kill");
    EXPECT_EQ(hello.last_seen_cursor(), 0);
    // The pong must bring back the time from the ping, so 77 ties the answer to this request.
    ASSERT_TRUE(backend.sendPing(77));
    ASSERT_TRUE(backend.waitForPongs(1, edrtest::kWait));
    EXPECT_EQ(backend.pongs().back().sent_at_ms(), 77);
}

TEST_F(HandlerTest, SignatureFailuresAreRejectedAndLeaveNoTrace) {
    startHandler();
    const std::string missingKey = "signature verification failed: key file not trusted";
    // change works on the directive and arrange on the keys file. A case that leaves the signature
    // alone gets a valid one, so the state of the file is then the cause of the refusal.
    struct Case {
        const char* name;
        std::function<void(Edr::EventResponse&)> change;  // before the stand-in signs
        std::function<void()> arrange;
        std::string errorPrefix;
    };
    const std::string keys = zeph::paths::resolve(zeph::paths::kDirectiveKeysFile);
    const Case cases[] = {
        {"forged", [](auto& d) { d.sign_key_id = "k1"; d.signature = std::string(64, 'x'); }, {},
         "signature verification failed: signature does not match"},
        {"unknown key id", [](auto& d) { d.sign_key_id = "k9"; }, {}, "signature verification failed: unknown key id 'k9'"},
        {"bad length", [](auto& d) { d.sign_key_id = "k1"; d.signature = "short"; }, {}, "signature verification failed: bad signature length 5"},
        {"no key file", {}, [&] { std::filesystem::remove(keys); }, missingKey},
        {"writable key file", {}, [&] { ::chmod(keys.c_str(), 0666); }, missingKey},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two of the cases remove the file or open up its mode, so it is written afresh before
        // each one.
        handlertest::writeTrustedFiles();
        if (c.arrange) c.arrange();
        // A new action id per case keeps a refusal from being taken for the repeat of an earlier
        // one.
        Edr::EventResponse d = directive(Command::BLOCK, "sig-" + std::to_string(n++));
        if (c.change) c.change(d);
        const eventwire::Ack ack = send(d);
        EXPECT_EQ(static_cast<int>(ack.status()), kRejected);
        EXPECT_EQ(ack.error().rfind(c.errorPrefix, 0), 0u) << ack.error() << " | " << c.errorPrefix;
        EXPECT_EQ(ack.action_id(), d.action_id);
    }
    // Nothing is stored for a directive whose signature fails. A stored refusal would let anyone
    // use up an action id and have the genuine directive answered with it later.
    EXPECT_EQ(rows("ResponseEvent"), 0);
    EXPECT_EQ(rows("ResponseAck"), 0);
    EXPECT_FALSE(parts->lists.Processes().Contains(ProcessPath("/Applications/Tool.app/Contents/MacOS/Tool")));
}

TEST_F(HandlerTest, ChecksAndCommandsAnsweredOverTheStream) {
    startHandler();
    const std::int64_t now = 1700000000000;
    auto with = [](Edr::EventResponse d, auto change) {
        change(d);
        return d;
    };
    // The fake clock stands at now, so an expiry one millisecond earlier is refused. The next
    // directive expires exactly at now and still passes, which puts the border after the expiry
    // time itself.
    EXPECT_ACK(send(with(directive(Command::ISOLATE, "e1"), [&](auto& d) { d.expires_at_ms = now - 1; })), kRejected,
               "directive expired");
    EXPECT_ACK(send(with(directive(Command::ISOLATE, "e2"), [&](auto& d) { d.expires_at_ms = now; })), kUnsupported,
               "ISOLATE has no executor on linux yet");
    EXPECT_ACK(send(with(directive(Command::BLOCK, "o1"), [](auto& d) { d.org_id = "other"; })), kRejected,
               "org mismatch");
    EXPECT_ACK(send(with(directive(Command::BLOCK, "o2"), [](auto& d) { d.org_id = ""; })), kRejected, "org mismatch");
    EXPECT_ACK(send(with(directive(Command::BLOCK, "o3"), [](auto& d) { d.org_id = "ACME"; })), kRejected,
               "org mismatch");
    EXPECT_ACK(send(directive(static_cast<Command>(7), "u7")), kUnsupported, "unknown command");
    EXPECT_EQ(rows("ResponseEvent"), 2);  // the ISOLATE and the unknown command passed the checks

    // Repeats answer the stored outcome and run nothing.
    EXPECT_ACK(send(directive(Command::ISOLATE, "e2")), kUnsupported, "ISOLATE has no executor on linux yet");
    // This copy names the right organisation but reuses the id "o1", so the stored refusal comes
    // back. Unlike a failed signature, an organisation mismatch is remembered under its action id.
    EXPECT_ACK(send(directive(Command::BLOCK, "o1")), kRejected, "org mismatch");
    EXPECT_EQ(rows("ResponseEvent"), 2);

    // BLOCK: two rows and the list entry.
    EXPECT_ACK(send(directive(Command::BLOCK, "b1", "evt-b")), kOk, "");
    // Two rows from the earlier commands and two from this BLOCK make 4; the repeat below leaves
    // the count alone, so it stored nothing more.
    EXPECT_EQ(rows("ResponseEvent"), 4);
    EXPECT_TRUE(parts->lists.Processes().Contains(ProcessPath("/applications/tool.app/contents/macos/tool")));
    EXPECT_ACK(send(directive(Command::BLOCK, "b1", "evt-b")), kOk, "");
    EXPECT_EQ(rows("ResponseEvent"), 4);
    Edr::EventResponse package = directive(Command::BLOCK, "b2", "evt-p");
    package.event.category = 5;
    package.event.payload = Edr::Package::Details{};
    EXPECT_ACK(send(package), kFailed, "updateBlockList failed: payload category is not blockable");

    // UNBLOCK removes every row of its event, its own included.
    EXPECT_ACK(send(directive(Command::UNBLOCK, "ub1", "evt-b")), kOk, "");
    EXPECT_FALSE(parts->lists.Processes().Contains(ProcessPath("/applications/tool.app/contents/macos/tool")));
    // The rows to remove are found by the event uid, so the BLOCK rows of "evt-b" go although they
    // were stored under another action id.
    EXPECT_EQ(edrtest::SpoolFile(spoolPath).count("ResponseEvent WHERE Details LIKE '%evt-b%'"), 0);
    // With no event uid there is no row to match. The list accepts an UNBLOCK of a path it does
    // not hold, so the failure comes from the spool and not from the list.
    EXPECT_ACK(send(directive(Command::UNBLOCK, "ub2", "")), kFailed, "no persisted row matched (actionId/event_uid)");

    // Empty action ids are never a repeat and leave no record.
    const long long acked = rows("ResponseAck");
    EXPECT_ACK(send(directive(Command::ISOLATE, "")), kUnsupported, "ISOLATE has no executor on linux yet");
    EXPECT_ACK(send(directive(Command::ISOLATE, "")), kUnsupported, "ISOLATE has no executor on linux yet");
    // Both sends were executed, yet the record count stays the same, because an outcome without an
    // action id could not be looked up again.
    EXPECT_EQ(rows("ResponseAck"), acked);
}

TEST_F(HandlerTest, KillChecksTheTargetBeforeTheSignal) {
    // The handler is made but not started: execute is called directly, so no stream is involved
    // and the result is the return value.
    EventResponseHandler& h = makeHandler();
    Target target(longSleep);
    const std::string pid = std::to_string(target.child.pid());
    const std::int64_t started = target.live.startSeconds;
    const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
    // Checks the start time taken from the live process before it is relied on: it must lie within
    // the last ten minutes, which catches a wrong unit or a wrong boot time.
    ASSERT_LE(started, nowSeconds);
    ASSERT_GT(started, nowSeconds - 600);
    // Computed from the file that the target runs, so it is the true digest; 64 characters are the
    // 32 bytes of SHA-256 in hex.
    const std::string digest = sha256OfFile(longSleep);
    ASSERT_EQ(digest.size(), 64u);
    // Starts from a directive that would succeed and lets each case spoil one thing. The action id
    // is empty so that no call counts as a repeat, and the change is made before signing so that
    // the signature stays valid.
    auto kill = [&](std::function<void(Edr::EventResponse&)> change) {
        Edr::EventResponse d = directive(Command::KILL, "");
        d.target_kind = "pid";
        d.target_ref = pid;
        d.expected_created_time = started;
        change(d);
        return h.execute(signedCopy(d, parts->identity->getAgentUid()));
    };
    // A target that cannot be a pid to kill fails, a mismatch with the live process is rejected,
    // and an unknown target kind is unsupported. A created time in milliseconds must be a whole
    // second: a start of 1700000000 matches 1700000000000 but not 1700000000007. For the name
    // neither the prefix "sleep" nor another letter case is enough.
    const struct {
        const char* name;
        std::function<void(Edr::EventResponse&)> change;
        std::int32_t status;
        std::string error;
    } refused[] = {
        {"letters", [](auto& d) { d.target_ref = "abc"; }, kFailed, "invalid target pid 'abc'"},
        {"empty", [](auto& d) { d.target_ref = ""; }, kFailed, "invalid target pid ''"},
        {"past 32 bits", [](auto& d) { d.target_ref = "2147483648"; }, kFailed, "invalid target pid '2147483648'"},
        {"zero", [](auto& d) { d.target_ref = "0"; }, kFailed, "invalid target pid '0'"},
        {"one", [](auto& d) { d.target_ref = "1"; }, kFailed, "invalid target pid '1'"},
        {"negative", [](auto& d) { d.target_ref = "-5"; }, kFailed, "invalid target pid '-5'"},
        {"own pid", [](auto& d) { d.target_ref = std::to_string(::getpid()); }, kRejected, "target is the agent itself"},
        {"no created time", [](auto& d) { d.expected_created_time = 0; }, kRejected, "created_time required for KILL"},
        {"millisecond remainder", [&](auto& d) { d.expected_created_time = started * 1000 + 7; }, kRejected,
         "created_time mismatch (pid recycled?)"},
        {"other start", [&](auto& d) { d.expected_created_time = started - 1; }, kRejected,
         "created_time mismatch (pid recycled?)"},
        {"wrong name", [](auto& d) { d.expected_proc_name = "sleep"; }, kRejected, "proc_name mismatch (pid recycled?)"},
        {"name case", [](auto& d) { d.expected_proc_name = "SLEEP-FOR-A-LON"; }, kRejected,
         "proc_name mismatch (pid recycled?)"},
        {"digest mismatch", [](auto& d) { d.expected_image_sha256 = std::string(64, '0'); }, kRejected,
         "image_sha256 mismatch (pid recycled?)"},
        {"path kind", [](auto& d) { d.target_kind = "path"; }, kUnsupported,
         "KILL supports only target_kind=pid (got 'path')"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const Edr::Ack ack = kill(c.change);
        EXPECT_EQ(ack.status, c.status);
        EXPECT_EQ(ack.error, c.error);
        // Stops at the first case that kills the target, since the cases after it would then fail
        // for the wrong reason.
        ASSERT_TRUE(target.alive());
    }
    // Every accepted form of the expectations, each on a fresh target.
    const struct {
        const char* name;
        std::function<void(Edr::EventResponse&, const std::string&, std::int64_t)> change;
    } accepted[] = {
        {"seconds, long name, upper-case digest", [&](auto& d, auto&, auto) {
             // The full name is accepted although the kernel keeps just 15 characters of it. The
             // digest is compared without regard to case, unlike the name.
             d.expected_proc_name = "sleep-for-a-long-name-test";
             std::string upper = digest;
             for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             d.expected_image_sha256 = upper;
         }},
        {"milliseconds, short name, trailing letters", [&](auto& d, const std::string& p, std::int64_t s) {
             // The start time as whole milliseconds, the name as the kernel cuts it, and letters
             // after the pid, which targetPid ignores as in "123abc".
             d.expected_created_time = s * 1000;
             d.expected_proc_name = "sleep-for-a-lon";
             d.target_ref = p + "abc";
         }},
        {"leading blanks", [&](auto& d, const std::string& p, std::int64_t) { d.target_ref = "  " + p; }},
    };
    ASSERT_TRUE(target.alive());
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.name);
        // An accepted KILL ends its process, so each case needs a target of its own and takes the
        // pid and start time from it.
        Target fresh(longSleep);
        const std::string freshPid = std::to_string(fresh.child.pid());
        Edr::EventResponse d = directive(Command::KILL, "");
        d.target_kind = "pid";
        d.target_ref = freshPid;
        d.expected_created_time = fresh.live.startSeconds;
        c.change(d, freshPid, fresh.live.startSeconds);
        const Edr::Ack ack = h.execute(signedCopy(d, parts->identity->getAgentUid()));
        EXPECT_EQ(ack.status, kOk) << ack.error;
        // The acknowledgement alone does not prove a kill; this waits for the child and checks
        // that signal 9 ended it.
        EXPECT_TRUE(fresh.killedBy9(edrtest::kWait));
    }
    // A target that is gone.
    ASSERT_TRUE((target.child.signal(SIGKILL), target.killedBy9(edrtest::kWait)));
    // killedBy9 has also reaped the child, so its pid is gone from the process table. An unreaped
    // zombie would still be listed there.
    EXPECT_EQ(kill([](auto&) {}).error, "target pid not present for verification");
}

TEST_F(HandlerTest, KillOverTheStreamIsAcknowledgedOnce) {
    startHandler();
    Target target(longSleep);
    Edr::EventResponse d = directive(Command::KILL, "kill-1");
    d.target_kind = "pid";
    d.target_ref = std::to_string(target.child.pid());
    d.expected_created_time = target.live.startSeconds;
    // Over the stream the outcome is stored under "kill-1", which is what the second send gets
    // back after the target is gone.
    EXPECT_ACK(send(d), kOk, "");
    EXPECT_TRUE(target.killedBy9(edrtest::kWait));
    EXPECT_ACK(send(d), kOk, "");  // the stored outcome; nothing signalled again
}

TEST_F(HandlerTest, AKillCutShortByARestartIsNeverCarriedOutAgain) {
    Target target(longSleep);
    Edr::EventResponse d = directive(Command::KILL, "kill-held");
    d.target_kind = "pid";
    d.target_ref = std::to_string(target.child.pid());
    d.expected_created_time = target.live.startSeconds;
    // The child agent is given this path, and the file appearing there tells the test that the
    // KILL has got as far as the hold.
    const std::string hold = root.path() + "/held";
    {
        // A separate process is needed because SIGKILL gives it no chance to clean up, so the
        // spool is left just as it was in the middle of the KILL.
        ChildProcess agent(ChildProcess::Options{
            {ZEPH_HANDLER_CHILD, backend.target(), backend.rootCaPath(), spoolPath, hold}});
        ASSERT_TRUE(backend.waitForHellos(1, edrtest::kWait)) << agent.stderrText();
        ASSERT_TRUE(backend.sendDirective(toWire(d)));
        // Killing the agent before the file exists could come too early, before the claim is
        // stored, and the test would then not cover an interrupted KILL.
        ASSERT_TRUE(ChildProcess::waitFor([&] { return std::filesystem::exists(hold); }, edrtest::kWait));
        agent.signal(SIGKILL);
        EXPECT_EQ(agent.wait(edrtest::kWait).signal, SIGKILL);
    }
    // The agent died after claiming the KILL but before the signal, so the target still runs and
    // no acknowledgement went out.
    EXPECT_TRUE(target.alive());
    EXPECT_EQ(backend.acks().size(), 0u);
    // Restarted: the claim left at 0 is settled, and the re-sent directive gets that outcome.
    parts.reset();
    // Opens the same spool file as the killed child, which is how the unfinished claim is found.
    parts = std::make_unique<handlertest::HandlerParts>(backend.target(), edrtest::tlsFor(backend), spoolPath, clock);
    handler.reset();
    startHandler();
    EXPECT_ACK(send(d), kFailed, "interrupted by a restart; not carried out again");
    // The target is still the right process, so a KILL carried out again would have succeeded.
    // That it lives shows the re-sent directive was answered from the record.
    EXPECT_TRUE(target.alive());
}

TEST_F(HandlerTest, ABlockResentAfterARestartGetsItsStoredOutcome) {
    startHandler();
    EXPECT_ACK(send(directive(Command::BLOCK, "blk", "evt-r")), kOk, "");
    EXPECT_EQ(rows("ResponseEvent"), 2);
    std::string err;
    handler->stop(err);
    // Let go before parts is replaced, because the handler still refers to the objects that the
    // old parts owns.
    handler.reset();
    parts = std::make_unique<handlertest::HandlerParts>(backend.target(), edrtest::tlsFor(backend), spoolPath, clock);
    startHandler();
    EXPECT_ACK(send(directive(Command::BLOCK, "blk", "evt-r")), kOk, "");
    // Still the two rows of the first run, so the repeat was answered from the spool file although
    // the handler and its parts are new.
    EXPECT_EQ(rows("ResponseEvent"), 2);
}

TEST_F(HandlerTest, ReplayRebuildsTheListsFromTheStoredDirectives) {
    startHandler();
    EXPECT_ACK(send(directive(Command::BLOCK, "r1", "evt-1")), kOk, "");
    Edr::EventResponse file = directive(Command::BLOCK, "r2", "evt-2");
    // A network payload, so the replay has to fill the address and port lists as well as the
    // process list.
    file.event = edrtest::networkEvent("evt-2");
    EXPECT_ACK(send(file), kOk, "");
    Edr::EventResponse gone = directive(Command::BLOCK, "r3", "evt-3");
    std::get<Edr::Process::Details>(gone.event.payload).appInfo.filePath = "/bin/unblocked";
    EXPECT_ACK(send(gone), kOk, "");
    // Copied from the BLOCK with a new action id. It shares the event uid, so it removes the
    // stored rows of "evt-3" and the replay has nothing left to block for that path.
    Edr::EventResponse unblock = gone;
    unblock.command = Command::UNBLOCK;
    unblock.action_id = "r4";
    EXPECT_ACK(send(unblock), kOk, "");
    std::string err;
    handler->stop(err);
    // A package row between the blocks, as an older agent stored it.
    Edr::EventResponse package = directive(Command::KILL, "p", "evt-pkg");
    package.event.category = 5;
    package.event.payload = Edr::Package::Details{};
    // Written straight to the spool, since a package BLOCK sent through the handler would end as a
    // failure. The row is a KILL and still counts as not applied, because the payload kind is what
    // is refused.
    ASSERT_TRUE(parts->spool.addToDb(package));
    // Stored after the package row, so finding its path in the list shows that the replay does not
    // stop there.
    Edr::EventResponse late = directive(Command::BLOCK, "r5", "evt-5");
    std::get<Edr::Process::Details>(late.event.payload).appInfo.filePath = "/bin/late";
    ASSERT_TRUE(parts->spool.addToDb(late));

    // New instances over the same file.
    GrpcClient client;
    // Uses a second spool object and empty lists, so whatever the lists hold afterwards must have
    // come from the file.
    EventLogging spool(client, clock);
    ASSERT_TRUE(spool.init(spoolPath, err)) << err;
    std::vector<Edr::EventResponse> stored;
    ASSERT_TRUE(spool.getEventResponse(stored, err)) << err;
    BlockListManager lists;
    EXPECT_FALSE(lists.updateBlockList(stored, err));
    // The total is taken from what was read, as one directive can leave more than one row; the
    // count of failures is fixed at the single package row.
    EXPECT_EQ(err, "payload category is not blockable (1 of " + std::to_string(stored.size()) +
                       " directives not applied)");
    EXPECT_TRUE(lists.Processes().Contains(ProcessPath("/Applications/Tool.app/Contents/MacOS/Tool")));
    EXPECT_TRUE(lists.Processes().Contains(ProcessPath("/bin/late")));
    EXPECT_FALSE(lists.Processes().Contains(ProcessPath("/bin/unblocked")));
    EXPECT_TRUE(lists.Ips().Contains(IpAddress("93.184.216.34")));
    EXPECT_TRUE(lists.Ports().Contains(Port(443, "tcp")));
}

TEST_F(HandlerTest, StreamEndsAreFollowedByAReconnectAfterTheDelay) {
    startHandler();
    ASSERT_TRUE(backend.endStream(grpc::Status(grpc::StatusCode::UNAVAILABLE, "going away")));
    // The clock may be moved only once the handler is asleep on it. An advance made earlier would
    // not count towards the wait and the test would hang.
    ASSERT_TRUE(clock.waitForSleepers(1, edrtest::kWait));
    EXPECT_EQ(backend.hellos().size(), 1u);
    // One millisecond short of 5 seconds, so no new Hello may have come; the next step reaches the
    // delay exactly.
    clock.advance(4999ms);
    EXPECT_EQ(backend.hellos().size(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(backend.waitForHellos(2, edrtest::kWait));

    // The backend goes away and comes back on its port; directives flow again. A second failed
    // stream in a row waits twice as long.
    backend.stop();
    ASSERT_TRUE(clock.waitForSleepers(1, edrtest::kWait));
    // The backend listens again before the clock moves on, so the attempt at the end of the wait
    // finds it. The wait is now 10 seconds, tested at 9999 ms and one more.
    backend.restart();
    clock.advance(9999ms);
    EXPECT_EQ(backend.hellos().size(), 2u);
    clock.advance(1ms);
    ASSERT_TRUE(backend.waitForHellos(3, edrtest::kWait));
    EXPECT_ACK(send(directive(Command::ISOLATE, "after-restart")), kUnsupported, "ISOLATE has no executor on linux yet");
}

TEST_F(HandlerTest, StopEndsTheWaitAndLaterAcksFindNoStream) {
    startHandler();
    ASSERT_TRUE(backend.endStream(grpc::Status::OK));
    // Makes sure that the stop below meets the handler in the middle of its reconnect wait and not
    // before it.
    ASSERT_TRUE(clock.waitForSleepers(1, edrtest::kWait));
    std::string err;
    // Ends the 5 s wait at once: the fake clock never moves, so a stop that waited would hang.
    EXPECT_TRUE(handler->stop(err));
    EXPECT_TRUE(handler->stop(err));  // a second stop does nothing
    Edr::Ack late;
    late.action_id = "late";
    // With the stream gone an acknowledgement cannot be delivered, and the client reports that at
    // once instead of keeping it for the next stream.
    EXPECT_FALSE(parts->client.sendAck(late, err));
    EXPECT_EQ(err, "sendAck: no Channel stream open");

    // Start again: a fresh stream, and the marker of the stop is never acknowledged.
    startHandler();
    EXPECT_TRUE(handler->start(err));  // already running
    EXPECT_ACK(send(directive(Command::ISOLATE, "again")), kUnsupported, "ISOLATE has no executor on linux yet");
    handler->stop(err);
    for (const auto& ack : backend.acks()) EXPECT_FALSE(ack.action_id().empty()) << ack.ShortDebugString();
    // Exactly one, the answer to "again": neither the late acknowledgement nor the stop marker
    // reached the backend.
    EXPECT_EQ(backend.acks().size(), 1u);
}

TEST_F(HandlerTest, StopAndStartRepeatedlyWhileDirectivesFlow) {
    makeHandler();
    std::string err;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(handler->start(err));
        // The Hellos add up over the rounds, so round 2 waits for the third one and directives are
        // sent to the stream that is current.
        ASSERT_TRUE(backend.waitForHellos(static_cast<std::size_t>(round + 1), edrtest::kWait));
        for (int i = 0; i < 3; ++i) {
            // The ids run from s0 to s14 without a repeat. The result is not checked because the
            // stop that follows may overtake a directive, which may then go unanswered.
            backend.sendDirective(toWire(directive(Command::ISOLATE, "s" + std::to_string(round * 3 + i))));
        }
        ASSERT_TRUE(handler->stop(err));
    }
    // Every directive that was executed was acknowledged at most once.
    std::set<std::string> seen;
    // insert reports false for an id already seen, so a second acknowledgement of the same
    // directive fails here, while a missing one does not.
    for (const auto& ack : backend.acks()) EXPECT_TRUE(seen.insert(ack.action_id()).second) << ack.action_id();
}

TEST_F(HandlerTest, AStreamNoLongerWantedWhenItOpensEndsAtOnce) {
    GrpcClient::ChannelHooks hooks;
    hooks.makeHello = [] { return Edr::Hello(); };
    hooks.onResponse = [](Edr::EventResponse, std::size_t) { ADD_FAILURE() << "no directive expected"; };
    // Answers as a handler would that was stopped while the stream was being opened; the call must
    // then cancel the stream and return instead of waiting for directives.
    hooks.stillWanted = [] { return false; };
    std::string err;
    EXPECT_FALSE(parts->client.streamChannel(hooks, err));
    EXPECT_NE(err.find("code=1"), std::string::npos) << err;  // cancelled
}

TEST_F(HandlerTest, ReplayRunsBesideLiveDirectives) {
    startHandler();
    // Atomic because this thread sets it while the replay thread reads it.
    std::atomic<bool> done{false};
    std::thread replay([&] {
        while (!done.load()) {
            std::vector<Edr::EventResponse> stored;
            std::string err;
            // Applying the stored directives again is harmless, as a path blocked twice is still a
            // success. The loop therefore keeps reading the spool and writing the lists while the
            // handler does the same.
            if (parts->spool.getEventResponse(stored, err)) parts->lists.updateBlockList(stored, err);
        }
    });
    for (int i = 0; i < 20; ++i) {
        Edr::EventResponse d = directive(Command::BLOCK, "live-" + std::to_string(i), "evt-live-" + std::to_string(i));
        std::get<Edr::Process::Details>(d.event.payload).appInfo.filePath = "/bin/p" + std::to_string(i);
        ASSERT_TRUE(backend.sendDirective(toWire(d)));
    }
    // The replay goes on until the 20 directives are answered, so the two really overlap. After
    // that the counts are final.
    EXPECT_TRUE(backend.waitForAcks(20, edrtest::kWait));
    done = true;
    replay.join();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(parts->lists.Processes().Contains(ProcessPath("/bin/p" + std::to_string(i))));
    // 20 BLOCK directives at two rows each make 40; the replay reads rows and adds none.
    EXPECT_EQ(rows("ResponseEvent"), 40);
}

TEST_F(HandlerTest, DirectivesPastTheSizeLimitAreRefusedUnread) {
    startHandler();
    Edr::EventResponse huge = directive(Command::BLOCK, "huge", "evt-h");
    // 8 MiB of command line against a limit of 262,144 bytes puts the directive far past the
    // border.
    std::get<Edr::Process::Details>(huge.event.payload).cmdLine = std::string(8 * 1024 * 1024, 'x');
    const eventwire::Ack ack = send(huge);
    EXPECT_EQ(static_cast<int>(ack.status()), kRejected);
    // The actual size is left out of the comparison, because it includes the encoding of the other
    // fields; the start of the text and the limit are checked.
    EXPECT_EQ(ack.error().rfind("directive too large: ", 0), 0u) << ack.error();
    EXPECT_NE(ack.error().find("bytes (limit 262144)"), std::string::npos) << ack.error();
    EXPECT_EQ(rows("ResponseEvent"), 0);
    EXPECT_EQ(rows("ResponseAck"), 0);
    // Just within the limit: carried out, its long target answered as it came.
    Edr::EventResponse k = directive(Command::KILL, "long-kill");
    k.target_kind = "pid";
    // 204,800 digits stay below the limit together with the other fields. The number is far
    // outside 32 bits, so the pid is invalid, and the error carries the whole text back.
    k.target_ref = std::string(200 * 1024, '9');
    k.expected_created_time = 1;
    EXPECT_ACK(send(k), kFailed, "invalid target pid '" + k.target_ref + "'");
}

TEST_F(HandlerTest, ADirectiveSignedForAnotherAgentIsRefused) {
    startHandler();
    Edr::EventResponse d = directive(Command::BLOCK, "elsewhere", "evt-e");
    // The organisation still matches, so the agent uid alone is the reason for the refusal.
    // Organisation and signature are not enough for a directive to be carried out here.
    d.agent_uid = "acme-C02OTHERMAC";
    EXPECT_ACK(send(d), kRejected, "directive for another agent");
    // The same directive signed for this agent is carried out.
    d.agent_uid = parts->identity->getAgentUid();
    d.action_id = "here";
    EXPECT_ACK(send(d), kOk, "");
    // One record, that of "here": the refusal for the other agent stored nothing.
    EXPECT_EQ(rows("ResponseAck"), 1);
    // Execute refuses it too, whatever path it came by.
    EXPECT_EQ(handler->execute(signedCopy(directive(Command::BLOCK, "x"), "acme-C02OTHERMAC")).error,
              "directive for another agent");
}

// A backend that floods unsigned directives and reads nothing: the reader never holds more than
// the queue's bound, the oldest refusals give way with a counted warning, and the stop still ends.
TEST_F(HandlerTest, AFloodOfUnsignedDirectivesStaysWithinTheQueueBound) {
    zeph::testing::StreamStep stop;
    // This step comes first in the script, so the acknowledgements are already going unread when
    // the flood begins.
    stop.kind = zeph::testing::StreamStep::Kind::StopReading;
    zeph::testing::StreamStep flood;
    flood.kind = zeph::testing::StreamStep::Kind::Directive;
    flood.directive.set_command(eventwire::RESPONSE_COMMAND_KILL);
    // Action ids of 1,000 bytes, echoed in each refusal: the unread acknowledgements soon fill the
    // stream's window and hold the worker.
    flood.directive.set_action_id(std::string(1000, 'f'));
    flood.directive.set_signature(std::string(64, 's'));  // forged: the stand-in leaves it as it is
    // 5,000 directives against a bound of 64 entries, so the queue must overflow once the worker
    // is held.
    flood.repeat = 5000;
    flood.padTo = 1000;
    backend.setStreamScript({stop, flood});
    // Long enough that the blocked write keeps the worker held during the flood. If the write gave
    // up early, the stream would end and the queue might never fill.
    parts->client.setWriteDeadline(60s);
    EventResponseHandler::Parts wiring = parts->parts(clock);
    // A small entry bound with ample bytes, so the number of entries is the limit that is reached,
    // as the awaited log line says.
    wiring.intakeBound = {.entries = 64, .bytes = 1024 * 1024};
    // Built here because makeHandler would use the default bound; startHandler then finds this
    // handler and starts it as it is.
    handler = std::make_unique<EventResponseHandler>(wiring);
    startHandler();
    ASSERT_TRUE(log.waitFor("directive queue at its bound (64 entries): the oldest refusal dropped unanswered (1 so far)",
                            1, edrtest::kWait));
    EXPECT_GT(log.count("directive refused on arrival (command=KILL, "), 0u);
    EXPECT_EQ(log.count(std::string(100, 'x')), 0u) << "no target text of an unchecked directive is logged";
    std::string err;
    // The worker is still held in its unread write, so the stop has to break that off instead of
    // waiting for the backend to read.
    EXPECT_TRUE(handler->stop(err));
}

}  // namespace
