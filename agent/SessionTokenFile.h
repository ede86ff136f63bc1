#pragma once
// The session file token.json holds the bearer token and the session cookie, so it is kept
// owner-only: it is replaced whole through a private temporary file, never rewritten in place,
// and a file found with wider permissions is tightened before it is read. For the same reason no
// error about it ever quotes its content: errors name the file and the byte where reading failed.

#include <nlohmann/json.hpp>

#include <string>

namespace sessionTokenFile {

// Writes `content` to a temporary file created 0600 in the folder of `path`, flushes it to disk
// and renames it over `path`, so a reader sees the old file or the new one, never a part.
// False with the reason in `error`; `path` is then untouched.
bool writeAtomically(const std::string& path, const std::string& content, std::string& error);

// Sets an existing regular file at `path` to mode 0600 when it allows more; symbolic links are
// not followed. Nothing happens when the file does not exist.
void tightenPermissions(const std::string& path);

// Why the file could not be read. `reason` says why: the system's reason, not a regular file (a
// folder, a pipe), too large, nested too deep, or the byte at which it stops being JSON; never any
// of the content.
enum class ReadFailure { None, Missing, Unreadable, Invalid };

// Reads the file as one JSON value through the bounded reader; `out` is kept on failure.
ReadFailure read(const std::string& path, nlohmann::json& out, std::string& reason);

// The stored session document for a sign-in to update, keeping the keys it does not set: the
// file's object, or an empty object when the file is missing (silently) or unusable (with an
// error line).
nlohmann::json readForUpdate(const std::string& path);

}  // namespace sessionTokenFile
