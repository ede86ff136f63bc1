#include "EndpointSecurity/DlpFileChangeFollowUps.h"

#include <sys/stat.h>

#include <cstdio>
#include <deque>
#include <exception>
#include <optional>
#include <vector>

#include "EndpointSecurity/DlpFileChangePathRules.h"
#include "EndpointSecurity/EsText.h"
#include "EndpointSecurity/LabelledFileGate.h"
#include "EndpointSecurity/FileChangeRules.h"
#include "coreUtility/FriendlyAppName.h"
#include "log.h"

std::unordered_map<std::uint64_t, std::string> g_inodeToPathMap;
std::mutex g_inodeMapMutex;

namespace {

constexpr const char* kRouterName = "auth_event_handler";

// One write per line, so lines of concurrent writers never interleave. Flushed at once: a
// daemon's standard output is a file, and the stop path leaves with _exit, which drops the buffer.
void traceLine(const char* tag, const std::string& destination, std::int64_t size) {
    const std::string line = std::string(tag) + " " + destination + std::to_string(size) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

std::optional<std::string> renameScanDestination(const es_event_rename_t& rename) {
    switch (rename.destination_type) {
        case ES_DESTINATION_TYPE_EXISTING_FILE: {
            const std::string path = esFilePath(rename.destination.existing_file);
            if (path.empty()) {
                LOG_ERROR(LOGGER, "ERROR: Invalid existing_file pointer in rename event [{}:{}]", kRouterName, __LINE__);
                return std::nullopt;
            }
            return path;
        }
        case ES_DESTINATION_TYPE_NEW_PATH: {
            std::string path = joinedPath(esFilePath(rename.destination.new_path.dir),
                                          esText(rename.destination.new_path.filename));
            if (path.empty()) {
                LOG_ERROR(LOGGER, "ERROR: Invalid new_path pointers in rename event [{}:{}]", kRouterName, __LINE__);
                return std::nullopt;
            }
            return path;
        }
        default:
            LOG_ERROR(LOGGER, "ERROR: Unknown rename destination_type [{}] in rename event [{}:{}]",
                      static_cast<int>(rename.destination_type), kRouterName, __LINE__);
            return std::nullopt;
    }
}

// A new name of a known file takes its row before the answer, so its first open is decided on it.
void followFile(RouterServices& services, const std::string& from, const std::string& to) {
    if (from.empty() || from == to || !services.labelStoreFollowFile(from, to)) return;
    LOG_INFO(LOGGER_DLP, "DLP: [{}] takes the label of [{}]", to, from);
}

void scanAfterRename(RouterServices& services, std::string path) {
    services.runInBackgroundAfter(kRenameScanDelay,
                                  [&services, path = std::move(path)] { services.scanFile(path, SCAN_CHANGED); });
}

// Folder renames waiting for the store, applied in the order they were answered: a folder moved
// aside and another moved into its place must not change places in the store.
struct FolderMove {
    RouterServices* services;
    std::string from;
    std::string to;
    bool swap;
};
struct FolderMoves {
    std::mutex applying;  // held while moves are applied, so they run one after the other
    std::mutex listMutex;
    std::deque<FolderMove> pending;
};
FolderMoves& folderMoves() {
    static FolderMoves moves;
    return moves;
}

void applyFolderMove(const FolderMove& move) {
    const std::vector<std::string> moved = move.services->labelStoreMoveFolder(move.from, move.to, move.swap);
    if (moved.empty()) return;
    LOG_INFO(LOGGER_DLP, "DLP: Folder [{}] renamed {} [{}]: {} rows follow", move.from, move.swap ? "over" : "to",
             move.to, moved.size());
    // The two folders may have swapped places: what both hold now is classified again.
    if (!move.swap) return;
    for (const std::string& path : moved) move.services->scanFile(path, SCAN_CHANGED);
}

void applyPendingFolderMoves() {
    FolderMoves& moves = folderMoves();
    std::lock_guard applying(moves.applying);
    for (;;) {
        std::optional<FolderMove> next;
        {
            std::lock_guard lock(moves.listMutex);
            if (moves.pending.empty()) return;
            next = std::move(moves.pending.front());
            moves.pending.pop_front();
        }
        applyFolderMove(*next);
    }
}

// The store's rows under a renamed folder follow it, off the delivery queue (SQLite).
void followFolder(RouterServices& services, const std::string& from, const std::string& to, bool swap) {
    if (from.empty() || from == to) return;
    {
        FolderMoves& moves = folderMoves();
        std::lock_guard lock(moves.listMutex);
        moves.pending.push_back({&services, from, to, swap});
    }
    services.runInBackgroundAfter(kRenameScanDelay, [] { applyPendingFolderMoves(); });
}

void renameScanSteps(const es_message_t& message, RouterServices& services) {
    const es_event_rename_t& rename = message.event.rename;
    if (rename.source == nullptr) {
        LOG_ERROR(LOGGER, "ERROR: null rename source in rename event [{}:{}]", kRouterName, __LINE__);
        return;
    }
    const std::optional<std::string> found = renameScanDestination(rename);
    if (!found) return;
    const std::string& destination = *found;
    if (destination.size() > kMaxRenameDestinationLength) {
        LOG_ERROR(LOGGER, "ERROR: Destination path too long [{}:{}]", kRouterName, __LINE__);
        return;
    }
    const std::string source = esFilePath(rename.source);
    // Renamed over an existing name: the two may have swapped places (a swapping rename).
    const bool renamedOver = rename.destination_type == ES_DESTINATION_TYPE_EXISTING_FILE;
    if (S_ISDIR(rename.source->stat.st_mode)) followFolder(services, source, destination, renamedOver);
    const std::int64_t size = rename.source->stat.st_size;
    if (!services.shouldProcessFile(destination, size)) return;

    traceLine("rename1", destination, size);
    LOG_INFO(LOGGER_DLP, "DLP: File passed filter [{}] [{}:{}]", destination, kRouterName, __LINE__);
    bool known = false;
    try {
        known = services.labelStoreHasFile(destination);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER_DLP, "ERROR: fileExists() failed for [{}]: {} [{}:{}]", destination, e.what(), kRouterName,
                  __LINE__);
        return;
    }
    if (renamedOver) {
        // Each name takes the row of the file it now holds at once; the scans of both confirm.
        if (!source.empty() && services.labelStoreSwapFiles(source, destination)) {
            LOG_INFO(LOGGER_DLP, "DLP: [{}] renamed over [{}]; each name takes the other's label", source, destination);
        }
        LOG_INFO(LOGGER_DLP, "DLP: Rename over [{}], queueing scans of both names", destination);
        scanAfterRename(services, destination);
        const es_file_t* replaced = rename.destination.existing_file;
        if (!source.empty() && services.shouldProcessFile(source, replaced->stat.st_size)) {
            scanAfterRename(services, source);
        }
        return;
    }
    // A file renamed over a known one is scanned when it is not the file of that row.
    const bool current = known && services.labelStoreRowIsCurrent(destination, esFileIdentity(rename.source->stat));
    followFile(services, esFilePath(rename.source), destination);
    if (current) {
        LOG_INFO(LOGGER_DLP, "DLP: File exists in DB, rename of [{}]", destination);
        return;
    }
    if (known) {
        LOG_INFO(LOGGER_DLP, "DLP: Another file renamed over [{}], queueing scan", destination);
    } else {
        LOG_INFO(LOGGER_DLP, "DLP: File not in DB, queueing scan for [{}]", destination);
        traceLine("rename2", destination, size);
    }
    scanAfterRename(services, destination);
}

void linkFollowUpSteps(const es_message_t& message, RouterServices& services) {
    const es_event_link_t& link = message.event.link;
    if (link.source == nullptr || link.source->path.data == nullptr) return;
    const std::string target = joinedPath(esFilePath(link.target_dir), esText(link.target_filename));
    if (target.empty() || target.size() > kMaxRenameDestinationLength) return;
    if (!services.shouldProcessFile(target, link.source->stat.st_size)) return;
    const bool known = services.labelStoreHasFile(target);
    followFile(services, esFilePath(link.source), target);
    if (known) return;
    // The row given above lives in memory only until the scanner stores it.
    LOG_INFO(LOGGER_DLP, "DLP: Hard link not in DB, queueing scan for [{}]", target);
    scanAfterRename(services, target);
}

void exchangeFollowUpSteps(const es_message_t& message, RouterServices& services) {
    const es_event_exchangedata_t& exchange = message.event.exchangedata;
    if (exchange.file1 == nullptr || exchange.file2 == nullptr) return;
    const std::string first = esFilePath(exchange.file1);
    const std::string second = esFilePath(exchange.file2);
    if (first.empty() || second.empty() || first == second) return;
    // Each content keeps its label under its new name before the answer; the scans confirm both.
    if (services.labelStoreSwapFiles(first, second)) {
        LOG_INFO(LOGGER_DLP, "DLP: [{}] and [{}] exchanged contents; each takes the other's label", first, second);
    }
    for (const auto* file : {exchange.file1, exchange.file2}) {
        std::string path = esFilePath(file);
        if (!services.shouldProcessFile(path, file->stat.st_size)) continue;
        LOG_INFO(LOGGER_DLP, "DLP: Contents exchanged, queueing scan for [{}]", path);
        scanAfterRename(services, std::move(path));
    }
}

void closeScanSteps(const es_message_t& message, RouterServices& services) {
    const es_event_close_t& close = message.event.close;
    if (close.target == nullptr || close.target->path.data == nullptr) return;
    std::string path = esText(close.target->path);
    if (isBackupName(path)) return;
    {
        std::lock_guard lock(g_inodeMapMutex);
        const auto tracked = g_inodeToPathMap.find(close.target->stat.st_ino);
        if (tracked != g_inodeToPathMap.end()) {
            path = std::move(tracked->second);
            g_inodeToPathMap.erase(tracked);
        }
    }
    if (!close.modified) return;
    const std::int64_t size = close.target->stat.st_size;
    if (!services.shouldProcessFile(path, size)) return;

    LOG_INFO(LOGGER_DLP, "DLP: File closed after write [{}] size={} [{}:{}]", path, size, kRouterName, __LINE__);
    bool known = false;
    try {
        known = services.labelStoreHasFile(path);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER_DLP, "ERROR: fileExists() failed for [{}]: {} [{}:{}]", path, e.what(), kRouterName,
                  __LINE__);
        return;
    }
    if (known) {
        // Rewritten since its row was taken (or not known to be the same): its label may change.
        if (services.labelStoreRowIsCurrent(path, esFileIdentity(close.target->stat))) return;
        LOG_INFO(LOGGER_DLP, "DLP: File changed since it was labelled, queueing scan for [{}]", path);
    } else {
        LOG_INFO(LOGGER_DLP, "DLP: File not in DB, queueing scan for [{}]", path);
    }
    services.runInBackground([&services, path] { services.scanFile(path, SCAN_CHANGED); });
}

std::string trackedDestination(const es_event_rename_t& rename) {
    if (rename.destination_type == ES_DESTINATION_TYPE_EXISTING_FILE) return esFilePath(rename.destination.existing_file);
    if (rename.destination_type != ES_DESTINATION_TYPE_NEW_PATH) return {};
    const es_file_t* dir = rename.destination.new_path.dir;
    const es_string_token_t& name = rename.destination.new_path.filename;
    if (dir == nullptr || dir->path.data == nullptr || name.data == nullptr) return {};
    // Always one separator here, even after a directory path ending in "/".
    return esText(dir->path) + "/" + esText(name);
}

void trackRenameSteps(const es_message_t& message) {
    const es_event_rename_t& rename = message.event.rename;
    if (rename.source == nullptr || rename.source->path.data == nullptr) return;
    std::string destination = trackedDestination(rename);
    if (destination.empty() || isBackupName(destination)) return;
    if (!isTemporaryPlace(esText(rename.source->path)) || !isUserDestination(destination)) return;

    std::lock_guard lock(g_inodeMapMutex);
    g_inodeToPathMap.insert_or_assign(rename.source->stat.st_ino, std::move(destination));
    while (g_inodeToPathMap.size() > kInodeMapCapacity) g_inodeToPathMap.erase(g_inodeToPathMap.begin());
}

}  // namespace

void renameScan(const es_message_t& message, RouterServices& services) {
    try {
        renameScanSteps(message, services);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "ERROR: Exception in rename handler [{}:{}]: {}", kRouterName, __LINE__, e.what());
        services.notifyToSentry(std::string("Rename event: ") + e.what());
    } catch (...) {
        LOG_ERROR(LOGGER, "ERROR: Unknown exception in rename handler [{}:{}]", kRouterName, __LINE__);
        services.notifyToSentry("Rename event: Unknown exception");
    }
}

void linkFollowUp(const es_message_t& message, RouterServices& services) {
    try {
        linkFollowUpSteps(message, services);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "ERROR: Exception in link handler [{}:{}]: {}", kRouterName, __LINE__, e.what());
        services.notifyToSentry(std::string("Link event: ") + e.what());
    } catch (...) {
        LOG_ERROR(LOGGER, "ERROR: Unknown exception in link handler [{}:{}]", kRouterName, __LINE__);
        services.notifyToSentry("Link event: Unknown exception");
    }
}

void exchangeFollowUp(const es_message_t& message, RouterServices& services) {
    try {
        exchangeFollowUpSteps(message, services);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "ERROR: Exception in exchange handler [{}:{}]: {}", kRouterName, __LINE__, e.what());
        services.notifyToSentry(std::string("Exchange event: ") + e.what());
    } catch (...) {
        LOG_ERROR(LOGGER, "ERROR: Unknown exception in exchange handler [{}:{}]", kRouterName, __LINE__);
        services.notifyToSentry("Exchange event: Unknown exception");
    }
}

void closeScan(const es_message_t& message, RouterServices& services) {
    try {
        closeScanSteps(message, services);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "ERROR: Exception in NOTIFY_CLOSE handler [{}:{}]: {}", kRouterName, __LINE__, e.what());
    }
}

void trackRename(const es_message_t& message) {
    try {
        trackRenameSteps(message);
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "ERROR: Exception in NOTIFY_RENAME handler [{}:{}]: {}", kRouterName, __LINE__, e.what());
    }
}

es_auth_result_t cloneDecision(const es_message_t& message, RouterServices& services) {
    if (!hasFileAndProgramPaths(message.event.clone.source, message)) {
        LOG_ERROR(LOGGER_DLP, "ERROR: Null pointer in AUTH_CLONE DLP check at Func [{}:{}]", kRouterName, __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }
    const es_file_t& source = *message.event.clone.source;
    const es_process_t& process = *message.process;
    const std::string path = esText(source.path);
    const std::int64_t size = source.stat.st_size;

    DataLabel label = DataLabel::NONE;
    if (!isLabelledInAccessCache(services, path, source.stat, label)) return ES_AUTH_RESULT_ALLOW;

    LOG_INFO(LOGGER_DLP, "AUTH_CLONE: Source file [{}] has label: [{}]", path, toInt(label));
    if (process.is_platform_binary || !services.shouldProcessFile(path, size)) {
        LOG_INFO(LOGGER_DLP, "AUTH_CLONE: File filtered out - Path: [{}], Size: [{}] at Func [{}:{}]", path, size,
                 kRouterName, __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }

    qorv::_FILEINFO app;
    if (process.signing_id.data != nullptr) app.fileName = esText(process.signing_id);
    if (process.team_id.data != nullptr) app.companyName = esText(process.team_id);
    LOG_INFO(LOGGER_DLP, "AUTH_CLONE: Evaluating policy - App: [{}], File: [{}], Label: [{}] at Func [{}:{}]",
             app.fileName, path, toInt(label), kRouterName, __LINE__);

    std::string policyMessage;
    const auto document = services.policyDocument();
    const ACTION_TO_APPLY action =
        services.evaluateDlp(*document, app, qorv::ZephFileInfo{}, label, policyMessage);
    LOG_INFO(LOGGER_DLP, "AUTH_CLONE: Policy result - Action: [{}], Message: [{}] at Func [{}:{}]",
             static_cast<int>(action), policyMessage, kRouterName, __LINE__);

    if (action != ACTION_BLOCK) {
        LOG_INFO(LOGGER_DLP, "AUTH_CLONE: Access ALLOWED - App: [{}] -> File: [{}] at Func [{}:{}]", app.fileName, path,
                 kRouterName, __LINE__);
        return ES_AUTH_RESULT_ALLOW;
    }
    LOG_INFO(LOGGER_DLP, "DLP: *** BLOCKING AUTH_CLONE *** - App: [{}] -> File: [{}] at Func [{}:{}]", app.fileName,
             path, kRouterName, __LINE__);
    notification::NotificationContext context;
    context.setFileName(path).setApplicationName(coreUtility::friendlyAppName(app.fileName));
    services.notify(services.noticeText(notification::NotificationType::FileCopyBlocked, &context));
    return ES_AUTH_RESULT_DENY;
}
