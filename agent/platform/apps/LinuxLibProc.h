#pragma once
// libproc over /proc: the numeric entries of /proc, and where /proc/<pid>/exe points with the
// kernel's " (deleted)" mark removed.

#include "platform/apps/LibProc.h"

namespace platform {

class LinuxLibProc final : public LibProc {
public:
    int proc_listallpids(void* buffer, int bufferSize) override;
    int proc_pidpath(int pid, void* buffer, std::uint32_t bufferSize) override;
};

}  // namespace platform
