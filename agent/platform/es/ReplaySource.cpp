#include "platform/es/ReplaySource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "coreUtility/BoundedJson.h"
#include "platform/apps/ProcTable.h"
#include "platform/es/EsMessageBuilder.h"

namespace platform::es {

namespace {

using nlohmann::json;

constexpr boundedJson::Limits kLineLimits{.maxBytes = 256 * 1024, .maxDepth = 8, .allowComments = false};

struct TypeName {
    es_event_type_t type;
    std::string_view name;
};

constexpr std::array<TypeName, 22> kReplayTypes{{
    {ES_EVENT_TYPE_AUTH_EXEC, "AUTH_EXEC"},
    {ES_EVENT_TYPE_AUTH_OPEN, "AUTH_OPEN"},
    {ES_EVENT_TYPE_AUTH_MOUNT, "AUTH_MOUNT"},
    {ES_EVENT_TYPE_AUTH_RENAME, "AUTH_RENAME"},
    {ES_EVENT_TYPE_AUTH_SIGNAL, "AUTH_SIGNAL"},
    {ES_EVENT_TYPE_AUTH_UNLINK, "AUTH_UNLINK"},
    {ES_EVENT_TYPE_NOTIFY_EXEC, "NOTIFY_EXEC"},
    {ES_EVENT_TYPE_NOTIFY_CLOSE, "NOTIFY_CLOSE"},
    {ES_EVENT_TYPE_NOTIFY_EXIT, "NOTIFY_EXIT"},
    {ES_EVENT_TYPE_NOTIFY_RENAME, "NOTIFY_RENAME"},
    {ES_EVENT_TYPE_AUTH_TRUNCATE, "AUTH_TRUNCATE"},
    {ES_EVENT_TYPE_AUTH_LINK, "AUTH_LINK"},
    {ES_EVENT_TYPE_AUTH_CREATE, "AUTH_CREATE"},
    {ES_EVENT_TYPE_AUTH_SETATTRLIST, "AUTH_SETATTRLIST"},
    {ES_EVENT_TYPE_AUTH_SETEXTATTR, "AUTH_SETEXTATTR"},
    {ES_EVENT_TYPE_AUTH_SETFLAGS, "AUTH_SETFLAGS"},
    {ES_EVENT_TYPE_AUTH_SETMODE, "AUTH_SETMODE"},
    {ES_EVENT_TYPE_AUTH_SETOWNER, "AUTH_SETOWNER"},
    {ES_EVENT_TYPE_AUTH_CLONE, "AUTH_CLONE"},
    {ES_EVENT_TYPE_AUTH_EXCHANGEDATA, "AUTH_EXCHANGEDATA"},
    {ES_EVENT_TYPE_AUTH_SETACL, "AUTH_SETACL"},
    {ES_EVENT_TYPE_AUTH_IOKIT_OPEN, "AUTH_IOKIT_OPEN"},
}};

// A line that cannot become an event; the message says which member is wrong.
struct BadLine : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const json& member(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) throw BadLine(std::string("missing \"") + name + "\"");
    return *found;
}

bool has(const json& object, const char* name) { return object.contains(name) && !object.at(name).is_null(); }

std::string text(const json& object, const char* name) {
    const json& value = member(object, name);
    if (!value.is_string()) throw BadLine(std::string("\"") + name + "\" is not a string");
    return value.get<std::string>();
}

template <typename Number>
Number number(const json& object, const char* name) {
    const json& value = member(object, name);
    if (!value.is_number_integer()) throw BadLine(std::string("\"") + name + "\" is not a whole number");
    // The parser's conversion wraps silently; a number the field cannot hold is a bad line.
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<Number>::max())
                          : std::in_range<Number>(value.get<std::int64_t>());
    if (!fits) throw BadLine(std::string("\"") + name + "\" is out of range");
    return value.get<Number>();
}

template <typename Number>
Number numberOr(const json& object, const char* name, Number fallback) {
    return has(object, name) ? number<Number>(object, name) : fallback;
}

bool flag(const json& object, const char* name) {
    if (!has(object, name)) return false;
    const json& value = object.at(name);
    if (!value.is_boolean()) throw BadLine(std::string("\"") + name + "\" is not true or false");
    return value.get<bool>();
}

std::vector<std::string> texts(const json& object, const char* name) {
    std::vector<std::string> list;
    if (!has(object, name)) return list;
    const json& value = object.at(name);
    if (!value.is_array()) throw BadLine(std::string("\"") + name + "\" is not a list");
    for (const json& entry : value) {
        if (!entry.is_string()) throw BadLine(std::string("\"") + name + "\" holds a non-string");
        list.push_back(entry.get<std::string>());
    }
    return list;
}

FileBuilder file(const json& object, const char* name) {
    const json& value = member(object, name);
    if (value.is_string()) return FileBuilder(value.get<std::string>());
    if (!value.is_object()) throw BadLine(std::string("\"") + name + "\" is not a file");
    FileBuilder built(text(value, "path"));
    if (has(value, "size")) built.size(number<std::int64_t>(value, "size"));
    if (has(value, "inode")) built.inode(number<std::uint64_t>(value, "inode"));
    if (has(value, "device")) built.device(number<std::int32_t>(value, "device"));
    if (has(value, "mtime_ns")) built.modified(number<std::int64_t>(value, "mtime_ns"));
    if (has(value, "mode")) built.mode(number<std::uint16_t>(value, "mode"));
    return built;
}

ProcessBuilder process(const json& object, const char* name) {
    const json& value = member(object, name);
    if (!value.is_object()) throw BadLine(std::string("\"") + name + "\" is not a process");
    ProcessBuilder built(FileBuilder(text(value, "path")));
    const auto pid = numberOr<pid_t>(value, "pid", 1);
    built.pid(pid);
    // As the kernel fills it: the start of the live process with that pid, on the clock the
    // process table reader uses, so the two name the same process alike.
    if (has(value, "start_time")) {
        built.startTime(number<std::int64_t>(value, "start_time"));
    } else if (const std::optional<timeval> started = processStartTime(pid)) {
        built.startTime(*started);
    }
    built.ppid(numberOr<pid_t>(value, "ppid", 1));
    const auto uid = numberOr<uid_t>(value, "uid", 0);
    built.users(uid, uid);
    if (has(value, "team_id")) built.teamId(text(value, "team_id"));
    if (has(value, "signing_id")) built.signingId(text(value, "signing_id"));
    built.platformBinary(flag(value, "platform_binary"));
    built.esClient(flag(value, "es_client"));
    return built;
}

EsMessageBuilder builderFor(es_event_type_t type, const json& line) {
    switch (type) {
        case ES_EVENT_TYPE_AUTH_EXEC:
        case ES_EVENT_TYPE_NOTIFY_EXEC: {
            auto builder = EsMessageBuilder::exec(process(line, "target"));
            builder.args(texts(line, "args")).env(texts(line, "env"));
            if (has(line, "cwd")) builder.cwd(file(line, "cwd"));
            if (type == ES_EVENT_TYPE_NOTIFY_EXEC) builder.asNotification();
            return builder;
        }
        case ES_EVENT_TYPE_AUTH_OPEN: {
            auto builder = EsMessageBuilder::open(file(line, "file"));
            builder.flags(numberOr<std::int32_t>(line, "fflag", macos::kFRead));
            return builder;
        }
        case ES_EVENT_TYPE_AUTH_MOUNT: {
            auto builder = EsMessageBuilder::mount(text(line, "from"), text(line, "on"),
                                                   has(line, "fstype") ? text(line, "fstype") : "apfs");
            builder.mountFlags(numberOr<std::uint32_t>(line, "flags", 0));
            return builder;
        }
        case ES_EVENT_TYPE_AUTH_RENAME:
        case ES_EVENT_TYPE_NOTIFY_RENAME: {
            auto builder = has(line, "existing")
                               ? EsMessageBuilder::renameToExisting(file(line, "source"), file(line, "existing"))
                               : EsMessageBuilder::renameToNewPath(file(line, "source"), file(line, "dir"),
                                                                   text(line, "name"));
            if (type == ES_EVENT_TYPE_NOTIFY_RENAME) builder.asNotification();
            return builder;
        }
        case ES_EVENT_TYPE_AUTH_SIGNAL: {
            auto builder = EsMessageBuilder::signal(number<int>(line, "sig"));
            if (has(line, "target")) builder.signalTarget(process(line, "target"));
            return builder;
        }
        case ES_EVENT_TYPE_AUTH_UNLINK:
            return EsMessageBuilder::unlink(file(line, "target"));
        case ES_EVENT_TYPE_NOTIFY_EXIT:
            return EsMessageBuilder::exit(numberOr<int>(line, "stat", 0));
        case ES_EVENT_TYPE_NOTIFY_CLOSE:
            return EsMessageBuilder::close(file(line, "target"), flag(line, "modified"));
        case ES_EVENT_TYPE_AUTH_TRUNCATE:
            return EsMessageBuilder::truncate(file(line, "target"));
        case ES_EVENT_TYPE_AUTH_LINK:
            return EsMessageBuilder::link(file(line, "source"), file(line, "dir"), text(line, "name"));
        case ES_EVENT_TYPE_AUTH_CREATE:
            return has(line, "existing") ? EsMessageBuilder::createExisting(file(line, "existing"))
                                         : EsMessageBuilder::createNewPath(file(line, "dir"), text(line, "name"),
                                                                           numberOr<mode_t>(line, "mode", 0644));
        case ES_EVENT_TYPE_AUTH_SETATTRLIST:
            return EsMessageBuilder::setattrlist(file(line, "target"));
        case ES_EVENT_TYPE_AUTH_SETEXTATTR:
            return EsMessageBuilder::setextattr(file(line, "target"), text(line, "extattr"));
        case ES_EVENT_TYPE_AUTH_SETFLAGS:
            return EsMessageBuilder::setflags(file(line, "target"), number<std::uint32_t>(line, "flags"));
        case ES_EVENT_TYPE_AUTH_SETMODE:
            return EsMessageBuilder::setmode(file(line, "target"), number<mode_t>(line, "mode"));
        case ES_EVENT_TYPE_AUTH_SETOWNER:
            return EsMessageBuilder::setowner(file(line, "target"), number<uid_t>(line, "uid"),
                                              number<gid_t>(line, "gid"));
        case ES_EVENT_TYPE_AUTH_CLONE:
            return EsMessageBuilder::clone(file(line, "source"), file(line, "dir"), text(line, "name"));
        case ES_EVENT_TYPE_AUTH_EXCHANGEDATA:
            return EsMessageBuilder::exchangedata(file(line, "file1"), file(line, "file2"));
        case ES_EVENT_TYPE_AUTH_SETACL:
            return EsMessageBuilder::setacl(file(line, "target"));
        case ES_EVENT_TYPE_AUTH_IOKIT_OPEN:
            return EsMessageBuilder::iokitOpen(text(line, "class"), numberOr<std::uint32_t>(line, "client_type", 0));
        default:
            throw BadLine("unknown type");
    }
}

std::optional<es_event_type_t> typeNamed(std::string_view name) {
    for (const TypeName& entry : kReplayTypes) {
        if (entry.name == name) return entry.type;
    }
    return std::nullopt;
}

std::string_view answerWord(AnswerKind kind) {
    switch (kind) {
        case AnswerKind::Auth:
            return "auth";
        case AnswerKind::Flags:
            return "flags";
        case AnswerKind::None:
            break;
    }
    return "none";
}

}  // namespace

std::string_view replayTypeName(es_event_type_t type) {
    for (const TypeName& entry : kReplayTypes) {
        if (entry.type == type) return entry.name;
    }
    return {};
}

ParsedReplayLine parseReplayLine(std::string_view line) {
    ParsedReplayLine parsed;
    json object;
    std::string error;
    if (!boundedJson::parse(line, kLineLimits, "replay line", object, error)) {
        parsed.error = error;
        return parsed;
    }
    if (!object.is_object()) {
        parsed.error = "not a JSON object";
        return parsed;
    }
    try {
        const std::optional<es_event_type_t> type = typeNamed(text(object, "type"));
        if (!type) throw BadLine("unknown type \"" + text(object, "type") + "\"");
        EsMessageBuilder builder = builderFor(*type, object);
        if (has(object, "process")) builder.process(process(object, "process"));
        if (has(object, "thread")) builder.thread(number<std::uint64_t>(object, "thread"));
        parsed.message = builder.build();
    } catch (const BadLine& bad) {
        parsed.error = bad.what();
    }
    return parsed;
}

std::string outcomeJsonLine(const SimulatorOutcome& outcome) {
    json line{
        {"seq", outcome.seqNum},
        {"global_seq", outcome.globalSeqNum},
        {"type", replayTypeName(outcome.eventType)},
        {"action", outcome.actionType == ES_ACTION_TYPE_AUTH ? "auth" : "notify"},
        {"answer", answerWord(outcome.answer)},
        {"answered", outcome.answered},
        {"latency_us", std::chrono::duration_cast<std::chrono::microseconds>(outcome.latency).count()},
        {"latency_ns", outcome.latency.count()},
        {"deadline_met", outcome.deadlineMet},
    };
    if (outcome.answer == AnswerKind::Auth) line["result"] = outcome.result == ES_AUTH_RESULT_DENY ? "deny" : "allow";
    if (outcome.answer == AnswerKind::Flags) line["flags"] = outcome.flags;
    json refused = json::array();
    for (es_respond_result_t result : outcome.refusedAnswers) refused.push_back(static_cast<int>(result));
    line["refused"] = std::move(refused);
    return line.dump();
}

namespace {

// Lines of a file or pipe, read so that a stop request ends the wait for input at once: a pipe
// whose writer stays open never holds up the daemon's stop.
class StoppableLineReader {
public:
    StoppableLineReader(const std::string& path, std::stop_token stop)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
          wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          stop_(std::move(stop)),
          wakeOnStop_(stop_, [this] {
              const std::uint64_t one = 1;
              (void)!::write(wakeFd_, &one, sizeof one);
          }) {}
    ~StoppableLineReader() {
        if (fd_ >= 0) ::close(fd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }
    StoppableLineReader(const StoppableLineReader&) = delete;
    StoppableLineReader& operator=(const StoppableLineReader&) = delete;

    bool opened() const { return fd_ >= 0 && wakeFd_ >= 0; }

    // The next line without its newline (the last one may lack it); false at the end of the
    // input, on a read error, or once a stop is requested.
    bool next(std::string& line) {
        for (;;) {
            if (stop_.stop_requested()) return false;
            const std::size_t newline = buffer_.find('\n', start_);
            if (newline != std::string::npos) {
                line.assign(buffer_, start_, newline - start_);
                start_ = newline + 1;
                return true;
            }
            if (ended_) {
                if (start_ >= buffer_.size()) return false;
                line.assign(buffer_, start_, std::string::npos);
                start_ = buffer_.size();
                return true;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            if (!fill()) return false;
        }
    }

private:
    // Waits for input or a stop; false on a stop.
    bool fill() {
        pollfd waits[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) return true;
            ended_ = true;
            return true;
        }
        if (waits[1].revents != 0 || stop_.stop_requested()) return false;
        if (waits[0].revents == 0) return true;
        char chunk[64 * 1024];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            ended_ = true;
        }
        return true;
    }

    const int fd_;
    const int wakeFd_;
    std::stop_token stop_;
    std::stop_callback<std::function<void()>> wakeOnStop_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
};

}  // namespace

void replayFile(const std::string& inputPath, const std::string& outcomesPath, const ReplayTarget& target,
                std::stop_token stop) {
    StoppableLineReader input(inputPath, stop);
    if (!input.opened()) {
        target.warn("es replay: cannot read " + inputPath);
        return;
    }
    std::ofstream outcomes;
    if (!outcomesPath.empty()) {
        outcomes.open(outcomesPath, std::ios::app);
        if (!outcomes) target.warn("es replay: cannot append outcomes to " + outcomesPath);
    }
    std::string line;
    std::size_t number = 0;
    while (!stop.stop_requested() && input.next(line)) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        ParsedReplayLine parsed = parseReplayLine(line);
        if (!parsed.message) {
            target.countSkipped();
            target.warn("es replay: line " + std::to_string(number) + " skipped: " + parsed.error);
            continue;
        }
        const Delivery delivery = target.deliver(parsed.message->message());
        if (delivery.status != DeliveryStatus::Delivered) continue;
        if (outcomes.is_open()) outcomes << outcomeJsonLine(delivery.outcome) << '\n' << std::flush;
    }
}

}  // namespace platform::es
