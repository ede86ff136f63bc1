/*
 * Hands removal of the daemon to a detached bash process that outlives it. A run picks an
 * uninstall script, opens the device modules and self-protection, writes a wrapper script around
 * the chosen one, spawns it and exits the process. Failing before the defences are lowered simply
 * returns; failing after that removes the files made so far and restores protection and policies.
 * Effects such as spawning, sleeping and exiting go through a dependency struct whose empty
 * members the constructor fills with the real implementations.
 */
#include "UninstallTeardown.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>

#include "UnixSocket/TrustedPath.h"
#include "FirstPolicyPass.h"
#include "dc/Dc.h"
#include "dc/WebCamDevDc.h"
#include "globalConfigs.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/command/SpawnAttributes.h"
#include "platform/io/WriteAll.h"
#include "selfProtection/ProtectionStateManager.h"
#include "varn/ErrorReporting.h"

extern char** environ;

namespace uninstall {
namespace {

// Sixteen picks from 62 characters give about 4.8e28 possible names, so a name cannot practically
// be prepared in advance.
constexpr std::size_t kUnguessableLength = 16;
constexpr int kCreateAttempts = 16;

// Adds the quotes but escapes nothing, so a path must have passed isSafeInDoubleQuotes before its
// text reaches bash.
std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// A path goes into the wrapper in double quotes, where these would still be interpreted.
bool isSafeInDoubleQuotes(const std::string& path) {
    // A folder named a$b would have $b expanded as a variable, so it is rejected. Spaces pass,
    // because the quotes keep them in one word.
    return path.find_first_of("\"$`\\\n") == std::string::npos;
}

std::string unguessablePart() {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    // Both ends of this distribution are inclusive, hence the minus one: picks run from 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string part;
    for (std::size_t i = 0; i < kUnguessableLength; ++i) part += kAlphabet[pick(source)];
    return part;
}

// Creates `stem` + an unguessable part + `extension`, never through a file or link already there.
// The descriptor, or -1 with errno set.
int createFresh(const std::string& stem, const std::string& extension, std::string& path) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        path = stem + unguessablePart() + extension;
        // With O_CREAT, O_EXCL makes the open fail when the name exists, even as a dangling link.
        // O_CLOEXEC keeps the descriptor out of the spawned wrapper.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another draw. Other errors, such as a missing folder, return
        // at once with errno intact for the caller's log line.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    // The last name tried belongs to someone else's file, so it is forgotten here; otherwise
    // removeFiles would unlink it.
    path.clear();
    errno = EEXIST;
    return -1;
}

// An empty member means no such file was made, as with the copy in a fallback run. Removal is best
// effort: unlink results are ignored.
void removeFiles(const WrapperPaths& files) {
    for (const std::string* path : {&files.wrapper, &files.copy, &files.progressLog}) {
        if (!path->empty()) ::unlink(path->c_str());
    }
}

// Looks at the entry itself without following links, so a dangling link counts as existing and
// goes on to the trust check instead of being passed over silently.
bool exists(const std::string& path) {
    struct stat facts {};
    return ::lstat(path.c_str(), &facts) == 0;
}

}  // namespace

// Only builds text and touches no file. A primary script is copied and run from paths.copy, while
// a fallback script runs in place and paths.copy is not used. All paths must already be fit for
// double quotes.
std::string wrapperScript(ScriptKind kind, const std::string& scriptPath, const WrapperPaths& paths) {
    const std::string log = quoted(paths.progressLog);
    std::string text;
    const auto line = [&text](const std::string& content) { text += content + "\n"; };
    line("#!/bin/bash");
    line("# VarnSecure Uninstall Wrapper");
    // The single > empties the log that createWrapperFiles already made, keeping its 0600 mode;
    // the later lines append with >>.
    line("echo '[$(date)] Uninstall starting in 5 seconds...' > " + log);
    line("sleep 5");
    line("echo '[$(date)] Zeph should be exited by now' >> " + log);
    if (kind == ScriptKind::Fallback) {
        line("echo '[$(date)] Running fallback uninstall script...' >> " + log);
        line("bash " + quoted(scriptPath) + " >> " + log + " 2>&1");
    } else {
        const std::string copy = quoted(paths.copy);
        line("echo '[$(date)] Copying script to temp location...' >> " + log);
        // The target already exists as an empty file created under an unguessable name, so cp
        // fills that file rather than creating a new one.
        line("cp " + quoted(scriptPath) + " " + copy);
        line("chmod +x " + copy);
        line("echo '[$(date)] Running copied uninstall script...' >> " + log);
        line("bash " + copy + " >> " + log + " 2>&1");
        line("echo '[$(date)] Cleaning up temp script...' >> " + log);
        line("rm -f " + copy);
    }
    line("echo '[$(date)] Uninstall process completed successfully' >> " + log);
    line("echo '[$(date)] Cleaning up wrapper script...' >> " + log);
    // Comes last because the wrapper deletes itself; bash still has the file open. The progress
    // log is left behind for reading afterwards.
    line("rm -f " + quoted(paths.wrapper));
    return text;
}

PosixSpawnWrapperSpawner::PosixSpawnWrapperSpawner(std::vector<std::string> environment)
    : environment_(std::move(environment)) {}

// Returns once the child is started, without waiting for it. A non-zero error means nothing runs
// and pid is -1; the script's own exit status is never collected.
WrapperSpawner::Result PosixSpawnWrapperSpawner::spawnDetached(const std::string& wrapperPath) {
    // A session of its own: the wrapper outlives the daemon it removes. Clean signals: the
    // daemon's blocked stop signals must not reach the wrapper, the script and all they start.
    const platform::CleanSignalSpawnAttributes attributes(static_cast<short>(POSIX_SPAWN_SETSID));
    if (!attributes.ready()) return {-1, EINVAL};
    posix_spawn_file_actions_t actions;
    // The posix_spawn family returns its error code instead of setting errno, so the result is
    // passed on directly.
    if (const int error = posix_spawn_file_actions_init(&actions); error != 0) return {-1, error};
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::string program = "/bin/bash";
    std::string script = wrapperPath;
    std::vector<char*> argv = {program.data(), script.data(), nullptr};
    std::vector<std::string> environmentCopy;
    std::vector<char*> envp;
    // A given list replaces the daemon's environment entirely, so an empty list means no variables
    // at all. The pointers refer into environmentCopy, which must stay unchanged until the spawn
    // returns.
    if (environment_) {
        environmentCopy = *environment_;
        for (std::string& entry : environmentCopy) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, attributes.get(), argv.data(),
                                    environment_ ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return {-1, error};
    return {pid, 0};
}

// Only empty members get a default, so a caller can replace one effect and keep the others real.
UninstallTeardown::UninstallTeardown(TeardownDependencies dependencies) : dependencies_(std::move(dependencies)) {
    TeardownDependencies& d = dependencies_;
    if (!d.deviceModules) d.deviceModules = [] { return GlobalConfigs::getInstance()->getDcModules(); };
    if (!d.disableProtection) d.disableProtection = [] { ProtectionStateManager::getInstance().disableProtection(); };
    if (!d.restoreProtection) d.restoreProtection = [] { ProtectionStateManager::getInstance().enableProtection(); };
    if (!d.reapplyPolicies) d.reapplyPolicies = [] { ::parseAndApplyPolicies(); };
    if (!d.releaseCamera) d.releaseCamera = [] { ::releaseCamera(); };
    if (!d.spawner) d.spawner = std::make_shared<PosixSpawnWrapperSpawner>();
    if (!d.sleep) d.sleep = [](std::chrono::milliseconds period) { std::this_thread::sleep_for(period); };
    if (!d.wallNow) d.wallNow = [] { return std::chrono::system_clock::now(); };
    if (!d.flushErrorReports) d.flushErrorReports = varn::sentryFlush;
    // Immediate: no destructors, exit handlers or stop path; the uninstall removes the daemon.
    if (!d.exitProcess) d.exitProcess = [](int status) { ::_exit(status); };
}

// Tries the candidates in order and returns the first that exists and passes the ownership check.
// A refused primary script is logged and the fallback still gets its turn; empty means neither was
// usable.
std::optional<UninstallTeardown::Script> UninstallTeardown::selectScript() const {
    const struct {
        ScriptKind kind;
        std::string_view fixedPath;
    } candidates[] = {
        {ScriptKind::Primary, zeph::paths::kBundledUninstallScript},
        {ScriptKind::Fallback, zeph::paths::kFallbackUninstallScript},
    };
    for (const auto& candidate : candidates) {
        const std::string path = zeph::paths::resolve(candidate.fixedPath);
        if (!exists(path)) continue;
        // Run as root: a script another user could have written would run as root too.
        const trustedpath::Verdict verdict = trustedpath::checkFile(candidate.fixedPath, dependencies_.trustedOwner);
        if (!verdict.trusted) {
            LOG_ERROR(LOGGER, "Uninstall script {} refused: {}", path, verdict.reason);
            continue;
        }
        return Script{candidate.kind, path};
    }
    return std::nullopt;
}

// A null module is logged and skipped so the remaining ones are still opened. From here on, each
// path that does not launch the wrapper must call restoreDefences.
void UninstallTeardown::lowerDefences(const std::string& reason) {
    const std::vector<std::shared_ptr<Dc>> modules = dependencies_.deviceModules();
    for (std::size_t index = 0; index < modules.size(); ++index) {
        if (!modules[index]) {
            LOG_INFO(LOGGER, "Dc module [{}] is NULL...", index);
            continue;
        }
        modules[index]->allowAll();
    }
    dependencies_.disableProtection();
    LOG_INFO(LOGGER, "Self-protection disabled for uninstall");
    varn::sentryInfo("[uninstall][backend] step 2/5: self-protection disabled + DC modules allowAll (" + reason + ")");
    dependencies_.sleep(kPauseAfterDefencesDown);
}

// Modules opened with allowAll are not reset one by one; getting their restrictions back is left
// to the policy pass.
void UninstallTeardown::restoreDefences() {
    LOG_INFO(LOGGER, "Uninstall did not start: restoring self-protection and re-applying the policies");
    dependencies_.restoreProtection();
    dependencies_.reapplyPolicies();
}

// Expects `files` to be empty on entry. On false, whatever was created has been removed again, so
// the caller only has to restore the defences.
bool UninstallTeardown::createWrapperFiles(const Script& script, WrapperPaths& files) const {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(dependencies_.wallNow().time_since_epoch()).count();
    // At 1700000000 seconds the names read prefix, "1700000000_", sixteen random characters, then
    // the extension.
    const std::string stamp = std::to_string(seconds) + "_";
    // Reads errno, so it must directly follow the failing call; the message is logged before
    // removeFiles can overwrite it.
    const auto fail = [&](const char* what) {
        LOG_ERROR(LOGGER, "Failed to create the uninstall {}: {}", what, std::strerror(errno));
        removeFiles(files);
        return false;
    };

    // Only the name is reserved here. The descriptor is closed at once because the wrapper writes
    // the log itself.
    int fd = createFresh(zeph::paths::resolve(zeph::paths::kUninstallProgressLogPrefix) + stamp, ".log",
                         files.progressLog);
    if (fd < 0) return fail("progress log");
    ::close(fd);
    if (script.kind == ScriptKind::Primary) {
        fd = createFresh(zeph::paths::resolve(zeph::paths::kUninstallCopyPrefix) + stamp, ".sh", files.copy);
        if (fd < 0) return fail("script copy");
        ::close(fd);
    }
    fd = createFresh(zeph::paths::resolve(zeph::paths::kUninstallWrapperPrefix) + stamp, ".sh", files.wrapper);
    if (fd < 0) return fail("wrapper script");

    const std::initializer_list<const std::string*> quotedPaths = {&script.path, &files.wrapper, &files.copy,
                                                                   &files.progressLog};
    // In a fallback run the copy path is empty and passes. This must precede wrapperScript, which
    // puts the paths into shell text unescaped.
    for (const std::string* path : quotedPaths) {
        if (!isSafeInDoubleQuotes(*path)) {
            ::close(fd);
            LOG_ERROR(LOGGER, "Uninstall path {} cannot be quoted for the wrapper", *path);
            removeFiles(files);
            return false;
        }
    }
    const bool written = platform::writeAll(fd, wrapperScript(script.kind, script.path, files));
    // close stands first so the descriptor is released even after a failed write, and its own
    // failure counts too, since a write error may only surface there.
    if (::close(fd) != 0 || !written) return fail("wrapper script");
    return true;
}

// Returns only when the uninstall did not start, as the default exitProcess never comes back.
// `reason` is used for the report text alone.
void UninstallTeardown::run(const std::string& reason) {
    // Chosen while self-protection still guards the script and its folders.
    const std::optional<Script> script = selectScript();
    // Nothing has been lowered yet, so there is nothing to restore.
    if (!script) {
        LOG_ERROR(LOGGER, "\xE2\x9D\x8C No uninstall script found!");
        varn::sentryError(
            "[uninstall][backend] step 3/5 FAILED: no uninstall script found (bundled + fallback both missing) "
            "\xE2\x80\x94 cleanup cannot proceed");
        return;
    }

    lowerDefences(reason);

    if (script->kind == ScriptKind::Primary) {
        LOG_INFO(LOGGER, "\xE2\x9C\x85 Using primary script: {}", script->path);
        varn::sentryInfo("[uninstall][backend] step 3/5: uninstall script selected (primary): " + script->path);
    } else {
        LOG_INFO(LOGGER, "\xE2\x9C\x85 Using fallback script: {}", script->path);
        varn::sentryInfo("[uninstall][backend] step 3/5: uninstall script selected (fallback): " + script->path);
    }

    WrapperPaths files;
    if (!createWrapperFiles(*script, files)) {
        varn::sentryError("[uninstall][backend] step 4/5 FAILED: wrapper could not be created \xE2\x80\x94 app NOT uninstalled");
        restoreDefences();
        return;
    }
    LOG_INFO(LOGGER, "\xE2\x9C\x85 Created wrapper script: {}", files.wrapper);
    varn::sentryInfo("[uninstall][backend] step 4/5: wrapper created (" + files.wrapper +
                     "); launching directly as root (no osascript escalation)");

    LOG_INFO(LOGGER, "info: {}", "Launching uninstall wrapper detached (posix_spawn + SETSID)...");
    const WrapperSpawner::Result spawned = dependencies_.spawner->spawnDetached(files.wrapper);
    if (spawned.error != 0) {
        const std::string text = std::strerror(spawned.error);
        LOG_ERROR(LOGGER, "\xE2\x9D\x8C Failed to spawn uninstall wrapper: posix_spawn errno={} ({})", spawned.error, text);
        varn::sentryError("[uninstall][backend] step 5/5 FAILED: posix_spawn errno=" + std::to_string(spawned.error) +
                          " (" + text + ") \xE2\x80\x94 app NOT uninstalled");
        // The wrapper normally deletes itself, but it never ran, so its files are removed here.
        removeFiles(files);
        restoreDefences();
        return;
    }

    LOG_INFO(LOGGER, "\xE2\x9C\x85 Uninstall started successfully (detached wrapper pid={})", spawned.pid);
    varn::sentryInfo("[uninstall][backend] step 5/5: uninstall launched (detached session pid=" +
                     std::to_string(spawned.pid) + "); Zeph will exit, uninstall continues in background");
    LOG_INFO(LOGGER, "info: {}", "\xF0\x9F\x93\x8A Monitor progress: tail -f " + files.progressLog);
    LOG_INFO(LOGGER, "info: {}", "\xE2\x8F\xB0 Zeph will exit in 2 seconds, uninstall continues in background");
    // The wrapper is already counting down its 5 seconds; this pause has to stay shorter for the
    // daemon to be gone before the script starts.
    dependencies_.sleep(kPauseBeforeExit);
    LOG_INFO(LOGGER, "info: {}", "\xF0\x9F\x91\x8B Zeph exiting now - uninstall running independently");
    // The default exit is _exit, which runs no destructors or exit handlers, so the camera release
    // and report flush must happen explicitly before it.
    dependencies_.releaseCamera();
    dependencies_.flushErrorReports(kErrorReportFlushMs);
    dependencies_.exitProcess(0);
}

}  // namespace uninstall

// Runs on the calling thread with every dependency at its default, so a successful launch ends the
// process inside this call.
void performUninstallTeardown(const std::string& reason) { uninstall::UninstallTeardown().run(reason); }
