#pragma once
// The session file token.json holds the bearer token and the session cookie, so it is kept
// owner-only: it is replaced whole through a private temporary file, never rewritten in place,
// and a file found with wider permissions is tightened before it is read.

#include <string>

namespace sessionTokenFile {

// Writes `content` to a temporary file created 0600 in the folder of `path`, flushes it to disk
// and renames it over `path`, so a reader sees the old file or the new one, never a part.
// False with the reason in `error`; `path` is then untouched.
bool writeAtomically(const std::string& path, const std::string& content, std::string& error);

// Sets an existing regular file at `path` to mode 0600 when it allows more; symbolic links are
// not followed. Nothing happens when the file does not exist.
void tightenPermissions(const std::string& path);

}  // namespace sessionTokenFile
