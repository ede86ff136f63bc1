// What the built library offers to its users: exactly three symbols, and `sum`.

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Zirevire.h"

namespace {

// Names of the symbols a 64-bit ELF shared object defines for dynamic linking.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::set<std::string> names;
    // An unreadable file yields an empty image and so an empty set, which the size check in the
    // test below turns into a failure.
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof(header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;

    auto section = [&](size_t index) {
        Elf64_Shdr s;
        // Copied out with memcpy because an offset in the byte buffer need not be aligned for the
        // struct. The stride is the file's own e_shentsize.
        std::memcpy(&s, image.data() + header.e_shoff + index * header.e_shentsize, sizeof(s));
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) continue;
        // For a dynamic symbol table, sh_link is the index of the string table that holds its
        // names.
        const Elf64_Shdr strings = section(symbols.sh_link);
        // Steps through whole entries only: with 24-byte entries, an sh_size of 72 gives offsets
        // 0, 24 and 48.
        for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= symbols.sh_size; offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, image.data() + symbols.sh_offset + offset, sizeof(symbol));
            const int binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined entries are imports the library needs from elsewhere, and local ones are
            // not visible to other modules.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK &&
                                                 binding != STB_GNU_UNIQUE)) {
                continue;
            }
            // st_name is an offset into the string table, where the name ends with a NUL.
            names.insert(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

TEST(ExportsTest, LibraryExportsOnlyItsThreeEntryPoints) {
    const std::set<std::string> exported = definedDynamicSymbols(ZIREVIRE_LIBRARY_PATH);
    ASSERT_EQ(exported.size(), 3u) << ::testing::PrintToString(exported);
    EXPECT_TRUE(exported.count("send_message"));
    EXPECT_TRUE(exported.count("sum"));
    // Zirevire::sendMessage(const nlohmann::json&), whatever the json library's inline namespace.
    EXPECT_EQ(std::count_if(exported.begin(), exported.end(),
                            [](const std::string& name) { return name.rfind("_ZN8Zirevire11sendMessageE", 0) == 0; }),
              1);
}

TEST(ExportsTest, SumAddsWithThirtyTwoBitWrapAround) {
    // The sums past the range follow 32-bit arithmetic: INT_MAX + INT_MAX is 0xFFFFFFFE, which
    // reads as -2, and INT_MIN + INT_MIN is 2^32, which leaves 0.
    const struct {
        int a, b, expected;
    } cases[] = {
        {2, 3, 5},
        {-7, 3, -4},
        {INT_MAX, 1, INT_MIN},
        {INT_MIN, -1, INT_MAX},
        {INT_MAX, INT_MAX, -2},
        {INT_MIN, INT_MIN, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sum(c.a, c.b), c.expected) << c.a << " + " << c.b;
    }
}

}  // namespace
