/*
 * Derives the socket's path and its folder from the same environment prefix.
 */
#include "SocketPath.h"

#include <cstdlib>

#include "platform/io/MakeFolder.h"

namespace zirevire {
namespace {

std::string relocatedRoot() {
    std::string root;
    if (const char* env = std::getenv("ZEPH_ROOT")) root = env;
    while (!root.empty() && root.back() == '/') root.pop_back();
    // "/tmp/r//" has become "/tmp/r", and a lone "/" has become empty, which counts as no
    // relocation.
    return root;
}

}  // namespace

std::string socketPath() { return relocatedRoot() + kSocketPath; }

bool ensureSocketFolder(std::string& error) {
    const std::string root = relocatedRoot();
    return root.empty() || platform::makeFolder(root + "/private/tmp", 01777, error);
}

}  // namespace zirevire
