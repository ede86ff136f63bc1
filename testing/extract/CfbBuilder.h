#pragma once
// Writes compound files in memory from named streams, version 3 (512-byte sectors) or 4 (4096),
// with streams under 4096 bytes in the mini stream. The root's children are chained through
// their right links only (a maximally unbalanced tree). The image it returns tells where the FAT
// and the directory lie, so tests can break them on purpose.

#include <cstdint>
#include <string>
#include <vector>

namespace zeph::testing {

struct CfbImage {
    std::string bytes;
    std::uint32_t sectorSize = 0;
    std::uint32_t firstFatSector = 0;
    std::uint32_t firstDirectorySector = 0;
    std::uint32_t difatSectors = 0;
    std::vector<std::uint32_t> startSectors;  // of each stream, in the order added

    // Byte offset of the FAT entry of `sector`, and of directory entry `index` (0 is the root,
    // stream i is i + 1).
    std::size_t fatEntryOffset(std::uint32_t sector) const;
    std::size_t directoryEntryOffset(std::size_t index) const;
    void setU32(std::size_t offset, std::uint32_t value);
    void setU64(std::size_t offset, std::uint64_t value);
};

// Directory entry fields, as offsets inside an entry.
inline constexpr std::size_t kCfbLeftLink = 68;
inline constexpr std::size_t kCfbRightLink = 72;
inline constexpr std::size_t kCfbChildLink = 76;
inline constexpr std::size_t kCfbStartSector = 116;
inline constexpr std::size_t kCfbStreamSize = 120;

class CfbBuilder {
public:
    explicit CfbBuilder(int version = 3) : version_(version) {}
    CfbBuilder& add(std::string name, std::string bytes);
    CfbImage build() const;
    std::string bytes() const { return build().bytes; }

private:
    int version_;
    std::vector<std::pair<std::string, std::string>> streams_;
};

// Little-endian bytes of a value.
std::string le16(std::uint16_t value);
std::string le32(std::uint32_t value);
std::string le64(std::uint64_t value);
std::string leDouble(double value);
std::string utf16leUnits(std::u16string_view text);

}  // namespace zeph::testing
