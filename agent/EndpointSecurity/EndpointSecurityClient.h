#pragma once
// The agent's one Endpoint Security client: connection at start-up (waiting for Full Disk
// Access as long as it takes), cache clear, mutes, subscriptions, and the serial message handler
// that answers every authorisation message.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/clock/Clock.h"
#include "platform/es/EndpointSecurity.h"

// The process-wide client; null until `initializeEndpointSecurity` connects. The stop path
// deletes it and clears the handle.
extern std::atomic<es_client_t*> _gclient;
extern bool g_verbose_logging;

inline constexpr int kEsAcquireIntervalSec = 5;

// The 22 subscribed event types, in subscription order.
inline constexpr es_event_type_t kSubscribedEvents[] = {
    ES_EVENT_TYPE_AUTH_EXEC,        ES_EVENT_TYPE_AUTH_OPEN,        ES_EVENT_TYPE_AUTH_MOUNT,
    ES_EVENT_TYPE_AUTH_RENAME,      ES_EVENT_TYPE_AUTH_SIGNAL,      ES_EVENT_TYPE_AUTH_UNLINK,
    ES_EVENT_TYPE_NOTIFY_EXEC,      ES_EVENT_TYPE_NOTIFY_CLOSE,     ES_EVENT_TYPE_NOTIFY_EXIT,
    ES_EVENT_TYPE_NOTIFY_RENAME,    ES_EVENT_TYPE_AUTH_TRUNCATE,    ES_EVENT_TYPE_AUTH_LINK,
    ES_EVENT_TYPE_AUTH_CREATE,      ES_EVENT_TYPE_AUTH_SETATTRLIST, ES_EVENT_TYPE_AUTH_SETEXTATTR,
    ES_EVENT_TYPE_AUTH_SETFLAGS,    ES_EVENT_TYPE_AUTH_SETMODE,     ES_EVENT_TYPE_AUTH_SETOWNER,
    ES_EVENT_TYPE_AUTH_CLONE,       ES_EVENT_TYPE_AUTH_EXCHANGEDATA, ES_EVENT_TYPE_AUTH_SETACL,
    ES_EVENT_TYPE_AUTH_IOKIT_OPEN,
};

bool initializeEndpointSecurity(int argc, const char** argv);
es_handler_block_t get_message_handler_from_commandline_args(int argc, const char** argv);
bool setup_endpoint_security();
bool mute_path(const char* path);
void mute_self_initiator();
void mute_uninspectable_targets();
bool mute_target_prefix(const char* prefix);
bool log_subscribed_events();
void serial_message_handler(es_client_t* client, const es_message_t* message);
es_auth_result_t auth_event_handler_timed(const es_message_t* message);
void respond_to_auth_event(es_client_t* client, const es_message_t* message, es_auth_result_t result);

// Deletes the client when one exists and clears the handle; safe to call more than once.
void deleteEndpointSecurityClient();

// How the connection loop waits between attempts; tests replace it so no test waits 5 s.
void setEsAcquireSleeper(std::function<void(std::chrono::seconds)> sleeper);

// What the client starts once it is connected: the identity bootstrap over the running processes
// and the tray-app watchdog. Both work on background queues of their own, so client tests replace
// them (an empty function starts nothing) and the daemon keeps the defaults.
struct ConnectedClientServices {
    std::function<void()> bootstrapExistingProcesses;
    std::function<void()> startWatchdog;
};
void setConnectedClientServices(ConnectedClientServices services);
// The daemon's: VarnIdentity::bootstrapExistingProcesses and VarnWatchdog::start.
ConnectedClientServices daemonConnectedClientServices();

// The steady clock that times each verdict (the system clock unless a test sets another); the
// clock must outlive its use.
void setAuthTimingClock(const platform::Clock& clock);

// Starts the verdict statistics from zero again (tests; the daemon never resets them).
void resetAuthTimingStats();
