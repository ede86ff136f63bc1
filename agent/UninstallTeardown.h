#pragma once
// Removing the product on an uninstall order (the backend says the user was removed, or the app
// sets the uninstall flag): the uninstall script is chosen and checked while the daemon's
// defences still stand, then every device module allows everything and self-protection goes
// off, and a small wrapper script started in a session of its own runs the uninstall script once
// the daemon has ended. When the uninstall cannot start, the defences come back up.
//
// The wrapper, the copy of the bundled script and the wrapper's progress log are created fresh
// under unguessable names, so nobody can prepare those places in the shared temporary folder.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Dc;

namespace uninstall {

enum class ScriptKind { Primary, Fallback };

struct WrapperPaths {
    std::string wrapper;
    std::string copy;  // only with the primary script, which deletes the bundle it lies in
    std::string progressLog;
};

// The wrapper's text: pause, then run the script (the primary one through its copy) with its
// output in the progress log, then delete the copy and itself. Every path stands in double quotes.
std::string wrapperScript(ScriptKind kind, const std::string& scriptPath, const WrapperPaths& paths);

// Starts "/bin/bash <wrapper>" detached: a new session, every signal unblocked and at its default
// action, standard input, output and error on /dev/null.
class WrapperSpawner {
public:
    struct Result {
        pid_t pid = -1;
        int error = 0;  // the error number of a failed start; 0 when started
    };
    virtual ~WrapperSpawner() = default;
    virtual Result spawnDetached(const std::string& wrapperPath) = 0;
};

// posix_spawn with POSIX_SPAWN_SETSID, in the daemon's environment or the one given.
class PosixSpawnWrapperSpawner final : public WrapperSpawner {
public:
    PosixSpawnWrapperSpawner() = default;
    explicit PosixSpawnWrapperSpawner(std::vector<std::string> environment);
    Result spawnDetached(const std::string& wrapperPath) override;

private:
    std::optional<std::vector<std::string>> environment_;
};

struct TeardownDependencies {
    std::function<std::vector<std::shared_ptr<Dc>>()> deviceModules;  // default: the daemon's list
    std::function<void()> disableProtection;
    std::function<void()> restoreProtection;
    std::function<void()> reapplyPolicies;
    std::function<void()> releaseCamera;
    std::shared_ptr<WrapperSpawner> spawner;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::system_clock::time_point()> wallNow;  // the time stamp in the names
    std::function<void(int milliseconds)> flushErrorReports;
    std::function<void(int status)> exitProcess;  // does not return in the daemon
    uid_t trustedOwner = 0;                       // the only owner a script and its folders may have
};

class UninstallTeardown {
public:
    static constexpr std::chrono::milliseconds kPauseAfterDefencesDown{200};
    static constexpr std::chrono::milliseconds kPauseBeforeExit{2000};
    static constexpr int kErrorReportFlushMs = 3000;

    // Missing dependencies take the daemon's own.
    explicit UninstallTeardown(TeardownDependencies dependencies = {});

    // Ends the process with status 0 once the wrapper runs. Returns only when no usable script
    // exists or the wrapper could not be written or started; the defences are up again then.
    void run(const std::string& reason);

private:
    struct Script {
        ScriptKind kind;
        std::string path;
    };

    std::optional<Script> selectScript() const;
    void lowerDefences(const std::string& reason);
    void restoreDefences();
    bool createWrapperFiles(const Script& script, WrapperPaths& files) const;

    TeardownDependencies dependencies_;
};

}  // namespace uninstall

// The teardown on the daemon's modules, self-protection, error reporting and process; called by
// the configuration loop ("user removed") and the app's uninstall request.
void performUninstallTeardown(const std::string& reason);
