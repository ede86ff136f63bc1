/*
 * Two threads share one bounded queue: the receiver keeps the control stream open and screens what
 * arrives, and the consumer carries out or refuses each entry and sends its ack. A directive that
 * passed screening must then win a claim on its action id and pass a second expiry check and the
 * organisation check before its command runs. Its outcome goes to the store first and to the
 * backend second. Both loops watch running_, which start raises before it creates the threads and
 * stop clears before it wakes them. A kill works through a process descriptor, so its checks and
 * its signal concern the same process.
 */
#include "responseExecute/EventResponseHandler.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "dlp/Sha256OfFile.h"
#include "edr/EventLogging.h"
#include "edr/GrpcClient.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/clock/Clock.h"
#include "platform/io/FileDescriptor.h"
#include "responseExecute/BlockListManager.h"
#include "responseExecute/DirectiveSignature.h"
#include "responseExecute/LiveProc.h"
#include "systemInfo/SystemInfo.h"

namespace {

constexpr const char* kTag = "EDR";
// Ack statuses start at 1 because a stored status of 0 marks a claim whose outcome was never
// recorded.
constexpr std::int32_t kOk = 1;
constexpr std::int32_t kFailed = 2;
constexpr std::int32_t kUnsupported = 3;
constexpr std::int32_t kRejected = 4;
constexpr const char* kInterrupted = "interrupted by a restart; not carried out again";
// A stream that lasted this long resets the reconnect wait even when it ended in an error.
constexpr std::chrono::milliseconds kHealthyStream{60'000};
// Refusals logged one by one before they are only counted (one line per kRefusalsPerLine).
constexpr std::uint64_t kRefusalsLogged = 20;
// The same step also spaces the warnings about refusals dropped from a full queue.
constexpr std::uint64_t kRefusalsPerLine = 1000;
constexpr std::size_t kLoggedTextBytes = 128;
// Limits the action id echoed in a refusal, since an unchecked directive may carry one of any
// length.
constexpr std::size_t kAckIdBytes = 1024;

// A text of the backend's for a log line: at most kLoggedTextBytes of it.
std::string logged(const std::string& text) {
    // A 300-byte text comes out as its first 128 bytes followed by "... (300 bytes)".
    if (text.size() <= kLoggedTextBytes) return text;
    return text.substr(0, kLoggedTextBytes) + "... (" + std::to_string(text.size()) + " bytes)";
}
constexpr std::chrono::milliseconds kLongestReconnectDelay{300'000};

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// Signal 0 delivers nothing and only tests whether the process can still be signalled; kill uses
// that to confirm its target.
int pidfdSignal(int fd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0)); }

void set(Edr::Ack& ack, std::int32_t status, std::string error = {}) {
    ack.status = status;
    ack.error = std::move(error);
}

}  // namespace

// A number from the wire that matches no case leaves the switch and is named UNKNOWN.
const char* commandName(Edr::Command command) {
    switch (command) {
        case Edr::Command::KILL: return "KILL";
        case Edr::Command::BLOCK: return "BLOCK";
        case Edr::Command::ISOLATE: return "ISOLATE";
        case Edr::Command::UNBLOCK: return "UNBLOCK";
    }
    return "UNKNOWN";
}

// Compares and shifts bytes directly instead of using the locale, so "AB12" becomes "ab12" under
// every locale setting.
std::string toLowerHex(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// " 42abc" gives 42, "-7" gives -7 and "abc" gives 0. Zero can stand for failure because kill
// refuses every pid up to 1.
int targetPid(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Tested after each digit so that a long run of digits cannot overflow the 64-bit value.
        // One past INT_MAX is let through here because "-2147483648" is in range once negated.
        if (value > static_cast<std::int64_t>(INT_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    // Catches "2147483648" without a minus sign, which the loop accepted.
    if (value > INT_MAX || value < INT_MIN) return 0;
    return static_cast<int>(value);
}

// The verifier is built before the handler and so destroyed after it, which matters because the
// handler's threads use it until the destructor has joined them.
EventResponseHandler& EventResponseHandler::getInstance() {
    static directivesig::DirectiveVerifier verifier{std::string(zeph::paths::kDirectiveKeysFile)};
    static EventResponseHandler handler(Parts{GrpcClient::getInstance(), EventLogging::getInstance(),
                                              BlockListManager::Instance(), SystemInfo::getInstance(), verifier,
                                              platform::systemClock(), std::chrono::milliseconds(5000), {}});
    return handler;
}

// intake_ reads the bound from parts_, as the parameter has been moved from; this relies on parts_
// being declared before intake_.
EventResponseHandler::EventResponseHandler(Parts parts) : parts_(std::move(parts)), intake_(parts_.intakeBound) {}

EventResponseHandler::~EventResponseHandler() {
    // Joined, not left running: the threads use this object and the parts it was given.
    std::string ignored;
    // Returns at once if the handler never started or has already stopped.
    stop(ignored);
}

// Acquires nothing, so start does not depend on it having run.
bool EventResponseHandler::init(std::string& err) {
    err.clear();
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: init", kTag);
    return true;
}

bool EventResponseHandler::start(std::string& err) {
    err.clear();
    std::lock_guard lock(lifecycle_);
    // The exchange both raises the flag and tells whether it was up, so a second start creates no
    // extra threads and still reports success. It must be up before the threads exist, because
    // both loops end when they read false.
    if (running_.exchange(true)) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: already running", kTag);
        return true;
    }
    // A claim left at 0 belongs to a run that ended before its outcome was stored: whether its
    // command took effect is unknown, so it is never carried out again.
    std::size_t interrupted = 0;
    std::string why;
    // Runs before either thread so that no claim made in this run can be mistaken for a leftover.
    // A failure here does not prevent the start: decide still answers a repeat of an unsettled
    // claim as interrupted.
    if (!parts_.store.failUnfinishedClaims(kInterrupted, nowMs(), interrupted, why)) {
        LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: cannot settle unfinished actions: {}", kTag, why);
    } else if (interrupted > 0) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: {} action(s) interrupted by a restart marked failed", kTag,
                 interrupted);
    }
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: starting receiver + consumer threads", kTag);
    // An earlier stop left the queue closed, and a closed queue takes no pushes.
    intake_.reopen();
    // A stop request cannot be withdrawn, so every run needs a new source before the receiver
    // takes its token.
    stopSource_ = std::stop_source();
    consumer_ = std::thread([this] { responseThread(); });
    receiver_ = std::thread([this, token = stopSource_.get_token()] { receiverThread(token); });
    return true;
}

bool EventResponseHandler::stop(std::string& err) {
    err.clear();
    std::lock_guard lock(lifecycle_);
    // Only the call that lowers the flag does the shutdown; a later one finds it down and returns
    // true.
    if (!running_.exchange(false)) return true;
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: stopping", kTag);
    // Each place where a thread may block needs its own wake-up: the token ends the reconnect
    // wait, closeChannel the open stream, and close a wait on the queue. All three come after the
    // flag is lowered, so a woken thread sees it, and before the joins, which would otherwise wait
    // on a blocked thread.
    stopSource_.request_stop();
    parts_.client.closeChannel();
    intake_.close();
    if (receiver_.joinable()) receiver_.join();
    if (consumer_.joinable()) consumer_.join();
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: stopped", kTag);
    return true;
}

// Called from the stream's onResponse hook, so a push that waits for room also holds back the
// reading of further directives.
bool EventResponseHandler::addEventResponse(Edr::EventResponse directive, std::size_t wireBytes) {
    DirectiveWork work;
    std::string why = screen(directive, wireBytes);
    if (why.empty()) {
        // Logged before the move below empties the directive.
        LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: directive received action={} command={} target={}/{}", kTag,
                 logged(directive.action_id), commandName(directive.command), logged(directive.target_kind),
                 logged(directive.target_ref));
        work.bytes = wireBytes;
        work.directive = std::move(directive);
    } else {
        // Nothing of an unchecked directive is trusted, nor written out beyond its kind and size.
        const std::uint64_t refused = ++refused_;
        // Refusals 1 to 20 each get a line, 21 to 999 are only counted, and then 1000, 2000 and so
        // on get one, so a flood of bad directives cannot fill the log.
        if (refused <= kRefusalsLogged) {
            LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: directive refused on arrival (command={}, {} bytes): {}",
                     kTag, commandName(directive.command), wireBytes, why);
        } else if (refused % kRefusalsPerLine == 0) {
            LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: {} directives refused on arrival so far (latest: "
                     "command={}, {} bytes: {})", kTag, refused, commandName(directive.command), wireBytes, why);
        }
        // Comes after the log lines because it moves the reason away.
        work.refusal = refusal(directive, std::move(why));
        // The refused payload is not kept, so the entry counts as the struct and its two texts
        // instead of the size on the wire.
        work.bytes = sizeof(DirectiveWork) + work.refusal.action_id.size() + work.refusal.error.size();
    }
    switch (intake_.push(std::move(work))) {
        case DirectiveIntake::Pushed::Queued:
            return true;
        case DirectiveIntake::Pushed::QueuedDroppingOldestRefusal: {
            const std::uint64_t dropped = intake_.droppedRefusals();
            // Warns at the first drop and then at 1000, 2000 and so on.
            if (dropped == 1 || dropped % kRefusalsPerLine == 0) {
                LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: directive queue at its bound ({} entries): the "
                         "oldest refusal dropped unanswered ({} so far)", kTag, parts_.intakeBound.entries, dropped);
            }
            return true;
        }
        // After a stop the directive is neither queued nor answered.
        case DirectiveIntake::Pushed::Closed:
            return false;
    }
    return false;
}

// The order goes from cheap to costly: the signature is worked on only for a directive of bounded
// size, and the agent id is compared only once the signature vouches for it. The first check that
// fails supplies the reason sent back.
std::string EventResponseHandler::screen(const Edr::EventResponse& directive, std::size_t wireBytes) {
    if (wireBytes > kMaxDirectiveBytes) {
        return "directive too large: " + std::to_string(wireBytes) + " bytes (limit " +
               std::to_string(kMaxDirectiveBytes) + ")";
    }
    // Zero means no expiry. With an expiry of 1000 the directive still passes at 1000 and is
    // refused at 1001.
    if (directive.expires_at_ms != 0 && directive.expires_at_ms < nowMs()) return "directive expired";
    std::string why;
    if (!parts_.verifier.verify(directive, why)) return why;
    if (directive.agent_uid != parts_.identity.getAgentUid()) return "directive for another agent";
    return {};
}

// Leaves the store alone: an id from an unchecked directive must not be claimed, or it could use
// up the id of a genuine action.
Edr::Ack EventResponseHandler::refusal(const Edr::EventResponse& directive, std::string why) {
    Edr::Ack ack;
    ack.action_id = directive.action_id.substr(0, kAckIdBytes);
    ack.acked_at_ms = nowMs();
    set(ack, kRejected, std::move(why));
    return ack;
}

// Reads the identity at each call, so every new stream introduces the agent with its current
// values.
Edr::Hello EventResponseHandler::makeHello() const {
    Edr::Hello hello;
    hello.agent_uid = parts_.identity.getAgentUid();
    hello.endpoint = parts_.identity.getEndpoint();
    hello.org_id = parts_.identity.getOrgId();
    hello.user_id = parts_.identity.getUserId();
    hello.hostname = parts_.identity.getHostname();
    hello.last_seen_cursor = 0;
    hello.agent_version = "linux-zeph/0.1";
    hello.capabilities = {"kill"};
    return hello;
}

// Wall time, because it is compared with expiry times set by the backend; stream durations use the
// steady clock, which clock adjustments do not move.
std::int64_t EventResponseHandler::nowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(parts_.clock.wallNow().time_since_epoch()).count();
}

void EventResponseHandler::receiverThread(std::stop_token stop) {
    // An exception leaving a thread function would end the whole process through std::terminate.
    try {
        LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: receiver thread up", kTag);
        GrpcClient::ChannelHooks hooks;
        // The hooks capture this, which stays valid because the destructor joins this thread
        // first.
        hooks.makeHello = [this] { return makeHello(); };
        hooks.onResponse = [this](Edr::EventResponse directive, std::size_t wireBytes) {
            addEventResponse(std::move(directive), wireBytes);
        };
        hooks.stillWanted = [this] { return running_.load(); };
        // Each failed stream in a row doubles the wait before the next (a peer that keeps failing
        // is not hammered); a stream that ended cleanly or ran a while starts it short again.
        std::chrono::milliseconds delay = parts_.reconnectDelay;
        while (running_.load()) {
            std::string reason;
            const auto opened = parts_.clock.steadyNow();
            // Blocks for the life of the stream. True means the backend ended it; otherwise reason
            // holds the error.
            const bool clean = parts_.client.streamChannel(hooks, reason);
            // An end caused by stop is neither reported nor followed by a wait.
            if (!running_.load()) break;
            // After three quick failures the waits were 5, 10 and 20 s; if the next stream lasts
            // 60 s or ends cleanly, the wait is 5 s again instead of 40.
            if (clean || parts_.clock.steadyNow() - opened >= kHealthyStream) delay = parts_.reconnectDelay;
            LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: Channel ended ({}); reconnecting in {} ms", kTag,
                     clean ? "by the backend" : reason, delay.count());
            // The token lets stop cut the wait short; without it the join could take up to five
            // minutes.
            parts_.clock.sleepFor(delay, stop);
            // Doubled after the sleep, so the first wait after a reset is the base delay. From 160
            // s the next step would be 320 and is capped at 300.
            delay = std::min(delay * 2, kLongestReconnectDelay);
        }
        LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: receiver thread down", kTag);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: receiver thread ended by an exception: {}", kTag, e.what());
    }
}

// As the only consumer it runs commands strictly one after another. carriedOver_ needs no lock
// because only this thread touches it, and stop joins one consumer before start can create the
// next.
void EventResponseHandler::responseThread() {
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: consumer thread up", kTag);
    while (running_.load()) {
        std::optional<DirectiveWork> item;
        // This entry left the queue before everything still in it, so running it first keeps the
        // order of arrival.
        if (carriedOver_) {
            item = std::exchange(carriedOver_, std::nullopt);
        } else {
            item = intake_.pop();
        }
        if (!item) continue;  // closed by stop
        // The stop may have come while pop was returning an entry. It is kept unexecuted for the
        // next start instead of being carried out during shutdown.
        if (!running_.load()) {
            carriedOver_ = std::move(item);
            break;
        }
        // Caught per entry so that one failing directive does not end the consumer. If the
        // exception came before the outcome was stored, the claim stays at 0 and a repeat is
        // answered as interrupted.
        try {
            // An entry without a directive was refused on arrival and already holds its finished
            // ack.
            answer(item->directive ? executeScreened(*item->directive) : item->refusal);
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: a directive ended by an exception: {}", kTag, e.what());
        }
    }
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: consumer thread down", kTag);
}

// A failed send is logged and not retried. For a claimed action the stored outcome remains, so a
// repeat from the backend gets it.
void EventResponseHandler::answer(const Edr::Ack& ack) {
    std::string reason;
    if (!parts_.client.sendAck(ack, reason)) {
        LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: sendAck failed for action={}: {}", kTag, logged(ack.action_id),
                  reason);
    }
}

Edr::Ack EventResponseHandler::execute(const Edr::EventResponse& directive) {
    // Passing 0 as the size skips the size limit, which applies to arrivals; expiry, signature and
    // agent are checked in full.
    std::string why = screen(directive, 0);
    if (!why.empty()) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: directive refused (command={}): {}", kTag,
                 commandName(directive.command), why);
        return refusal(directive, std::move(why));
    }
    return executeScreened(directive);
}

Edr::Ack EventResponseHandler::executeScreened(const Edr::EventResponse& directive) {
    bool claimed = false;
    Edr::Ack ack = decide(directive, claimed);
    // Only the call that made the claim may write the outcome. A repeat must not overwrite the
    // first result, and a directive without an action id has no record to fill.
    if (claimed) {
        // Stored before it is sent: a repeat after a restart gets this outcome, not a second run.
        std::string why;
        if (!parts_.store.recordAck(ack, why)) {
            LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: action={} outcome not stored: {}", kTag,
                      ack.action_id, why);
        }
    }
    return ack;
}

// The claim comes before the remaining checks so that a rejection made here also becomes the final
// outcome of the id: a repeat of an action that expired in the queue gets the stored "directive
// expired".
Edr::Ack EventResponseHandler::decide(const Edr::EventResponse& directive, bool& claimed) {
    Edr::Ack ack;
    ack.action_id = directive.action_id;
    ack.acked_at_ms = nowMs();

    // Size, expiry, signature and agent were checked on arrival (screen).
    std::string why;
    if (!directive.action_id.empty()) {
        EventLogging::StoredAck previous;
        switch (parts_.store.claimAction(directive.action_id, previous, why)) {
            case EventLogging::Claim::Claimed:
                claimed = true;
                break;
            case EventLogging::Claim::Repeat:
                LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: action={} already enforced; re-acking", kTag,
                         directive.action_id);
                // The claim exists but no outcome was stored, so whether the command took effect
                // is unknown and success cannot be reported.
                if (previous.status == 0) {
                    set(ack, kFailed, kInterrupted);
                } else {
                    set(ack, previous.status, previous.error);
                }
                // claimed is still false here, which keeps executeScreened from rewriting the
                // stored outcome.
                return ack;
            case EventLogging::Claim::Failed:
                // Without a record a later repeat could run it twice: not carried out.
                LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: action={} not recorded: {}", kTag,
                          directive.action_id, why);
                set(ack, kFailed, "cannot record action id: " + why);
                return ack;
        }
    }

    // Again here: it may have expired while it waited in the queue.
    if (directive.expires_at_ms != 0 && directive.expires_at_ms < nowMs()) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: action={} expired", kTag, directive.action_id);
        set(ack, kRejected, "directive expired");
        return ack;
    }
    const std::string ownOrg = parts_.identity.getOrgId();
    // An empty organisation is refused explicitly, as it would otherwise equal an agent's own id
    // that is not set.
    if (directive.org_id.empty() || directive.org_id != ownOrg) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: action={} org mismatch (got {})", kTag, directive.action_id,
                 directive.org_id);
        set(ack, kRejected, "org mismatch");
        return ack;
    }

    parts_.store.eventResponse(directive);
    runCommand(directive, ack);
    return ack;
}

// Each case sets the ack and returns; a command matching none leaves the switch and is answered as
// unsupported.
void EventResponseHandler::runCommand(const Edr::EventResponse& directive, Edr::Ack& ack) {
    std::string reason;
    switch (directive.command) {
        case Edr::Command::KILL:
            kill(directive, ack);
            return;
        case Edr::Command::BLOCK:
            parts_.store.eventResponse(directive);
            // reason may carry text on success too, and is then only logged; the return value
            // decides the ack.
            if (parts_.lists.updateBlockList(directive, reason)) {
                LOG_INFO(LOGGER, "EventResponseHandler: BLOCK recorded; [{}]", reason.empty() ? "ok" : reason);
                set(ack, kOk);
            } else {
                LOG_ERROR(LOGGER, "EventResponseHandler: BLOCK updateBlockList failed: [{}]", reason);
                set(ack, kFailed, "updateBlockList failed: " + reason);
            }
            return;
        case Edr::Command::ISOLATE:
            LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: ISOLATE not supported (action={})", kTag,
                     directive.action_id);
            set(ack, kUnsupported, "ISOLATE has no executor on linux yet");
            return;
        case Edr::Command::UNBLOCK: {
            // A missing row does not end the command: the list update is still tried, and the ack
            // reports success only when both steps succeed.
            const bool deleted = parts_.store.deleteEventResponse(directive);
            if (!deleted) {
                LOG_ERROR(LOGGER, "EventResponseHandler: UNBLOCK delete from db missed event_uid=[{}]",
                          directive.event.header.event_uid);
            }
            if (parts_.lists.updateBlockList(directive, reason)) {
                LOG_INFO(LOGGER, "EventResponseHandler: UNBLOCK recorded; delOk=[{}] [{}]", deleted,
                         reason.empty() ? "ok" : reason);
                if (deleted) {
                    set(ack, kOk);
                } else {
                    set(ack, kFailed, "no persisted row matched (actionId/event_uid)");
                }
            } else {
                LOG_ERROR(LOGGER, "EventResponseHandler: UNBLOCK updateBlockList failed: [{}]", reason);
                set(ack, kFailed, "updateBlockList failed: " + reason);
            }
            return;
        }
    }
    set(ack, kUnsupported, "unknown command");
}

// Checks go from the directive's own fields to the live process, so a malformed request never
// opens a descriptor. A failed check on the target's identity gives kRejected, while an unusable
// pid or a failed system call gives kFailed.
void EventResponseHandler::kill(const Edr::EventResponse& directive, Edr::Ack& ack) {
    if (directive.target_kind != "pid") {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: KILL unsupported target kind '{}'", kTag,
                 directive.target_kind);
        set(ack, kUnsupported, "KILL supports only target_kind=pid (got '" + directive.target_kind + "')");
        return;
    }
    const int pid = targetPid(directive.target_ref);
    // One test covers text that did not parse (0), the init process (1) and negative numbers.
    if (pid <= 1) {
        LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: KILL invalid pid '{}'", kTag, directive.target_ref);
        set(ack, kFailed, "invalid target pid '" + directive.target_ref + "'");
        return;
    }
    // The agent would die before it could store or send the outcome.
    if (pid == ::getpid()) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} refused: the agent itself", kTag, pid);
        set(ack, kRejected, "target is the agent itself");
        return;
    }
    // Without the start time a recycled pid cannot be told apart.
    if (directive.expected_created_time == 0) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} without created_time", kTag, pid);
        set(ack, kRejected, "created_time required for KILL");
        return;
    }
    // Held from before the checks to the signal: the signal reaches the process that was checked
    // or none, never one that took its pid meanwhile.
    const int descriptor = pidfdOpen(pid);
    // Copied at once, since later calls may overwrite errno.
    const int openError = errno;
    const platform::FileDescriptor process(descriptor);
    const auto gone = [&] {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} verify: process gone", kTag, pid);
        set(ack, kRejected, "target pid not present for verification");
    };
    if (!process.valid()) {
        // ESRCH says the process has ended, which counts as a failed check; other errors mean the
        // descriptor could not be opened and are reported with their system text.
        if (openError == ESRCH) {
            gone();
        } else {
            const std::string text = std::strerror(openError);
            LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} failed: {}", kTag, pid, text);
            set(ack, kFailed, text);
        }
        return;
    }
    // This looks the process up by number, not through the descriptor, so the signal-0 test has to
    // follow it: if the held process still exists afterwards, its pid cannot have passed to
    // another during the read.
    const LiveProc live = readLiveProc(pid);
    // The process read must still be the one the descriptor holds.
    if (!live.exists || pidfdSignal(process.get(), 0) != 0) {
        gone();
        return;
    }
    const std::int64_t expected = directive.expected_created_time;
    // The expected time may be in seconds or milliseconds: a live start of 1700000000 matches
    // 1700000000 and 1700000000000, but not 1700000000500.
    if (expected != live.startSeconds && expected != live.startSeconds * 1000) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} verify: created_time live_sec={} expected={}",
                 kTag, pid, live.startSeconds, expected);
        set(ack, kRejected, "created_time mismatch (pid recycled?)");
        return;
    }
    // An empty expected name skips the check. Either form is accepted because the kernel's name is
    // short: database-exporter may appear there as database-export.
    if (!directive.expected_proc_name.empty() && directive.expected_proc_name != live.name &&
        directive.expected_proc_name != live.shortName) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} verify: proc_name live='{}' expected='{}'", kTag,
                 pid, live.name, directive.expected_proc_name);
        set(ack, kRejected, "proc_name mismatch (pid recycled?)");
        return;
    }
    // Optional like the name, but once a hash is given it must be confirmed: a missing path or an
    // unreadable image refuses the kill.
    if (!directive.expected_image_sha256.empty()) {
        const std::string actual = live.path.empty() ? std::string() : sha256OfFile(live.path);
        if (actual.empty() || toLowerHex(actual) != toLowerHex(directive.expected_image_sha256)) {
            LOG_WARN(LOGGER,
                     "[Tag: {}] EventResponseHandler: KILL pid={} verify: image hash mismatch/unreadable (path='{}')",
                     kTag, pid, live.path);
            set(ack, kRejected, actual.empty() ? "image hash unverifiable" : "image_sha256 mismatch (pid recycled?)");
            return;
        }
    }
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} target verification passed", kTag, pid);
    if (parts_.beforeKill) parts_.beforeKill(pid);
    // A process that ended after the checks makes this fail, and the ack carries the error.
    // Success means the signal was sent, not that the process has already exited.
    if (pidfdSignal(process.get(), SIGKILL) != 0) {
        const std::string text = std::strerror(errno);
        LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} failed: {}", kTag, pid, text);
        set(ack, kFailed, text);
        return;
    }
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} ok (action={})", kTag, pid, directive.action_id);
    set(ack, kOk);
}
