#pragma once
// Serves one JSON message to one local client over a Unix-domain stream socket.

#include <nlohmann/json_fwd.hpp>

#define ZIREVIRE_EXPORT __attribute__((visibility("default")))

class Zirevire {
public:
    // Listens on the sender socket for up to five seconds, writes the compact JSON text and one
    // NUL byte to the first client, then removes the socket again. Reports every step on
    // standard output. True when the message was written to a client.
    ZIREVIRE_EXPORT static bool sendMessage(const nlohmann::json& value);
};

extern "C" {

// Parses `text` (NUL-terminated, never null) as strict JSON and sends it with
// Zirevire::sendMessage. False without any output when the text is not JSON.
ZIREVIRE_EXPORT bool send_message(const char* text);

// a + b with 32-bit wrap-around.
ZIREVIRE_EXPORT int sum(int a, int b);

}
