#pragma once
// Template folders on disk for tests.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "TempRoot.h"

namespace notification::testing {

class TemplateFolder {
public:
    TemplateFolder() : path_(root_.path() + "/notifications") { std::filesystem::create_directories(path_); }

    const std::string& path() const { return path_; }
    const std::string& rootPath() const { return root_.path(); }

    // Writes a file of the folder and returns its path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::string place = path_ + "/" + name;
        std::ofstream out(place, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + place);
        return place;
    }

private:
    zeph::testing::TempRoot root_;
    std::string path_;
};

}  // namespace notification::testing
