/*
 * Gives a test one client on the process-wide simulator: building the rig resets the simulator and
 * registers a handler, and destroying it resets the simulator again. The test then subscribes, may
 * swap in its own handler, and delivers built messages. Each call from the service goes to the
 * handler held at that moment.
 */
#pragma once
// A client of the simulated Endpoint Security service whose handler each test supplies.

#include <functional>
#include <mutex>

#include "platform/es/EndpointSecuritySimulator.h"
#include "platform/es/EsMessageBuilder.h"

namespace platform_test {

inline constexpr es_event_type_t kDaemonTypes[] = {
    ES_EVENT_TYPE_AUTH_EXEC,        ES_EVENT_TYPE_AUTH_OPEN,         ES_EVENT_TYPE_AUTH_MOUNT,
    ES_EVENT_TYPE_AUTH_RENAME,      ES_EVENT_TYPE_AUTH_SIGNAL,       ES_EVENT_TYPE_AUTH_UNLINK,
    ES_EVENT_TYPE_NOTIFY_EXEC,      ES_EVENT_TYPE_NOTIFY_CLOSE,      ES_EVENT_TYPE_NOTIFY_EXIT,
    ES_EVENT_TYPE_NOTIFY_RENAME,    ES_EVENT_TYPE_AUTH_TRUNCATE,     ES_EVENT_TYPE_AUTH_LINK,
    ES_EVENT_TYPE_AUTH_CREATE,      ES_EVENT_TYPE_AUTH_SETATTRLIST,  ES_EVENT_TYPE_AUTH_SETEXTATTR,
    ES_EVENT_TYPE_AUTH_SETFLAGS,    ES_EVENT_TYPE_AUTH_SETMODE,      ES_EVENT_TYPE_AUTH_SETOWNER,
    ES_EVENT_TYPE_AUTH_CLONE,       ES_EVENT_TYPE_AUTH_EXCHANGEDATA, ES_EVENT_TYPE_AUTH_SETACL,
    ES_EVENT_TYPE_AUTH_IOKIT_OPEN,
};

// Answers as the daemon does: flags for opens (all requested), allow for other authorisations.
inline void answerAllow(es_client_t* client, const es_message_t* message) {
    // Notifications take no answer; one sent anyway is refused as an invalid argument.
    if (message->action_type != ES_ACTION_TYPE_AUTH) return;
    if (message->event_type == ES_EVENT_TYPE_AUTH_OPEN) {
        es_respond_flags_result(client, message, static_cast<std::uint32_t>(message->event.open.fflag), false);
    } else {
        es_respond_auth_result(client, message, ES_AUTH_RESULT_ALLOW, false);
    }
}

class EsServiceRig {
public:
    using Handler = std::function<void(es_client_t*, const es_message_t*)>;

    explicit EsServiceRig(platform::es::SimulatorScript script = {}) {
        platform::es::Simulator::instance().reset(std::move(script));
        // The callback keeps the rig's address, so the rig must not be copied or moved.
        es_new_client(&client, [this](es_client_t* c, const es_message_t* m) {
            // Copied under the lock but called outside it, so a handler may itself call
            // setHandler, and a slow one does not hold up the test's thread.
            Handler current;
            {
                std::lock_guard lock(mutex_);
                current = handler_;
            }
            current(c, m);
        });
    }
    // Resets instead of deleting the client, since a test may already have deleted it.
    ~EsServiceRig() { platform::es::Simulator::instance().reset(); }
    EsServiceRig(const EsServiceRig&) = delete;
    EsServiceRig& operator=(const EsServiceRig&) = delete;

    void subscribeAll() { es_subscribe(client, kDaemonTypes, std::size(kDaemonTypes)); }
    void setHandler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    platform::es::Delivery deliver(const platform::es::EsMessageBuilder& builder) {
        // The built message is a temporary that lives until the synchronous delivery has returned.
        return platform::es::Simulator::instance().deliverSync(builder.build().message());
    }

    // Not cleared when a test or handler deletes the client, so it must not be used after that.
    es_client_t* client = nullptr;

private:
    std::mutex mutex_;
    Handler handler_ = answerAllow;
};

}  // namespace platform_test
