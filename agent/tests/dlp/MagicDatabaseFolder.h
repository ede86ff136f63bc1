#pragma once
// The detector loads "magic.mgc" from the working folder. Tests run in a private folder where
// that name leads to Debian's compiled database, entered before the detector's first use.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace dlp_test {

class MagicDatabaseFolder final : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = (std::filesystem::temp_directory_path() / "zeph-magic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder_.data()), nullptr);
        std::filesystem::create_symlink("/usr/lib/file/magic.mgc", folder_ + "/magic.mgc");
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

private:
    std::string folder_;
    std::filesystem::path previous_;
};

}  // namespace dlp_test
