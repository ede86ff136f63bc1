#include "selfProtection/ProtectionStateManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/VnodeSource.h"
#include "selfProtection/AgentTeamId.h"
#include "selfProtection/PathSpelling.h"
#include "selfProtection/StateFile.h"

namespace {

constexpr const char* kWatcherQueueLabel = "com.varn.protection.watcher";
constexpr unsigned long kWatchedEvents =
    DISPATCH_VNODE_DELETE | DISPATCH_VNODE_WRITE | DISPATCH_VNODE_EXTEND | DISPATCH_VNODE_RENAME;

// Event paths are the platform's own, so the protected paths are never resolved under the root.
constexpr std::array<std::string_view, 7> kProtectedDirectories{
    zeph::paths::kZephDataDir,  zeph::paths::kVarnSecureDir, zeph::paths::kTrayAppBundle,
    "/Library/Logs/VarnSecure", "/usr/local/varn",           "/Library/SystemExtensions",
    // The label store: a stranger's write would reset every label at the next start.
    zeph::paths::kFileLabelDbDir,
};
// The daemon's own state outside those folders: the app's sockets, the single-instance lock and
// the trusted clock's anchor.
constexpr std::array<std::string_view, 4> kProtectedStateFiles{
    zeph::paths::kXpcServiceSocket, zeph::paths::kAppAnswerSocket, zeph::paths::kDaemonLockFile,
    zeph::paths::kTrustedTimeFile,
};
constexpr std::array<std::string_view, 3> kNamePatternDirectories{
    "/Library/LaunchDaemons", "/Library/Preferences", "/Library/Caches"};

// Resolved once, when the index is built: a path that does not exist yet keeps its written form.
std::string canonicalize(std::string_view written, const ProtectionStateManager::PathResolver& resolver) {
    std::string path(written);
    std::optional<std::string> resolved = resolver(path);
    return selfProtection::comparablePath(resolved ? *resolved : path);
}

// The key file may be created after the index is built, so its folder is resolved and the name
// appended: the entry then has the spelling the kernel reports once the file exists.
std::string canonicalizeInFolder(std::string_view written, const ProtectionStateManager::PathResolver& resolver) {
    const std::size_t slash = written.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return canonicalize(written, resolver);
    std::string folder = canonicalize(written.substr(0, slash), resolver);
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += written.substr(slash + 1);
    return selfProtection::comparablePath(folder);
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool istartsWithAscii(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lowerAscii(s[i]) != lowerAscii(prefix[i])) return false;
    }
    return true;
}

bool iequalsAscii(std::string_view a, std::string_view b) { return a.size() == b.size() && istartsWithAscii(a, b); }

// The Data volume is reachable at both "/X" and "/System/Volumes/Data/X": the kernel may report
// either, so the second is matched as the first.
constexpr std::string_view kDataVolumePrefix = "/System/Volumes/Data";

std::string_view withoutDataVolumePrefix(std::string_view path) {
    if (!istartsWithAscii(path, kDataVolumePrefix)) return path;
    const std::string_view rest = path.substr(kDataVolumePrefix.size());
    if (rest.empty()) return "/";
    return rest.front() == '/' ? rest : path;
}

// "/a/b/" and "/a/b" name the same folder; the root stays "/".
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// True when `entry` lies strictly below `folder` ("/" is above every absolute path).
bool isBelow(std::string_view entry, std::string_view folder) {
    if (folder == "/") return entry.size() > 1 && entry.front() == '/';
    return entry.size() > folder.size() && istartsWithAscii(entry, folder) && entry[folder.size()] == '/';
}

// Operations that take what lies below their path along with it.
bool carriesTheTreeBelow(ProtectedOp op) {
    return op == ProtectedOp::Delete || op == ProtectedOp::Rename || op == ProtectedOp::Link || op == ProtectedOp::Clone;
}

const char* stateName(bool enabled) { return enabled ? "ENABLED" : "DISABLED"; }

}  // namespace

std::optional<std::string> ProtectionStateManager::resolveRealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

ProtectionStateManager& ProtectionStateManager::getInstance() {
    // Never released: the watcher queue and the event handlers may still use it while the process exits.
    static ProtectionStateManager* const instance =
        new ProtectionStateManager(zeph::paths::resolve(zeph::paths::kProtectionStateFile));
    return *instance;
}

ProtectionStateManager::ProtectionStateManager(std::string path, const PathResolver& resolver)
    : statePath(std::move(path)),
      authorizedSigningIds{"com.varn.security", "com.varn.updater", "app_updater", "com.varn.tunnel",
                           "com.varn.tunnel.Extension"},
      allowedSystemProcesses{
          "/usr/sbin/installd",
          "/System/Library/PrivateFrameworks/PackageKit.framework/Resources/system_installer",
          "/usr/libexec/kextd",
          "/usr/libexec/sysextd",
          "/System/Library/CoreServices/coreservicesd",
          "/usr/libexec/coreservicesd",
          "/System/Library/Frameworks/CoreServices.framework/Frameworks/Metadata.framework/Support/mds",
          "/System/Library/Frameworks/CoreServices.framework/Frameworks/Metadata.framework/Support/mdworker",
          "/System/Library/Frameworks/CoreServices.framework/Frameworks/Metadata.framework/Support/mdworker_shared",
          "/System/Library/Frameworks/CoreServices.framework/Frameworks/Metadata.framework/Support/mds_stores",
          "/System/Library/CoreServices/backupd.bundle/Contents/Resources/backupd",
          "/System/Library/CoreServices/backupd.bundle/Contents/Resources/backupd-helper",
      },
      stateFileOwner(::geteuid()) {
    buildProtectedPathIndex(resolver);
    const LoadOutcome outcome = loadState();
    if (outcome != LoadOutcome::Loaded) {
        if (outcome == LoadOutcome::Unreadable) {
            LOG_INFO(LOGGER_SP, "No existing state file, initializing with protection ENABLED");
        }
        protectionEnabled.store(true, std::memory_order_release);
        saveStateToFile();
    }
}

ProtectionStateManager::~ProtectionStateManager() {
    std::unique_ptr<platform::VnodeSource> source;
    std::unique_ptr<platform::SerialQueue> queue;
    {
        std::lock_guard lock(watcherMutex);
        watcherStopping = true;
        source = std::move(watcherSource);
        queue = std::move(watcherQueue);
    }
    source.reset();  // queues its cancel handler, which closes the descriptor
    queue.reset();   // runs what is queued, then joins
}

void ProtectionStateManager::buildProtectedPathIndex(const PathResolver& resolver) {
    std::unique_lock lock(pathIndexMutex);
    for (const std::string_view directory : kProtectedDirectories) {
        protectedDirectories.push_back({canonicalize(directory, resolver)});
    }
    protectedFiles.push_back(canonicalizeInFolder(zeph::paths::kFileVaultRecoveryKeyPlist, resolver));
    // The switch itself: whoever may write it may turn protection off.
    protectedFiles.push_back(canonicalizeInFolder(zeph::paths::kProtectionStateFile, resolver));
    for (const std::string_view file : kProtectedStateFiles) protectedFiles.push_back(canonicalizeInFolder(file, resolver));
    for (const std::string_view directory : kNamePatternDirectories) {
        protectedNamePatterns.push_back({canonicalize(directory, resolver), "com.varn."});
    }
    std::stable_sort(protectedDirectories.begin(), protectedDirectories.end(),
                     [](const DirectoryPrefix& a, const DirectoryPrefix& b) { return a.path.size() > b.path.size(); });
}

ProtectionStateManager::LoadOutcome ProtectionStateManager::loadState() {
    const stateFile::ReadResult read = stateFile::readFirstByte(statePath, stateFileOwner);
    switch (read.kind) {
        case stateFile::ReadResult::Kind::Missing:
        case stateFile::ReadResult::Kind::NotOpened:
            return LoadOutcome::Unreadable;
        case stateFile::ReadResult::Kind::Empty:
            LOG_ERROR(LOGGER_SP, "State file read failed / corrupt");
            return LoadOutcome::Unreadable;
        case stateFile::ReadResult::Kind::Tampered:
            // Someone else's entry at our path says nothing about the switch.
            protectionEnabled.store(true, std::memory_order_release);
            LOG_ERROR(LOGGER_SP, "State file is not a regular file owned by root; treated as tampering, protection stays ENABLED");
            return LoadOutcome::Tampered;
        case stateFile::ReadResult::Kind::Loaded:
            break;
    }
    const bool enabled = read.firstByte == 0x01;
    protectionEnabled.store(enabled, std::memory_order_release);
    LOG_INFO(LOGGER_SP, "Loaded protection state: {}", stateName(enabled));
    return LoadOutcome::Loaded;
}

bool ProtectionStateManager::saveStateToFile() {
    std::lock_guard lock(stateFileMutex);
    const std::uint8_t byte = protectionEnabled.load(std::memory_order_acquire) ? 0x01 : 0x00;
    const stateFile::WriteResult written = stateFile::writeByte(statePath, byte, stateFileOwner);
    if (written.replacedForeignEntry) {
        LOG_ERROR(LOGGER_SP, "State file was not a regular file owned by root; replaced it");
    }
    switch (written.kind) {
        case stateFile::WriteResult::Kind::Written:
            return true;
        case stateFile::WriteResult::Kind::OpenFailed:
            LOG_ERROR(LOGGER_SP, "Failed to open state file for writing: {}", std::strerror(written.error));
            return false;
        case stateFile::WriteResult::Kind::PartialWrite:
            LOG_ERROR(LOGGER_SP, "State file partial write");
            return false;
    }
    return false;
}

bool ProtectionStateManager::initializeStateFile() {
    struct stat info {};
    if (::stat(statePath.c_str(), &info) != 0) {
        protectionEnabled.store(true, std::memory_order_release);
        return saveStateToFile();
    }
    switch (loadState()) {
        case LoadOutcome::Loaded:
            return true;
        case LoadOutcome::Tampered:
            return saveStateToFile();  // protection is on; put a trustworthy file in place
        case LoadOutcome::Unreadable:
            return false;
    }
    return false;
}

void ProtectionStateManager::installStateFileWatcher() {
    // Opened only to be watched; never through a symbolic link.
    const int fd = ::open(statePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        LOG_ERROR(LOGGER_SP, "installStateFileWatcher: open failed: {}", std::strerror(errno));
        return;
    }
    std::lock_guard lock(watcherMutex);
    if (watcherStopping) {
        ::close(fd);
        return;
    }
    if (!watcherQueue) watcherQueue = std::make_unique<platform::SerialQueue>(kWatcherQueueLabel);
    std::unique_ptr<platform::VnodeSource> source = platform::VnodeSource::create(fd, kWatchedEvents, *watcherQueue);
    if (!source) {
        ::close(fd);
        return;
    }
    source->setEventHandler([this](unsigned long events) { onStateFileEvent(events); });
    source->setCancelHandler([fd] { ::close(fd); });
    source->resume();
    watcherSource = std::move(source);
}

void ProtectionStateManager::onStateFileEvent(unsigned long events) {
    loadState();
    if ((events & (DISPATCH_VNODE_DELETE | DISPATCH_VNODE_RENAME)) == 0) return;
    // The watched file is gone from the path: write a new one and watch that instead.
    saveStateToFile();
    std::lock_guard lock(watcherMutex);
    if (watcherSource) watcherSource->cancel();
    if (!watcherStopping && watcherQueue) watcherQueue->async([this] { installStateFileWatcher(); });
}

bool ProtectionStateManager::isProtectionEnabled() const { return protectionEnabled.load(std::memory_order_acquire); }

bool ProtectionStateManager::disableProtection() {
    protectionEnabled.store(false, std::memory_order_release);
    if (saveStateToFile()) {
        LOG_INFO(LOGGER_SP, "Protection DISABLED");
        return true;
    }
    LOG_ERROR(LOGGER_SP, "Failed to persist disableProtection");
    return false;
}

bool ProtectionStateManager::enableProtection() {
    protectionEnabled.store(true, std::memory_order_release);
    if (saveStateToFile()) {
        LOG_INFO(LOGGER_SP, "Protection ENABLED");
        return true;
    }
    // The switch is on in memory either way; a later reload of a stale file would turn it off.
    LOG_ERROR(LOGGER_SP, "Failed to persist enableProtection");
    return false;
}

std::string ProtectionStateManager::getProtectionStatus() const { return stateName(isProtectionEnabled()); }

bool ProtectionStateManager::isPathProtected(const std::string& written) const {
    if (written.empty()) return false;
    const std::string spelled = selfProtection::comparablePath(written);
    const std::string_view path = withoutDataVolumePrefix(spelled);
    std::shared_lock lock(pathIndexMutex);
    for (const auto& file : protectedFiles) {
        if (iequalsAscii(path, file)) return true;
    }
    for (const auto& directory : protectedDirectories) {
        const std::string& prefix = directory.path;
        if (iequalsAscii(path, prefix)) return true;
        if (path.size() > prefix.size() && istartsWithAscii(path, prefix) && path[prefix.size()] == '/') return true;
    }
    for (const auto& pattern : protectedNamePatterns) {
        const std::string& directory = pattern.directory;
        if (path.size() > directory.size() + 1 && istartsWithAscii(path, directory) && path[directory.size()] == '/') {
            const std::string_view rest = path.substr(directory.size() + 1);
            if (rest.find('/') == std::string_view::npos && istartsWithAscii(rest, pattern.namePrefix)) return true;
        }
    }
    return false;
}

bool ProtectionStateManager::isAncestorOfProtectedPath(const std::string& written) const {
    if (written.empty() || written.front() != '/') return false;
    const std::string spelled = selfProtection::comparablePath(written);
    const std::string_view whole = withoutTrailingSlashes(spelled);
    // The folders above the Data volume's mount point hold every protected path too.
    if (isBelow(kDataVolumePrefix, whole) || iequalsAscii(whole, kDataVolumePrefix)) return true;
    const std::string_view path = withoutTrailingSlashes(withoutDataVolumePrefix(whole));
    // /private holds /var, /tmp and /etc, whose entries are kept in their short spelling.
    const bool firmlinkParent = selfProtection::isFirmlinkParent(path);
    std::shared_lock lock(pathIndexMutex);
    for (const auto& file : protectedFiles) {
        if (isBelow(file, path) || (firmlinkParent && selfProtection::isBelowFirmlink(file))) return true;
    }
    for (const auto& directory : protectedDirectories) {
        if (isBelow(directory.path, path) || (firmlinkParent && selfProtection::isBelowFirmlink(directory.path))) {
            return true;
        }
    }
    for (const auto& pattern : protectedNamePatterns) {
        // The folder holds the protected names directly.
        if (iequalsAscii(path, pattern.directory) || isBelow(pattern.directory, path)) return true;
    }
    return false;
}

bool ProtectionStateManager::mountWouldHideProtectedPath(const std::string& mountOn) const {
    const std::string spelled = selfProtection::comparablePath(mountOn);
    const std::string_view point = withoutTrailingSlashes(spelled);
    if (point == "/" || iequalsAscii(point, kDataVolumePrefix)) return false;
    return isPathProtected(mountOn) || isAncestorOfProtectedPath(mountOn);
}

bool ProtectionStateManager::isOperationAllowed(const std::string& path, const ProcessKey& process,
                                                ProtectedOp op) const {
    if (!isProtectionEnabled()) return true;
    if (!isPathProtected(path) && !(carriesTheTreeBelow(op) && isAncestorOfProtectedPath(path))) return true;
    if (isAuthorizedProcess(process)) return true;
    CallerIdentity identity;
    if (lookupIdentity(process, identity) && isAllowedSystemProcess(identity.executablePath)) {
        LOG_INFO(LOGGER_SP, "Protected op on {} permitted for Apple system process {} (pid={})", path,
                 identity.executablePath, process.pid);
        return true;
    }
    return false;
}

bool ProtectionStateManager::isAuthorizedProcess(const ProcessKey& process) const {
    std::shared_lock lock(identityMutex);
    const CallerIdentity* identity = findIdentityLocked(process);
    if (identity == nullptr) return false;
    return identity->validated && identity->teamId == kAgentTeamId &&
           authorizedSigningIds.contains(identity->signingId);
}

bool ProtectionStateManager::isAllowedSystemProcess(const std::string& executablePath) const {
    if (executablePath.empty()) return false;
    return allowedSystemProcesses.contains(executablePath);
}

bool ProtectionStateManager::isAllowedExtendedAttribute(const std::string& name) {
    return name == "com.apple.quarantine" || name == "com.apple.provenance";
}

void ProtectionStateManager::registerProcessIdentity(const ProcessKey& process, const CallerIdentity& identity) {
    std::unique_lock lock(identityMutex);
    // A pid runs one process at a time: a new start means the one recorded before has gone.
    identities.insert_or_assign(process.pid, KnownProcess{process.startMicroseconds, identity});
}

bool ProtectionStateManager::confirmValidated(const ProcessKey& process, const CallerIdentity& checked) {
    std::unique_lock lock(identityMutex);
    const auto entry = identities.find(process.pid);
    if (entry == identities.end() || entry->second.startMicroseconds != process.startMicroseconds) return false;
    CallerIdentity& current = entry->second.identity;
    if (current.executablePath != checked.executablePath || current.teamId != checked.teamId ||
        current.signingId != checked.signingId) {
        return false;
    }
    current.validated = true;
    return true;
}

void ProtectionStateManager::unregisterProcess(const ProcessKey& process) {
    std::unique_lock lock(identityMutex);
    const auto entry = identities.find(process.pid);
    // The exit of an earlier process under this pid leaves its successor's entry alone.
    if (entry != identities.end() && entry->second.startMicroseconds == process.startMicroseconds) identities.erase(entry);
}

bool ProtectionStateManager::lookupIdentity(const ProcessKey& process, CallerIdentity& out) const {
    std::shared_lock lock(identityMutex);
    const CallerIdentity* identity = findIdentityLocked(process);
    if (identity == nullptr) return false;
    out = *identity;
    return true;
}

const CallerIdentity* ProtectionStateManager::findIdentityLocked(const ProcessKey& process) const {
    const auto entry = identities.find(process.pid);
    if (entry == identities.end() || entry->second.startMicroseconds != process.startMicroseconds) return nullptr;
    return &entry->second.identity;
}
