#pragma once
// The router's handlers of file changes: self-protection of the agent's files for the thirteen
// authorisation events (first refusal answers), then the DLP follow-ups of renames, clones and
// closes, and rename tracking.

#include "EndpointSecurity/RouterServices.h"
#include "platform/es/EndpointSecurity.h"

es_auth_result_t handleAuthRename(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthUnlink(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthTruncate(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthLink(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthCreate(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthSetattrlist(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthSetextattr(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthSetflags(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthSetmode(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthSetowner(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthClone(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthExchangedata(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthSetacl(const es_message_t& message, RouterServices& services);
es_auth_result_t handleNotifyClose(const es_message_t& message, RouterServices& services);
es_auth_result_t handleNotifyRename(const es_message_t& message, RouterServices& services);
