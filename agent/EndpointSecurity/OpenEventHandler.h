#pragma once
// The router's handler of file opens: self-protection of the agent's files, the FileVault guard,
// the AirDrop rule and the DLP file-access decision.

#include "EndpointSecurity/RouterServices.h"
#include "platform/es/EndpointSecurity.h"

es_auth_result_t handleAuthOpen(const es_message_t& message, RouterServices& services);
