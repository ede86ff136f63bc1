/*
 * Maps an event's numeric type to a handler through a table built at compile time and returns that
 * handler's verdict. The public entry wraps the lookup in a catch-all, so whatever a handler
 * throws ends in the reporting path and an allow. The router keeps no mutable state of its own;
 * what handlers need comes in through the services reference.
 */
#include "EndpointSecurity/EventRouter.h"

#include <array>
#include <exception>
#include <string>

#include "EndpointSecurity/DeviceEventHandlers.h"
#include "EndpointSecurity/FileChangeHandlers.h"
#include "EndpointSecurity/OpenEventHandler.h"
#include "EndpointSecurity/ProcessEventHandlers.h"
#include "log.h"

namespace {

using Handler = es_auth_result_t (*)(const es_message_t&, RouterServices&);

constexpr std::array<Handler, kLastRoutedEventType + 1> makeDispatchTable() {
    // Value initialisation sets every slot to null, which route reads as "no handler, allow". A
    // new event needs its line here, and a type above kLastRoutedEventType also needs that
    // constant raised, since it sizes the table.
    std::array<Handler, kLastRoutedEventType + 1> table{};
    table[ES_EVENT_TYPE_AUTH_EXEC] = handleAuthExec;
    table[ES_EVENT_TYPE_AUTH_OPEN] = handleAuthOpen;
    table[ES_EVENT_TYPE_AUTH_SIGNAL] = handleAuthSignal;
    table[ES_EVENT_TYPE_NOTIFY_EXEC] = handleNotifyExec;
    table[ES_EVENT_TYPE_NOTIFY_EXIT] = handleNotifyExit;
    // File changes
    table[ES_EVENT_TYPE_AUTH_RENAME] = handleAuthRename;
    table[ES_EVENT_TYPE_AUTH_UNLINK] = handleAuthUnlink;
    table[ES_EVENT_TYPE_AUTH_TRUNCATE] = handleAuthTruncate;
    table[ES_EVENT_TYPE_AUTH_LINK] = handleAuthLink;
    table[ES_EVENT_TYPE_AUTH_CREATE] = handleAuthCreate;
    table[ES_EVENT_TYPE_AUTH_SETATTRLIST] = handleAuthSetattrlist;
    table[ES_EVENT_TYPE_AUTH_SETEXTATTR] = handleAuthSetextattr;
    table[ES_EVENT_TYPE_AUTH_SETFLAGS] = handleAuthSetflags;
    table[ES_EVENT_TYPE_AUTH_SETMODE] = handleAuthSetmode;
    table[ES_EVENT_TYPE_AUTH_SETOWNER] = handleAuthSetowner;
    table[ES_EVENT_TYPE_AUTH_CLONE] = handleAuthClone;
    table[ES_EVENT_TYPE_AUTH_EXCHANGEDATA] = handleAuthExchangedata;
    table[ES_EVENT_TYPE_AUTH_SETACL] = handleAuthSetacl;
    table[ES_EVENT_TYPE_NOTIFY_CLOSE] = handleNotifyClose;
    table[ES_EVENT_TYPE_NOTIFY_RENAME] = handleNotifyRename;
    // Devices
    table[ES_EVENT_TYPE_AUTH_MOUNT] = handleAuthMount;
    table[ES_EVENT_TYPE_AUTH_IOKIT_OPEN] = handleAuthIokitOpen;
    return table;
}

constexpr std::array<Handler, kLastRoutedEventType + 1> kDispatchTable = makeDispatchTable();

es_auth_result_t route(const es_message_t& message, RouterServices& services) {
    // Tested before the lookup, so no handler sees these messages. A message without a process
    // skips the test and is still routed.
    if (message.process != nullptr && message.process->is_es_client) return ES_AUTH_RESULT_ALLOW;
    const auto type = static_cast<std::uint32_t>(message.event_type);
    // The table has kLastRoutedEventType + 1 slots, so 162 is the last valid index. The unsigned
    // cast makes this one upper bound enough.
    if (type > kLastRoutedEventType) return ES_AUTH_RESULT_ALLOW;
    const Handler handler = kDispatchTable[type];
    return handler != nullptr ? handler(message, services) : ES_AUTH_RESULT_ALLOW;
}

// The operating system waits for an answer to every authorisation message; an exception must
// neither leave it waiting nor end the daemon, so it is answered with the default.
es_auth_result_t allowAfterEscapedException(const es_message_t& message, RouterServices& services,
                                            const char* what) noexcept {
    const auto type = static_cast<std::uint32_t>(message.event_type);
    // Formatting, logging or building the string can throw too. The function is noexcept, so an
    // exception leaving it would terminate the process.
    try {
        LOG_ERROR(LOGGER, "auth_event_handler: exception for event type {}: {}; answered allow", type, what);
        services.notifyToSentry("auth_event_handler: exception for event type " + std::to_string(type) + ": " +
                                 std::string(what));
    } catch (...) {
        // Reporting failed as well; the answer stands.
    }
    return ES_AUTH_RESULT_ALLOW;
}

}  // namespace

es_auth_result_t auth_event_handler(const es_message_t* message, RouterServices& services) {
    if (message == nullptr) return ES_AUTH_RESULT_ALLOW;
    try {
        return route(*message, services);
    } catch (const std::exception& e) {
        return allowAfterEscapedException(*message, services, e.what());
    } catch (...) {
        // Catches thrown values not derived from std::exception, which carry no text to report.
        return allowAfterEscapedException(*message, services, "unknown exception");
    }
}
