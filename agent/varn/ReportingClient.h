#pragma once
// The error-report client: options, message events with a level, logger name and scope tags,
// and a flush bounded in time. One client per process, reached through the free functions
// below; until `init` succeeds (and after `close`) every call does nothing.

#include <chrono>
#include <cstdarg>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varn {

struct Dsn;

enum class Level { Debug = -1, Info = 0, Warning = 1, Error = 2, Fatal = 3 };

const char* levelName(Level level);

// Receives the client's own diagnostics while `Options::debug` is on; `message` is a printf
// format for `args`. Called from the caller's thread or the sender's thread.
using LoggerFunction = void (*)(Level level, const char* message, va_list args, void* userdata);

struct Options {
    std::string dsn;
    std::string release;
    std::string environment;
    std::string databasePath;
    std::string handlerPath;
    bool debug = false;
    LoggerFunction logger = nullptr;
    void* loggerData = nullptr;
};

// An exception as the service shows it: its type, its text and the stack it was caught with
// (one text per frame, innermost first).
struct ExceptionInfo {
    std::string type;
    std::string value;
    std::vector<std::string> stack;
};

struct Event {
    std::string eventId;  // 32 lower-case hex digits
    std::chrono::system_clock::time_point timestamp;
    Level level = Level::Info;
    std::string logger;
    std::string message;
    std::string release;
    std::string environment;
    std::map<std::string, std::string> tags;
    // Optional parts; each is left out of the upload while empty.
    std::vector<std::string> fingerprint;        // how the service groups the event
    std::map<std::string, std::string> details;  // the context "details"
    std::map<std::string, std::string> user;     // the user record
    std::optional<ExceptionInfo> exception;
};

// Where events go. `send` never blocks its caller; `flush` waits at most `limit` for what was
// sent so far to be delivered and says whether it was.
class Transport {
public:
    virtual ~Transport() = default;
    virtual void send(Event event) = 0;
    virtual bool flush(std::chrono::milliseconds limit) = 0;
};

// Reports its own diagnostics through the options' logger; given to transports.
class Diagnostics {
public:
    Diagnostics() = default;
    Diagnostics(bool enabled, LoggerFunction logger, void* userdata);
    void operator()(Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

private:
    bool enabled_ = false;
    LoggerFunction logger_ = nullptr;
    void* userdata_ = nullptr;
};

// Builds the transport for a parsed DSN; nullptr means the transport could not be made.
using TransportFactory = std::function<std::unique_ptr<Transport>(const Dsn& dsn, const Diagnostics& diagnostics)>;

// Replaces how `init` builds its transport (tests record events instead of sending them);
// an empty factory restores the HTTP sender.
void setTransportFactory(TransportFactory factory);

// Starts the process-wide client. 0 on success; 1 when the DSN cannot be parsed; 2 when the
// transport cannot be made. A running client is replaced.
int init(Options options);

// Stops the client: later calls do nothing; queued events are dropped.
void close();

bool isEnabled();
void setTag(const std::string& key, const std::string& value);
void captureMessage(Level level, const std::string& logger, const std::string& message);

// Sets the user record that every later event carries (empty: none).
void setUser(std::map<std::string, std::string> data);

// Captures an event the caller has filled (level, logger, message, tags, fingerprint, details,
// exception); the client adds its id, time, release, environment, user and the scope tags (the
// event's own tags win). False while the client is off.
bool captureEvent(Event event);

// Waits up to `limit` for the events captured so far to be delivered; true when they were
// (also when the client is off: nothing is pending).
bool flush(std::chrono::milliseconds limit);

}  // namespace varn
