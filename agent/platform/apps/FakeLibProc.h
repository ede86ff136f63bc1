#pragma once
// libproc for tests: a scripted process table, and failures of either listing step.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/apps/LibProc.h"

namespace platform {

class FakeLibProc final : public LibProc {
public:
    // A process; without a path its executable cannot be read.
    void addProcess(pid_t pid, std::optional<std::string> executablePath, timeval started = {});
    // The sizing call (no buffer), respectively the filling call, fails with this errno.
    void failSizing(int error);
    void failFetch(int error);

    int proc_listallpids(void* buffer, int bufferSize) override;
    int proc_pidpath(int pid, void* buffer, std::uint32_t bufferSize) override;
    std::optional<timeval> proc_starttime(int pid) override;

private:
    std::mutex mutex_;
    struct Process {
        std::optional<std::string> executablePath;
        timeval started;
    };
    std::map<pid_t, Process> processes_;
    std::optional<int> sizingError_;
    std::optional<int> fetchError_;
};

}  // namespace platform
