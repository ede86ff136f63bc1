#include "TempRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "FileText.h"
#include "paths/ZephPaths.h"

namespace zeph::testing {

TempRoot::TempRoot() {
    path_ = makeTempDir("zeph-root");
    if (const char* env = std::getenv("ZEPH_ROOT")) {
        hadEnv_ = true;
        previousEnv_ = env;
    }
    ::setenv("ZEPH_ROOT", path_.c_str(), 1);
    zeph::paths::setRoot(path_);
}

TempRoot::~TempRoot() {
    if (hadEnv_) {
        ::setenv("ZEPH_ROOT", previousEnv_.c_str(), 1);
    } else {
        ::unsetenv("ZEPH_ROOT");
    }
    zeph::paths::setRoot(hadEnv_ ? previousEnv_ : std::string());
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempRoot::at(std::string_view fixedPath) const { return path_ + std::string(fixedPath); }

std::string TempRoot::writeFile(std::string_view fixedPath, std::string_view content) const {
    const std::filesystem::path place = at(fixedPath);
    std::filesystem::create_directories(place.parent_path());
    std::ofstream out(place, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + place.string());
    return place.string();
}

std::string TempRoot::readFile(std::string_view fixedPath) const { return readWholeFile(at(fixedPath)); }

}  // namespace zeph::testing
