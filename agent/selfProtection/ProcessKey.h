#pragma once
// One process over its life: its pid and when it started. A pid the system hands to a later
// process makes another key, so nothing learnt about the first process carries over to it.

#include <sys/time.h>

#include <cstdint>

#include "platform/es/EsRecords.h"

struct ProcessKey {
    int pid = 0;
    std::int64_t startMicroseconds = 0;  // wall clock; 0 when the start is unknown

    static ProcessKey of(int pid, const timeval& started) {
        return {pid, static_cast<std::int64_t>(started.tv_sec) * 1'000'000 + static_cast<std::int64_t>(started.tv_usec)};
    }

    bool operator==(const ProcessKey&) const = default;
};

// The process an Endpoint Security record describes.
inline ProcessKey processKeyOf(const es_process_t& process) {
    return ProcessKey::of(audit_token_to_pid(process.audit_token), process.start_time);
}
