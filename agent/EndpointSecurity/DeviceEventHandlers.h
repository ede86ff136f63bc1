#pragma once
// The router's device handlers: USB storage policy on disk mounts, portable-device policy on
// opens of the USB host user client.

#include "EndpointSecurity/RouterServices.h"
#include "platform/es/EndpointSecurity.h"

es_auth_result_t handleAuthMount(const es_message_t& message, RouterServices& services);
es_auth_result_t handleAuthIokitOpen(const es_message_t& message, RouterServices& services);
