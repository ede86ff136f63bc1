/*
 * Applies the path rule to the daemon's own tree by passing its path root as the top folder or
 * prefix.
 */
#include "UnixSocket/TrustedPath.h"

#include "paths/ZephPaths.h"

namespace trustedpath {

Verdict checkFile(std::string_view fixedPath, uid_t owner) { return checkFromFolder(zeph::paths::root(), fixedPath, owner); }

Verdict checkAbsoluteFile(std::string_view path, uid_t owner) {
    return checkAbsoluteFileUnder(zeph::paths::root(), path, owner);
}

}  // namespace trustedpath
