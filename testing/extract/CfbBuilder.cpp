/*
 * Lays named streams out as a compound file in memory. A build first cuts everything into numbered
 * sectors, noting each sector's successor in the FAT: large streams, then the mini stream that
 * packs the small ones, its mini FAT and the directory. Only then is the size of the FAT known, so
 * the FAT and DIFAT sectors come last, and the header that points at them is filled in after that.
 * A sector's number is its position in this order, so sectors must be written out in the order in
 * which they were numbered.
 */
#include "CfbBuilder.h"

#include <cstring>
#include <stdexcept>

namespace zeph::testing {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kFatMark = 0xFFFFFFFD;
constexpr std::uint32_t kDifatMark = 0xFFFFFFFC;
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::uint32_t kMini = 64;

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Rounds up, and gives 0 for no bytes: 512 bytes fill one 512-byte sector, 513 need two.
std::uint32_t sectorsFor(std::size_t bytes, std::uint32_t size) { return static_cast<std::uint32_t>((bytes + size - 1) / size); }

}  // namespace

std::string le16(std::uint16_t value) { return {static_cast<char>(value), static_cast<char>(value >> 8)}; }
std::string le32(std::uint32_t value) { return le16(static_cast<std::uint16_t>(value)) + le16(static_cast<std::uint16_t>(value >> 16)); }
std::string le64(std::uint64_t value) { return le32(static_cast<std::uint32_t>(value)) + le32(static_cast<std::uint32_t>(value >> 32)); }
std::string leDouble(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return le64(bits);
}
std::string utf16leUnits(std::u16string_view text) {
    std::string bytes;
    for (const char16_t unit : text) bytes += le16(unit);
    return bytes;
}

std::size_t CfbImage::fatEntryOffset(std::uint32_t sector) const {
    const std::uint32_t perSector = sectorSize / 4;
    // The 1 skips the header, which fills a whole sector. With 512-byte sectors and the FAT at
    // sector 10, the entry of sector 130 is at 12 * 512 + 4 * 2 = 6,152.
    return (static_cast<std::size_t>(firstFatSector) + sector / perSector + 1) * sectorSize + 4 * (sector % perSector);
}

std::size_t CfbImage::directoryEntryOffset(std::size_t index) const {
    return (static_cast<std::size_t>(firstDirectorySector) + 1) * sectorSize + 128 * index;
}

void CfbImage::setU32(std::size_t offset, std::uint32_t value) { put32(bytes, offset, value); }
void CfbImage::setU64(std::size_t offset, std::uint64_t value) {
    put32(bytes, offset, static_cast<std::uint32_t>(value));
    put32(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

CfbBuilder& CfbBuilder::add(std::string name, std::string bytes) {
    // A name field has 64 bytes: 31 UTF-16 units and the terminator.
    if (name.size() > 31) throw std::invalid_argument("stream name too long");
    streams_.emplace_back(std::move(name), std::move(bytes));
    return *this;
}

CfbImage CfbBuilder::build() const {
    const std::uint32_t size = version_ == 4 ? 4096 : 512;
    const std::uint32_t perFat = size / 4;
    CfbImage image;
    image.sectorSize = size;

    // Sector plan: regular streams, mini stream, mini FAT, directory, FAT, DIFAT.
    std::vector<std::string> sectorsData;  // contents of each non-FAT sector, in order
    std::vector<std::uint32_t> fat;
    // Stores data in consecutive sectors, the last padded with zeros, and returns the first one's
    // number. With five sectors placed before, 1,100 bytes at 512 take sectors 5, 6 and 7, whose
    // FAT entries are 6, 7 and the end mark. Empty data takes no sector and returns the end mark.
    auto placeChain = [&](const std::string& data) {
        const std::uint32_t first = static_cast<std::uint32_t>(fat.size());
        const std::uint32_t count = sectorsFor(data.size(), size);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string sector = data.substr(static_cast<std::size_t>(i) * size, size);
            sector.resize(size, '\0');
            sectorsData.push_back(std::move(sector));
            fat.push_back(i + 1 == count ? kEndOfChain : first + i + 1);
        }
        return count == 0 ? kEndOfChain : first;
    };

    std::string miniStream;
    std::vector<std::uint32_t> miniFat;
    for (const auto& [name, data] : streams_) {
        if (data.size() >= kMiniCutoff) {
            image.startSectors.push_back(placeChain(data));
            continue;
        }
        // Small streams are numbered in 64-byte mini sectors, so their startSectors value counts
        // from the beginning of the mini stream and not in file sectors.
        const std::uint32_t first = static_cast<std::uint32_t>(miniFat.size());
        const std::uint32_t count = sectorsFor(data.size(), kMini);
        for (std::uint32_t i = 0; i < count; ++i) miniFat.push_back(i + 1 == count ? kEndOfChain : first + i + 1);
        std::string padded = data;
        padded.resize(static_cast<std::size_t>(count) * kMini, '\0');
        miniStream += padded;
        image.startSectors.push_back(count == 0 ? kEndOfChain : first);
    }
    const std::uint32_t miniStreamStart = placeChain(miniStream);
    std::string miniFatBytes;
    for (const std::uint32_t next : miniFat) miniFatBytes += le32(next);
    const std::uint32_t miniFatStart = placeChain(miniFatBytes);

    std::string directory;
    auto entry = [&](const std::string& name, std::uint8_t type, std::uint32_t right, std::uint32_t child,
                     std::uint32_t start, std::uint64_t length) {
        std::string record(128, '\0');
        std::u16string wide(name.begin(), name.end());
        const std::string nameBytes = utf16leUnits(wide);
        record.replace(0, nameBytes.size(), nameBytes);
        // put32 also clears bytes 66 and 67, so type and colour have to be set after the name
        // length, which counts the terminator.
        put32(record, 64, static_cast<std::uint32_t>(nameBytes.size() + 2) & 0xFFFF);
        record[66] = static_cast<char>(type);
        record[67] = 1;  // black
        put32(record, 68, kFree);
        put32(record, 72, right);
        put32(record, 76, child);
        put32(record, 116, start);
        put32(record, 120, static_cast<std::uint32_t>(length));
        put32(record, 124, static_cast<std::uint32_t>(length >> 32));
        directory += record;
    };
    // The root entry's start and length describe the mini stream, so the mini stream must be
    // placed before this.
    entry("Root Entry", 5, kFree, streams_.empty() ? kFree : 1, miniStreamStart, miniStream.size());
    for (std::size_t i = 0; i < streams_.size(); ++i)
        entry(streams_[i].first, 2, i + 1 < streams_.size() ? static_cast<std::uint32_t>(i + 2) : kFree, kFree,
              image.startSectors[i], streams_[i].second.size());
    while (directory.size() % size != 0) {
        std::string unused(128, '\0');
        // Links of 0 would point at the root entry, so unused entries need the free mark.
        put32(unused, 68, kFree);
        put32(unused, 72, kFree);
        put32(unused, 76, kFree);
        directory += unused;
    }
    image.firstDirectorySector = placeChain(directory);

    // FAT and DIFAT sectors that cover everything, themselves included.
    const std::uint32_t dataSectors = static_cast<std::uint32_t>(fat.size());
    std::uint32_t fatSectors = 1;
    std::uint32_t difatSectors = 0;
    // FAT sectors need FAT entries too, so the count grows until it covers itself: at 128 entries
    // a sector, 127 data sectors need one FAT sector and 128 need two. The header lists 109 FAT
    // sectors; beyond these each DIFAT sector lists perFat - 1 and uses its last slot as a link.
    while (true) {
        difatSectors = fatSectors > 109 ? (fatSectors - 109 + perFat - 2) / (perFat - 1) : 0;
        if (static_cast<std::uint64_t>(fatSectors) * perFat >= dataSectors + fatSectors + difatSectors) break;
        ++fatSectors;
    }
    image.firstFatSector = dataSectors;
    image.difatSectors = difatSectors;
    for (std::uint32_t i = 0; i < fatSectors; ++i) fat.push_back(kFatMark);
    for (std::uint32_t i = 0; i < difatSectors; ++i) fat.push_back(kDifatMark);
    // Filling to whole sectors lets the table be written below without padding.
    fat.resize(static_cast<std::size_t>(fatSectors) * perFat, kFree);

    std::string header(size, '\0');
    header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    header.replace(24, 2, le16(0x3E));
    header.replace(26, 2, le16(static_cast<std::uint16_t>(version_)));
    header.replace(28, 2, le16(0xFFFE));
    // Sector sizes are stored as powers of two: 9 for 512, 12 for 4,096, and 6 below for the
    // 64-byte mini sectors.
    header.replace(30, 2, le16(version_ == 4 ? 12 : 9));
    header.replace(32, 2, le16(6));
    put32(header, 40, version_ == 4 ? sectorsFor(directory.size(), size) : 0);
    put32(header, 44, fatSectors);
    put32(header, 48, image.firstDirectorySector);
    put32(header, 56, kMiniCutoff);
    put32(header, 60, miniFatStart);
    put32(header, 64, sectorsFor(miniFatBytes.size(), size));
    put32(header, 68, difatSectors ? dataSectors + fatSectors : kEndOfChain);
    put32(header, 72, difatSectors);
    for (std::uint32_t i = 0; i < 109; ++i) put32(header, 76 + 4 * i, i < fatSectors ? dataSectors + i : kFree);

    std::string& out = image.bytes;
    out.reserve(static_cast<std::size_t>(dataSectors + fatSectors + difatSectors + 1) * size);
    out += header;
    for (const std::string& sector : sectorsData) out += sector;
    for (std::size_t at = 0; at < fat.size(); at += 1) out += le32(fat[at]);
    for (std::uint32_t d = 0; d < difatSectors; ++d) {
        std::string sector;
        for (std::uint32_t i = 0; i < perFat - 1; ++i) {
            // The list goes on where the header stopped: with 512-byte sectors the first DIFAT
            // sector covers FAT sectors 109 to 235.
            const std::uint32_t index = 109 + d * (perFat - 1) + i;
            sector += le32(index < fatSectors ? dataSectors + index : kFree);
        }
        sector += le32(d + 1 < difatSectors ? dataSectors + fatSectors + d + 1 : kEndOfChain);
        out += sector;
    }
    return image;
}

}  // namespace zeph::testing
