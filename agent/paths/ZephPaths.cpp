#include "paths/ZephPaths.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace zeph::paths {
namespace {

struct RootState {
    std::shared_mutex mutex;
    bool loaded = false;
    std::string prefix;
};

RootState& state() {
    static RootState s;
    return s;
}

std::string withoutTrailingSlashes(std::string prefix) {
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix == "/") prefix.clear();
    return prefix;
}

}  // namespace

std::string root() {
    RootState& s = state();
    {
        std::shared_lock lock(s.mutex);
        if (s.loaded) return s.prefix;
    }
    std::unique_lock lock(s.mutex);
    if (!s.loaded) {
        const char* env = std::getenv("ZEPH_ROOT");
        s.prefix = withoutTrailingSlashes(env ? env : "");
        s.loaded = true;
    }
    return s.prefix;
}

void setRoot(std::string rootPrefix) {
    RootState& s = state();
    std::unique_lock lock(s.mutex);
    s.prefix = withoutTrailingSlashes(std::move(rootPrefix));
    s.loaded = true;
}

std::string resolve(std::string_view fixedPath) {
    std::string out = root();
    out.append(fixedPath);
    return out;
}

}  // namespace zeph::paths
