#include "SocketPath.h"

#include <cstdlib>

namespace zirevire {

std::string socketPath() {
    std::string root;
    if (const char* env = std::getenv("ZEPH_ROOT")) root = env;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root + kSocketPath;
}

}  // namespace zirevire
