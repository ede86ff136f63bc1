#pragma once
// libproc over /proc: the numeric entries of /proc, where /proc/<pid>/exe points with the
// kernel's " (deleted)" mark removed, and the start time of /proc/<pid>/stat.

#include "platform/apps/LibProc.h"

namespace platform {

class LinuxLibProc final : public LibProc {
public:
    int proc_listallpids(void* buffer, int bufferSize) override;
    int proc_pidpath(int pid, void* buffer, std::uint32_t bufferSize) override;
    std::optional<timeval> proc_starttime(int pid) override;
};

}  // namespace platform
