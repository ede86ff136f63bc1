#pragma once
// The user id of the notifier, taken from the configuration store when the program is loaded.
// The store holds no session yet at that moment, so it is empty; readers fall back to the
// session's user name.

#include <string>

extern const std::string g_userId;
