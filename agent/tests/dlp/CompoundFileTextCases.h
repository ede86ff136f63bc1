#pragma once
// A generated compound file and the exact text its extraction gives, with no warning: one table
// shape for the compound-file reader tests, each file instantiating it with its own rows.

#include <gtest/gtest.h>

#include <string>

namespace compound_file_test {

struct FileCase {
    const char* name;
    std::string (*bytes)();
    std::string expected;
};

class CompoundFileReaders : public ::testing::TestWithParam<FileCase> {};

}  // namespace compound_file_test
