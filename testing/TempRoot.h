#pragma once
// A fresh, private ZEPH_ROOT tree for one test: created on construction, installed as the
// daemon's path root (in-process and in the environment, for child processes), removed with
// everything in it on destruction.

#include <string>
#include <string_view>

namespace zeph::testing {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return path_; }

    // The on-disk place of a fixed daemon path inside this root.
    std::string at(std::string_view fixedPath) const;

    // Creates the parent folders of a fixed path and writes the text there; returns the place.
    std::string writeFile(std::string_view fixedPath, std::string_view content) const;

    // Reads a file inside the root; empty when it does not exist.
    std::string readFile(std::string_view fixedPath) const;

private:
    std::string path_;
    std::string previousEnv_;
    bool hadEnv_ = false;
};

}  // namespace zeph::testing
