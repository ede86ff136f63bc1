#pragma once
// System Integrity Protection's configuration call. It is linked weakly, so on a system that lacks
// it the function's address is null; this Linux build never has it.

#include <cstdint>

using csr_config_t = std::uint32_t;

// 0 on success, with the active configuration word in `config` (every set bit relaxes SIP).
extern "C" int csr_get_active_config(csr_config_t* config) __attribute__((weak));

namespace platform {

using CsrGetActiveConfig = int (*)(csr_config_t* config);

// The platform's function, or null when it is absent.
inline CsrGetActiveConfig csrGetActiveConfig() { return &::csr_get_active_config; }

}  // namespace platform
