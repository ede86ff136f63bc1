/*
 * Holds the one reporting client of the process and routes the free functions to it. Starting
 * parses the address, builds a transport through the chosen factory and swaps the new client in;
 * capturing stamps an event with id, time, release and scope data and passes it to the transport.
 * The global mutex covers only the client pointer and the factory, while each client has its own
 * lock for tags and user.
 */
#include "varn/ReportingClient.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <utility>

#include "varn/Dsn.h"
#include "varn/HttpTransport.h"

namespace varn {
namespace {

// Options and the transport pointer are fixed at construction and read without a lock; tagsMutex_
// guards the tags and the user record, which may change between events.
class Client {
public:
    Client(Options options, std::unique_ptr<Transport> transport)
        : options_(std::move(options)), transport_(std::move(transport)) {}

    void setTag(const std::string& key, const std::string& value) {
        std::lock_guard lock(tagsMutex_);
        tags_[key] = value;
    }

    void setUser(std::map<std::string, std::string> data) {
        std::lock_guard lock(tagsMutex_);
        user_ = std::move(data);
    }

    void capture(Event event) {
        event.eventId = newEventId();
        event.timestamp = std::chrono::system_clock::now();
        event.release = options_.release;
        event.environment = options_.environment;
        {
            std::lock_guard lock(tagsMutex_);
            // Map insertion skips keys that exist: an event tagged org_id=a stays so even when the
            // scope has org_id=b.
            event.tags.insert(tags_.begin(), tags_.end());  // keeps the event's own values
            event.user = user_;
        }
        // Sent after the lock is released, so a transport's work does not hold up threads that set
        // tags.
        transport_->send(std::move(event));
    }

    bool flush(std::chrono::milliseconds limit) { return transport_->flush(limit); }

private:
    static std::string newEventId() {
        // One generator per thread, seeded on first use, needs no lock.
        thread_local std::mt19937_64 generator{std::random_device{}()};
        // Two 64-bit numbers padded to 16 hex digits each make 32 characters, plus the terminating
        // zero.
        char text[33];
        std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(generator()),
                      static_cast<unsigned long long>(generator()));
        return text;
    }

    const Options options_;
    std::mutex tagsMutex_;
    std::map<std::string, std::string> tags_;
    std::map<std::string, std::string> user_;
    const std::unique_ptr<Transport> transport_;
};

struct ProcessState {
    std::mutex mutex;
    std::shared_ptr<Client> client;
    TransportFactory factory;
};

ProcessState& state() {
    // Built on first use, so calls made during static initialisation elsewhere find it ready.
    static ProcessState s;
    return s;
}

// The returned reference keeps the client alive while it is used, even if close or init drops it
// meanwhile. Whoever releases the last reference runs the transport's destructor, and that can be
// a capturing thread.
std::shared_ptr<Client> currentClient() {
    std::lock_guard lock(state().mutex);
    return state().client;
}

std::unique_ptr<Transport> defaultTransport(const Dsn& dsn, const Diagnostics& diagnostics) {
    HttpTransportSettings settings;
    settings.url = dsn.url();
    settings.publicKey = dsn.publicKey;
    return makeHttpTransport(std::move(settings), diagnostics);
}

}  // namespace

const char* levelName(Level level) {
    switch (level) {
        case Level::Debug:
            return "debug";
        case Level::Info:
            return "info";
        case Level::Warning:
            return "warning";
        case Level::Error:
            return "error";
        case Level::Fatal:
            return "fatal";
    }
    // Reached only for a value outside the enumeration, such as one made by a cast.
    return "info";
}

Diagnostics::Diagnostics(bool enabled, LoggerFunction logger, void* userdata)
    : enabled_(enabled && logger != nullptr), logger_(logger), userdata_(userdata) {}

void Diagnostics::operator()(Level level, const char* format, ...) const {
    if (!enabled_) return;
    va_list args;
    va_start(args, format);
    logger_(level, format, args, userdata_);
    va_end(args);
}

void setTransportFactory(TransportFactory factory) {
    std::lock_guard lock(state().mutex);
    // Affects the next init; a running client keeps its transport.
    state().factory = std::move(factory);
}

int init(Options options) {
    const Diagnostics diagnostics(options.debug, options.logger, options.loggerData);
    const auto dsn = parseDsn(options.dsn);
    if (!dsn) {
        diagnostics(Level::Error, "the DSN is not of the form scheme://[key@]host[:port][/path]");
        return 1;
    }
    TransportFactory factory;
    {
        std::lock_guard lock(state().mutex);
        // Copied under the lock but called after it, so building a transport does not block other
        // reporting calls.
        factory = state().factory ? state().factory : defaultTransport;
    }
    auto transport = factory(*dsn, diagnostics);
    if (!transport) {
        diagnostics(Level::Error, "the transport to %s could not be created", dsn->url().c_str());
        return 2;
    }
    // Has to come before the options are moved into the client. The URL printed here leaves out
    // the public key.
    diagnostics(Level::Info, "reporting to %s (release %s, environment %s, database %s, handler %s)",
                dsn->url().c_str(), options.release.c_str(), options.environment.c_str(),
                options.databasePath.c_str(), options.handlerPath.c_str());
    auto client = std::make_shared<Client>(std::move(options), std::move(transport));
    std::shared_ptr<Client> previous;
    {
        std::lock_guard lock(state().mutex);
        // The old client stays active until this swap, so an init that fails earlier leaves it
        // running.
        previous = std::exchange(state().client, std::move(client));
    }
    return 0;  // `previous` ends here, outside the lock
}

void close() {
    std::shared_ptr<Client> previous;
    {
        std::lock_guard lock(state().mutex);
        // Moving out leaves the shared pointer null, which turns reporting off. The client is
        // released after the inner block, because its destructor may wait for the sender thread.
        previous = std::move(state().client);
    }
}

bool isEnabled() { return currentClient() != nullptr; }

void setTag(const std::string& key, const std::string& value) {
    if (auto client = currentClient()) client->setTag(key, value);
}

void captureMessage(Level level, const std::string& logger, const std::string& message) {
    Event event;
    event.level = level;
    event.logger = logger;
    event.message = message;
    captureEvent(std::move(event));
}

void setUser(std::map<std::string, std::string> data) {
    if (auto client = currentClient()) client->setUser(std::move(data));
}

bool captureEvent(Event event) {
    auto client = currentClient();
    if (!client) return false;
    client->capture(std::move(event));
    return true;
}

bool flush(std::chrono::milliseconds limit) {
    auto client = currentClient();
    return client ? client->flush(limit) : true;
}

}  // namespace varn
