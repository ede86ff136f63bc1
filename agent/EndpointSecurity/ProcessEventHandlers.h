#pragma once
// The router's handlers of process events: program starts (FileVault guard, Bluetooth file
// exchange, application control), signals to the agent's own processes, and the identity and
// watchdog bookkeeping of starts and exits.

#include "EndpointSecurity/RouterServices.h"
#include "platform/es/EndpointSecurity.h"

es_auth_result_t handleAuthExec(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthSignal(const es_message_t& message, RouterServices& services);
es_auth_result_t handleNotifyExec(const es_message_t& message, RouterServices& services);
es_auth_result_t handleNotifyExit(const es_message_t& message, RouterServices& services);
