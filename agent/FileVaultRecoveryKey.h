#pragma once
// The recovery key the enable script leaves in a property list: found in the file's text, and
// the file destroyed afterwards so the key does not stay on disk.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Larger key files are not read: they hold no key the script writes.
inline constexpr std::size_t kMaxRecoveryKeyFileSize = 64 * 1024;

// The text of the first RecoveryKey string (key name in any letter case), without surrounding
// white space; nothing when there is none.
std::optional<std::string> parseRecoveryKey(std::string_view plistText);

// Writes zeros over the file's bytes in place (4096 when its size cannot be taken), flushes them
// to disk and removes the file. False when the removal failed.
bool wipeAndRemove(const std::string& path);
