/*
 * Turns the kernel's SIP configuration word into one cached yes or no: isSipDisabled keeps a
 * static SipStatus, whose once_flag makes concurrent first callers wait for a single query.
 */
#include "selfProtection/SipStatus.h"

#include "log.h"

SipStatus::SipStatus(platform::CsrGetActiveConfig query) : query_(query) {}

bool SipStatus::isDisabled() {
    std::call_once(asked_, [this] {
        csr_config_t config = 0;
        if (query_ == nullptr || query_(&config) != 0) {
            // A normal return completes the call_once, so a failed query is not tried again.
            disabled_ = false;
            LOG_ERROR(LOGGER, "csr_get_active_config unavailable; assuming SIP enabled");
            return;
        }
        // Any set bit counts: 0 gives enabled, 0x1 gives disabled.
        disabled_ = config != 0;
        LOG_INFO(LOGGER, "SIP active config = {:#x} -> {}", config, disabled_ ? "DISABLED (FDA not required)" : "enabled");
    });
    return disabled_;
}

bool isSipDisabled() {
    static SipStatus status(platform::csrGetActiveConfig());
    return status.isDisabled();
}
