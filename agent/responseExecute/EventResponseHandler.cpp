#include "responseExecute/EventResponseHandler.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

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
constexpr std::int32_t kOk = 1;
constexpr std::int32_t kFailed = 2;
constexpr std::int32_t kUnsupported = 3;
constexpr std::int32_t kRejected = 4;
constexpr const char* kInterrupted = "interrupted by a restart; not carried out again";

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSignal(int fd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0)); }

void set(Edr::Ack& ack, std::int32_t status, std::string error = {}) {
    ack.status = status;
    ack.error = std::move(error);
}

}  // namespace

const char* commandName(Edr::Command command) {
    switch (command) {
        case Edr::Command::KILL: return "KILL";
        case Edr::Command::BLOCK: return "BLOCK";
        case Edr::Command::ISOLATE: return "ISOLATE";
        case Edr::Command::UNBLOCK: return "UNBLOCK";
    }
    return "UNKNOWN";
}

std::string toLowerHex(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

int targetPid(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<std::int64_t>(INT_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return 0;
    return static_cast<int>(value);
}

EventResponseHandler& EventResponseHandler::getInstance() {
    static directivesig::DirectiveVerifier verifier{std::string(zeph::paths::kDirectiveKeysFile)};
    static EventResponseHandler handler(Parts{GrpcClient::getInstance(), EventLogging::getInstance(),
                                              BlockListManager::Instance(), SystemInfo::getInstance(), verifier,
                                              platform::systemClock(), std::chrono::milliseconds(5000), {}});
    return handler;
}

EventResponseHandler::EventResponseHandler(Parts parts) : parts_(std::move(parts)) {}

EventResponseHandler::~EventResponseHandler() {
    // Joined, not left running: the threads use this object and the parts it was given.
    std::string ignored;
    stop(ignored);
}

bool EventResponseHandler::init(std::string& err) {
    err.clear();
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: init", kTag);
    return true;
}

bool EventResponseHandler::start(std::string& err) {
    err.clear();
    std::lock_guard lock(lifecycle_);
    if (running_.exchange(true)) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: already running", kTag);
        return true;
    }
    // A claim left at 0 belongs to a run that ended before its outcome was stored: whether its
    // command took effect is unknown, so it is never carried out again.
    std::size_t interrupted = 0;
    std::string why;
    if (!parts_.store.failUnfinishedClaims(kInterrupted, nowMs(), interrupted, why)) {
        LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: cannot settle unfinished actions: {}", kTag, why);
    } else if (interrupted > 0) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: {} action(s) interrupted by a restart marked failed", kTag,
                 interrupted);
    }
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: starting receiver + consumer threads", kTag);
    stopSource_ = std::stop_source();
    consumer_ = std::thread([this] { responseThread(); });
    receiver_ = std::thread([this, token = stopSource_.get_token()] { receiverThread(token); });
    return true;
}

bool EventResponseHandler::stop(std::string& err) {
    err.clear();
    std::lock_guard lock(lifecycle_);
    if (!running_.exchange(false)) return true;
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: stopping", kTag);
    stopSource_.request_stop();
    parts_.client.closeChannel();
    queue_.push(std::nullopt);
    if (receiver_.joinable()) receiver_.join();
    if (consumer_.joinable()) consumer_.join();
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: stopped", kTag);
    return true;
}

void EventResponseHandler::addEventResponse(Edr::EventResponse directive) { queue_.push(std::move(directive)); }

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

std::int64_t EventResponseHandler::nowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(parts_.clock.wallNow().time_since_epoch()).count();
}

void EventResponseHandler::receiverThread(std::stop_token stop) {
    try {
        LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: receiver thread up", kTag);
        GrpcClient::ChannelHooks hooks;
        hooks.makeHello = [this] { return makeHello(); };
        hooks.onResponse = [this](Edr::EventResponse directive) { onResponse(std::move(directive)); };
        hooks.stillWanted = [this] { return running_.load(); };
        while (running_.load()) {
            std::string reason;
            parts_.client.streamChannel(hooks, reason);
            if (!running_.load()) break;
            LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: Channel ended ({}); reconnecting in ~5s", kTag, reason);
            parts_.clock.sleepFor(parts_.reconnectDelay, stop);
        }
        LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: receiver thread down", kTag);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: receiver thread ended by an exception: {}", kTag, e.what());
    }
}

void EventResponseHandler::onResponse(Edr::EventResponse directive) {
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: directive received action={} command={} target={}/{}", kTag,
             directive.action_id, commandName(directive.command), directive.target_kind, directive.target_ref);
    // Stored only once it has passed its checks (execute), so a replay never applies a directive
    // that was expired, foreign or forged.
    addEventResponse(std::move(directive));
}

void EventResponseHandler::responseThread() {
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: consumer thread up", kTag);
    while (running_.load()) {
        std::optional<Edr::EventResponse> item;
        if (carriedOver_) {
            item = std::exchange(carriedOver_, std::nullopt);
        } else {
            item = queue_.pop_and_front();
        }
        if (!item) continue;  // the wake-up marker
        if (!running_.load()) {
            carriedOver_ = std::move(item);
            break;
        }
        try {
            const Edr::Ack ack = execute(*item);
            std::string reason;
            if (!parts_.client.sendAck(ack, reason)) {
                LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: sendAck failed for action={}: {}", kTag,
                          ack.action_id, reason);
            }
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: action={} ended by an exception: {}", kTag,
                      item->action_id, e.what());
        }
    }
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: consumer thread down", kTag);
}

Edr::Ack EventResponseHandler::execute(const Edr::EventResponse& directive) {
    bool claimed = false;
    Edr::Ack ack = decide(directive, claimed);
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

Edr::Ack EventResponseHandler::decide(const Edr::EventResponse& directive, bool& claimed) {
    Edr::Ack ack;
    ack.action_id = directive.action_id;
    ack.acked_at_ms = nowMs();

    std::string why;
    if (!parts_.verifier.verify(directive, why)) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: action={} {}", kTag, directive.action_id, why);
        set(ack, kRejected, why);
        return ack;
    }

    if (!directive.action_id.empty()) {
        EventLogging::StoredAck previous;
        switch (parts_.store.claimAction(directive.action_id, previous, why)) {
            case EventLogging::Claim::Claimed:
                claimed = true;
                break;
            case EventLogging::Claim::Repeat:
                LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: action={} already enforced; re-acking", kTag,
                         directive.action_id);
                if (previous.status == 0) {
                    set(ack, kFailed, kInterrupted);
                } else {
                    set(ack, previous.status, previous.error);
                }
                return ack;
            case EventLogging::Claim::Failed:
                // Without a record a later repeat could run it twice: not carried out.
                LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: action={} not recorded: {}", kTag,
                          directive.action_id, why);
                set(ack, kFailed, "cannot record action id: " + why);
                return ack;
        }
    }

    if (directive.expires_at_ms != 0 && directive.expires_at_ms < nowMs()) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: action={} expired", kTag, directive.action_id);
        set(ack, kRejected, "directive expired");
        return ack;
    }
    const std::string ownOrg = parts_.identity.getOrgId();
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

void EventResponseHandler::runCommand(const Edr::EventResponse& directive, Edr::Ack& ack) {
    std::string reason;
    switch (directive.command) {
        case Edr::Command::KILL:
            kill(directive, ack);
            return;
        case Edr::Command::BLOCK:
            parts_.store.eventResponse(directive);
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

void EventResponseHandler::kill(const Edr::EventResponse& directive, Edr::Ack& ack) {
    if (directive.target_kind != "pid") {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: KILL unsupported target kind '{}'", kTag,
                 directive.target_kind);
        set(ack, kUnsupported, "KILL supports only target_kind=pid (got '" + directive.target_kind + "')");
        return;
    }
    const int pid = targetPid(directive.target_ref);
    if (pid <= 1) {
        LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: KILL invalid pid '{}'", kTag, directive.target_ref);
        set(ack, kFailed, "invalid target pid '" + directive.target_ref + "'");
        return;
    }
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
    const int openError = errno;
    const platform::FileDescriptor process(descriptor);
    const auto gone = [&] {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} verify: process gone", kTag, pid);
        set(ack, kRejected, "target pid not present for verification");
    };
    if (!process.valid()) {
        if (openError == ESRCH) {
            gone();
        } else {
            const std::string text = std::strerror(openError);
            LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} failed: {}", kTag, pid, text);
            set(ack, kFailed, text);
        }
        return;
    }
    const LiveProc live = readLiveProc(pid);
    // The process read must still be the one the descriptor holds.
    if (!live.exists || pidfdSignal(process.get(), 0) != 0) {
        gone();
        return;
    }
    const std::int64_t expected = directive.expected_created_time;
    if (expected != live.startSeconds && expected != live.startSeconds * 1000) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} verify: created_time live_sec={} expected={}",
                 kTag, pid, live.startSeconds, expected);
        set(ack, kRejected, "created_time mismatch (pid recycled?)");
        return;
    }
    if (!directive.expected_proc_name.empty() && directive.expected_proc_name != live.name &&
        directive.expected_proc_name != live.shortName) {
        LOG_WARN(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} verify: proc_name live='{}' expected='{}'", kTag,
                 pid, live.name, directive.expected_proc_name);
        set(ack, kRejected, "proc_name mismatch (pid recycled?)");
        return;
    }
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
    if (pidfdSignal(process.get(), SIGKILL) != 0) {
        const std::string text = std::strerror(errno);
        LOG_ERROR(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} failed: {}", kTag, pid, text);
        set(ack, kFailed, text);
        return;
    }
    LOG_INFO(LOGGER, "[Tag: {}] EventResponseHandler: KILL pid={} ok (action={})", kTag, pid, directive.action_id);
    set(ack, kOk);
}
