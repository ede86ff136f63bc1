#pragma once
// Builds ZIP files in memory with libzip, for packages (PPTX, small or broken ones) and archives
// in extraction tests.

#include <string>
#include <vector>

namespace zeph::testing {

class ZipBuilder {
public:
    // Entries are stored in the order added.
    ZipBuilder& add(std::string name, std::string bytes, bool deflate = true);
    // An entry encrypted with AES-256 under `password`.
    ZipBuilder& addEncrypted(std::string name, std::string bytes, std::string password);

    // The finished archive; throws when libzip fails.
    std::string bytes() const;

private:
    struct Entry {
        std::string name;
        std::string bytes;
        bool deflate = true;
        std::string password;
    };
    std::vector<Entry> entries_;
};

}  // namespace zeph::testing
