#pragma once
// One document to read: the opened file's bytes, or an archive entry's bytes with its name.
// Entry names are only labels for warnings; nothing is ever written under them.

#include <string>

namespace qorv::extract {

struct DataSource {
    std::string bytes;
    std::string name;
};

}  // namespace qorv::extract
