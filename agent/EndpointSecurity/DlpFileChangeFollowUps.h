#pragma once
// What data-loss prevention does after self-protection allowed a file change: give a known file's
// row to its new name (rename, hard link) at once, classify renamed, linked and written files (on the background queue, never a thread per file), remember renames out of
// temporary places so a later close is attributed to the final path, and decide clones of
// labelled files by the DLP policy.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "EndpointSecurity/RouterServices.h"
#include "platform/es/EndpointSecurity.h"

// Inode number -> path a tracked rename gave it; at most kInodeMapCapacity entries.
extern std::unordered_map<std::uint64_t, std::string> g_inodeToPathMap;
extern std::mutex g_inodeMapMutex;

inline constexpr std::size_t kInodeMapCapacity = 1000;
inline constexpr std::size_t kMaxRenameDestinationLength = 1024;
// The renaming process may still hold the file; the scan of its new path waits this long.
inline constexpr std::chrono::milliseconds kRenameScanDelay{50};

// AUTH_RENAME while DLP is active; never changes the answer.
void renameScan(const es_message_t& message, RouterServices& services);
// AUTH_LINK while DLP is active: the new name takes the file's row; never changes the answer.
void linkFollowUp(const es_message_t& message, RouterServices& services);
// AUTH_EXCHANGEDATA while DLP is active: each path takes the other's row and both are scanned;
// never changes the answer.
void exchangeFollowUp(const es_message_t& message, RouterServices& services);
// NOTIFY_CLOSE while DLP is active.
void closeScan(const es_message_t& message, RouterServices& services);
// NOTIFY_RENAME, whether DLP is active or not.
void trackRename(const es_message_t& message);
// AUTH_CLONE while DLP is active: the answer.
es_auth_result_t cloneDecision(const es_message_t& message, RouterServices& services);
