#pragma once
// Runs a program as a child process for whole-process tests: optional user id, extra
// environment, standard output and error captured to files, signals, and a bounded wait.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zeph::testing {

struct ExitStatus {
    bool exited = false;    // ended through exit/_exit
    int code = -1;          // exit code when exited
    int signal = 0;         // terminating signal otherwise
    bool timedOut = false;  // still running at the deadline (it was then killed)
};

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> args{};               // args[0] is the program path
        std::vector<std::string> env{};                // "NAME=value" entries added to ours
        std::optional<uid_t> uid{};                    // switch to this uid (and its gid) before exec
        std::optional<gid_t> gid{};
        std::string workingDir{};                      // empty: ours
        // Drops root's right to pass file permission checks (CAP_DAC_OVERRIDE and
        // CAP_DAC_READ_SEARCH) before exec, so that a file mode can refuse even root. A child
        // that cannot drop them exits with kCannotDropCapabilities before exec.
        bool withoutPermissionOverride = false;
    };
    static constexpr int kCannotDropCapabilities = 126;

    explicit ChildProcess(Options options);
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const;

    // Waits until the child ends or the time is up; on time-out kills it with SIGKILL.
    ExitStatus wait(std::chrono::milliseconds limit);

    // Everything the child wrote so far.
    std::string stdoutText() const;
    std::string stderrText() const;

    // Polls `predicate` every 20 ms until it holds or the time is up.
    template <class Predicate>
    static bool waitFor(Predicate predicate, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            sleepMs(20);
        }
        return true;
    }

private:
    static void sleepMs(int ms);

    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string outPath_;
    std::string errPath_;
};

// Runs a copy of `program` placed at `path` (made executable, folders created): a process the
// process table names by that path, standing in for an app's executable. Returns once the child
// runs the copy; nothing when it did not within `limit`.
std::unique_ptr<ChildProcess> runCopyOf(const std::string& program, const std::string& path,
                                        std::vector<std::string> args, std::chrono::milliseconds limit);

}  // namespace zeph::testing
