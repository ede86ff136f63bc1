/*
 * Forks and execs a program whose standard output and error go to two temporary files, then lets
 * the caller signal it, wait for it and read what it wrote. The constructor prepares the files,
 * arguments and environment before the fork, so the child only makes system calls until its exec.
 * Once wait() has collected the child, reaped_ keeps signal() and the destructor away from a
 * process id that the kernel may have given to another process. The destructor kills a child that
 * was not collected and removes the files. runCopyOf() builds on this to start a program under a
 * chosen path.
 */
#include "ChildProcess.h"

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "FileText.h"

namespace zeph::testing {
namespace {

std::string makeTempFile(const char* tag) {
    // mkstemp replaces the six X's in place, so the pattern itself becomes the returned path: tag
    // "out" gives "zeph-out-" plus six characters.
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string("zeph-") + tag + "-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::fchmod(fd, 0666);  // the child may run under another uid
    ::close(fd);
    return pattern;
}

}  // namespace

ChildProcess::ChildProcess(Options options) {
    if (options.args.empty()) throw std::invalid_argument("ChildProcess needs a program");
    outPath_ = makeTempFile("out");
    errPath_ = makeTempFile("err");

    // envp will hold pointers into these strings, so envStore must outlive the exec and stay
    // unchanged once envp is filled.
    std::vector<std::string> envStore;
    // An added entry replaces ours of the same name: with both, the child would read ours.
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Only the part before '=' is compared: an extra "PATH=/x" keeps our "PATH=/usr/bin" out.
        const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                          [&](const std::string& extra) { return nameOf(extra) == nameOf(entry); });
        if (!replaced) envStore.push_back(entry);
    }
    for (const auto& extra : options.env) envStore.push_back(extra);
    std::vector<char*> argv;
    for (auto& a : options.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The vectors are complete by now because allocating in the child could deadlock on a heap
    // lock that another thread held at the fork.
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Child: only async-signal-safe calls from here to exec.
        sigset_t none;
        // A signal mask survives both fork and exec, so signals blocked in the calling thread
        // would stay blocked in the program.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Opened before the uid changes, and without O_CREAT since the parent has already made
        // both files.
        const int out = ::open(outPath_.c_str(), O_WRONLY | O_TRUNC);
        const int err = ::open(errPath_.c_str(), O_WRONLY | O_TRUNC);
        if (out < 0 || err < 0) ::_exit(127);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) ::_exit(127);
        // The group goes first: after setuid has given up root, setgid to another group would be
        // refused.
        if (options.gid && ::setgid(*options.gid) != 0) ::_exit(127);
        if (options.uid && ::setuid(*options.uid) != 0) ::_exit(127);
        // The bounding set limits what exec grants to root, so the drop takes effect in the
        // program started below.
        if (options.withoutPermissionOverride &&
            (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
             ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)) {
            ::_exit(kCannotDropCapabilities);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove(outPath_, ec);
    std::filesystem::remove(errPath_, ec);
}

void ChildProcess::signal(int sig) const {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

ExitStatus ChildProcess::wait(std::chrono::milliseconds limit) {
    ExitStatus result;
    if (reaped_) throw std::logic_error("child already reaped");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        // Checked after waitpid, so a child that has already ended is reported as such even with a
        // limit of zero.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            // The status is still decoded below, so a timed-out child normally also reports signal
            // 9.
            result.timedOut = true;
            break;
        }
        sleepMs(10);
    }
    reaped_ = true;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::string ChildProcess::stdoutText() const { return readWholeFile(outPath_); }
std::string ChildProcess::stderrText() const { return readWholeFile(errPath_); }

void ChildProcess::sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::unique_ptr<ChildProcess> runCopyOf(const std::string& program, const std::string& path,
                                        std::vector<std::string> args, std::chrono::milliseconds limit) {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(fs::canonical(program), path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // The copy's path becomes args[0], which is both the file executed and the name the program
    // sees.
    args.insert(args.begin(), path);
    auto child = std::make_unique<ChildProcess>(ChildProcess::Options{.args = std::move(args)});
    // Until its exec the child runs the test's own program.
    const std::string real = fs::weakly_canonical(path).string();
    const std::string exe = "/proc/" + std::to_string(child->pid()) + "/exe";
    const bool running = ChildProcess::waitFor(
        [&] {
            std::error_code error;
            // A failed read gives an empty path, which does not match, so polling goes on until
            // the limit.
            return fs::read_symlink(exe, error).string() == real;
        },
        limit);
    // Dropping the pointer runs the destructor, which kills and reaps the child.
    if (!running) return nullptr;
    return child;
}

}  // namespace zeph::testing
