#pragma once
// The process-listing calls of the platform's libproc: every process id, and the executable and
// start time of one process. The daemon reads the process table only through this seam; tests script a table.

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace platform {

class LibProc {
public:
    virtual ~LibProc() = default;

    // With no buffer: the number of processes now. Otherwise fills at most bufferSize / sizeof(pid_t)
    // ids and returns how many it filled. 0 or less on failure, with errno set.
    virtual int proc_listallpids(void* buffer, int bufferSize) = 0;

    // The executable of `pid`, NUL-terminated, and its length; 0 or less, with errno set, when it
    // cannot be read (gone, no permission, buffer too small).
    virtual int proc_pidpath(int pid, void* buffer, std::uint32_t bufferSize) = 0;

    // When `pid` started, on the clock of the start time in Endpoint Security's process records
    // (proc_pidinfo PROC_PIDTBSDINFO: pbi_start_tvsec, pbi_start_tvusec); nothing when it is gone.
    virtual std::optional<timeval> proc_starttime(int pid) = 0;
};

}  // namespace platform
