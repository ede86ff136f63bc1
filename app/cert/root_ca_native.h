#pragma once
// The trust check of the agent's root certificate, asked of the native host ("com.varn/rootca").
// Answers arrive on the main loop; a platform error or no native side gives indeterminate.

#include <functional>

#include "app/cert/root_ca_status.h"

class RootCaNative {
public:
    static void verify(std::function<void(RootCaStatus)> done);
    // True unless the certificate is untrusted or absent.
    static void isTrusted(std::function<void(bool)> done);
};
