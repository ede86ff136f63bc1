#pragma once
// The daemon's single source of truth for self-protection: the protection switch (persisted in a
// one-byte state file and re-read whenever the file changes), the index of protected paths, the
// identities of live processes, and the fixed lists of who may still touch a protected path.
//
// Every query is a short in-memory lookup under a shared lock, answered on the Endpoint Security
// delivery queue.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "selfProtection/CallerIdentity.h"
#include "selfProtection/ProcessKey.h"
#include "selfProtection/ProtectedOp.h"

namespace platform {
class SerialQueue;
class VnodeSource;
}  // namespace platform

class ProtectionStateManager {
public:
    struct DirectoryPrefix {
        std::string path;  // canonical; the folder and everything below it
    };
    struct FilenamePattern {
        std::string directory;   // canonical
        std::string namePrefix;  // compared without regard to ASCII case
    };

    // The canonical form of an existing path (realpath); nothing when it cannot be resolved.
    using PathResolver = std::function<std::optional<std::string>(const std::string& path)>;
    static std::optional<std::string> resolveRealPath(const std::string& path);

    // The process-wide instance, on the state file under the path root; built on first call and
    // never destroyed.
    static ProtectionStateManager& getInstance();

    // An instance on the given state file (the singleton's, or a test's own); the protected
    // entries are canonicalised once, here, through `resolver`.
    explicit ProtectionStateManager(std::string statePath, const PathResolver& resolver = resolveRealPath);
    ~ProtectionStateManager();  // stops the watcher
    ProtectionStateManager(const ProtectionStateManager&) = delete;
    ProtectionStateManager& operator=(const ProtectionStateManager&) = delete;

    // False when the state file can neither be read nor created; start-up cannot go on then.
    bool initializeStateFile();
    // Watches the state file: changes take effect at once; a deleted or renamed file is written
    // again with the current state and watched anew.
    void installStateFileWatcher();

    bool isProtectionEnabled() const;
    // Turns protection off; true when the new state reached the state file.
    bool disableProtection();
    // Turns protection back on after an uninstall that could not start; true when persisted.
    bool enableProtection();
    // "ENABLED" or "DISABLED".
    std::string getProtectionStatus() const;

    // Protected paths are matched without regard to ASCII case and under both spellings the file
    // system gives them: as they are, and below the Data volume's "/System/Volumes/Data".
    bool isPathProtected(const std::string& path) const;
    // True when a protected path lies below `path` (the root included): moving or removing it
    // would carry protected files out from under the index.
    bool isAncestorOfProtectedPath(const std::string& path) const;
    // True when a file system mounted on `mountOn` would hide a protected path: the path is
    // protected or lies above one. The mount points of the system's own volumes ("/" and the Data
    // volume's "/System/Volumes/Data") are not: what is mounted there is the volume holding the
    // agent's files.
    bool mountWouldHideProtectedPath(const std::string& mountOn) const;
    // True when `process` may perform `op` on `path`. Deletes, renames, links and clones are also
    // refused on the folders above a protected path.
    bool isOperationAllowed(const std::string& path, const ProcessKey& process, ProtectedOp op) const;
    bool isAuthorizedProcess(const ProcessKey& process) const;
    bool isAllowedSystemProcess(const std::string& executablePath) const;
    static bool isAllowedExtendedAttribute(const std::string& name);

    // Identities are known by pid and start time: an entry never answers for a later process
    // that was given the same pid. Registering replaces whatever the pid held before.
    void registerProcessIdentity(const ProcessKey& process, const CallerIdentity& identity);
    // Marks the entry of `process` validated when it still holds `checked`'s path and
    // identifiers; false, changing nothing, when the process is gone or now runs something else.
    bool confirmValidated(const ProcessKey& process, const CallerIdentity& checked);
    // Removes the entry of `process`; that of a later process under the same pid stays.
    void unregisterProcess(const ProcessKey& process);
    // Copies the identity of `process` into `out`; false, `out` untouched, when it is unknown.
    bool lookupIdentity(const ProcessKey& process, CallerIdentity& out) const;

private:
    enum class LoadOutcome { Loaded, Unreadable, Tampered };

    void buildProtectedPathIndex(const PathResolver& resolver);
    LoadOutcome loadState();
    bool saveStateToFile();
    void onStateFileEvent(unsigned long events);
    // The identity of `process`, or null; identityMutex must be held.
    const CallerIdentity* findIdentityLocked(const ProcessKey& process) const;

    std::string statePath;
    std::atomic<bool> protectionEnabled{true};
    std::mutex stateFileMutex;
    std::unordered_set<std::string> authorizedSigningIds;
    std::unordered_set<std::string> allowedSystemProcesses;
    mutable std::shared_mutex pathIndexMutex;
    std::vector<DirectoryPrefix> protectedDirectories;
    std::vector<std::string> protectedFiles;
    std::vector<FilenamePattern> protectedNamePatterns;
    struct KnownProcess {
        std::int64_t startMicroseconds;
        CallerIdentity identity;
    };
    mutable std::shared_mutex identityMutex;
    std::unordered_map<int, KnownProcess> identities;  // by pid

    // The only owner the state file may have: the daemon's own user (root).
    const uid_t stateFileOwner;

    // The file watcher; every event and re-arm runs on `watcherQueue`.
    std::mutex watcherMutex;
    bool watcherStopping = false;
    std::unique_ptr<platform::SerialQueue> watcherQueue;
    std::unique_ptr<platform::VnodeSource> watcherSource;
};
