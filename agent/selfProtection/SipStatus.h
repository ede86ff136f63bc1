#pragma once
// Whether System Integrity Protection is off, asked of the kernel once per process.

#include "platform/csr/CsrConfig.h"

#include <mutex>

class SipStatus {
public:
    // `query` may be null: the platform does not offer the call.
    explicit SipStatus(platform::CsrGetActiveConfig query);

    // True when SIP is off (any relaxed bit). A missing or failing call counts as SIP on. The
    // first call asks and logs; later calls answer from the stored result.
    bool isDisabled();

private:
    platform::CsrGetActiveConfig query_;
    std::once_flag asked_;
    bool disabled_ = false;
};

// The daemon's answer, on the platform's call.
bool isSipDisabled();
