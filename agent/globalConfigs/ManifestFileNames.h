#pragma once
// Which file names a manifest may use. A name becomes a path inside the server-files folder, so
// it must not point anywhere else, and it must not name a file the daemon keeps for itself: the
// backend delivers policy files, never the session, the configuration or the stores.

#include <string_view>

namespace manifestNames {

enum class Verdict {
    Accepted,
    NotPlain,         // empty, ".", "..", longer than 255 bytes, or holding "/" or NUL
    DaemonStateFile,  // one of the daemon's own files, in any letter case
};

Verdict judge(std::string_view name);

// What the refusal says in the log.
const char* refusalText(Verdict verdict);

// A ".json" name (any letter case): its download must be acceptable JSON before it is installed.
bool isJsonFileName(std::string_view name);

}  // namespace manifestNames
