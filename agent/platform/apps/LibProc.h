#pragma once
// The process-listing calls of the platform's libproc: every process id, and the executable of
// one process. The daemon reads the process table only through this seam; tests script a table.

#include <sys/types.h>

#include <cstdint>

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
};

}  // namespace platform
