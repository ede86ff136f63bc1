/*
 * Opens a compound file held in memory and returns the streams directly under its root by name.
 * The constructor checks the header, then loads the sector table, the directory and the list of
 * root children in that order, as each step uses the one before; a failure leaves no object.
 * stream() looks a name up, applies the session's limits and joins the stream's sectors, taking
 * small streams from the mini stream, which is loaded on first use. The bytes and the session must
 * outlive the object.
 */
#include "dlp/extract/CompoundFile.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "dlp/extract/LimitReached.h"
#include "dlp/extract/LittleEndian.h"

namespace qorv::extract {
namespace {

// Values above this are markers, not sector numbers. sectorCount_ is capped at it, so a bounds
// check against sectorCount_ refuses the markers as well.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kDirectoryEntryBytes = 128;
constexpr std::size_t kMaxDirectoryEntries = 65'536;
constexpr std::size_t kMiniSectorSize = 64;
constexpr std::uint8_t kStorageEntry = 1;
constexpr std::uint8_t kStreamEntry = 2;
constexpr std::uint8_t kRootEntry = 5;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("compound file: " + what); }

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
           });
}

}  // namespace

bool hasCompoundFileSignature(std::string_view bytes) { return bytes.substr(0, kCompoundFileSignature.size()) == kCompoundFileSignature; }

CompoundFile::CompoundFile(std::string_view bytes, ExtractionSession& session) : bytes_(bytes), session_(session) {
    if (bytes_.size() < 512 || !hasCompoundFileSignature(bytes_)) fail("no compound-file header");
    majorVersion_ = readU16(bytes_, 26);
    if (readU16(bytes_, 28) != 0xFFFE) fail("bad byte order mark");
    const std::uint16_t sectorShift = readU16(bytes_, 30);
    if (!(majorVersion_ == 3 && sectorShift == 9) && !(majorVersion_ == 4 && sectorShift == 12))
        fail("unsupported version " + std::to_string(majorVersion_) + " with sector shift " + std::to_string(sectorShift));
    if (readU16(bytes_, 32) != 6) fail("bad mini sector shift");
    sectorSize_ = 1u << sectorShift;
    if (bytes_.size() <= sectorSize_) fail("no sectors after the header");
    // The header fills the first sector-sized block, and a partial last sector counts as one:
    // 1,300 bytes with 512-byte sectors leave 788 after the header, so 2 sectors, the second 276
    // bytes long.
    const std::uint64_t sectors = (bytes_.size() - sectorSize_ + sectorSize_ - 1) / sectorSize_;
    sectorCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, kMaxRegularSector));
    miniCutoff_ = readU32(bytes_, 56);
    readFat();
    readDirectory();
    collectRootStreams();
}

// Sector 0 starts right after the header, so with 512-byte sectors number 1 starts at 1,024. The
// number must be below sectorCount_, or substr may throw.
std::string_view CompoundFile::sector(std::uint32_t number) const {
    const std::uint64_t at = (static_cast<std::uint64_t>(number) + 1) * sectorSize_;
    return bytes_.substr(static_cast<std::size_t>(at), sectorSize_);  // the last may be short
}

// Follows FAT links from start until the end marker or maxSectors, whichever comes first. A chain
// that ends early is returned as it is, so a caller that needs the full length must compare; a
// link past the file or back into the chain throws, and the sectors gathered are lost.
std::vector<std::uint32_t> CompoundFile::chain(std::uint32_t start, std::uint64_t maxSectors, const char* what) const {
    std::vector<std::uint32_t> sectors;
    std::unordered_set<std::uint32_t> visited;
    std::uint32_t current = start;
    while (current != kEndOfChain && sectors.size() < maxSectors) {
        if (current >= sectorCount_ || current >= fat_.size())
            fail(std::string(what) + ": sector " + std::to_string(current) + " is past the file");
        if (!visited.insert(current).second) fail(std::string(what) + ": chain loops at sector " + std::to_string(current));
        sectors.push_back(current);
        current = fat_[current];
    }
    return sectors;
}

void CompoundFile::readFat() {
    const std::uint32_t fatSectors = readU32(bytes_, 44);
    if (fatSectors == 0 || fatSectors > sectorCount_) fail("bad FAT sector count " + std::to_string(fatSectors));
    std::vector<std::uint32_t> fatSectorNumbers;
    auto take = [&](std::uint32_t number) {
        if (number == kFreeSector || fatSectorNumbers.size() >= fatSectors) return;
        if (number >= sectorCount_) fail("FAT sector " + std::to_string(number) + " is past the file");
        fatSectorNumbers.push_back(number);
    };
    for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) take(readU32(bytes_, 76 + 4 * i));

    // The DIFAT chain: each sector lists FAT sectors and ends with the next DIFAT sector.
    std::uint32_t difat = readU32(bytes_, 68);
    std::unordered_set<std::uint32_t> visited;
    // The last 4 bytes hold the link to the next DIFAT sector: 512 bytes give 127 FAT sector
    // numbers and the link at offset 508.
    const std::size_t perSector = sectorSize_ / 4 - 1;
    while (difat != kEndOfChain && difat != kFreeSector && fatSectorNumbers.size() < fatSectors) {
        if (difat >= sectorCount_) fail("DIFAT sector " + std::to_string(difat) + " is past the file");
        if (!visited.insert(difat).second) fail("DIFAT chain loops");
        const std::string_view data = sector(difat);
        if (data.size() < sectorSize_) fail("DIFAT sector is truncated");
        for (std::size_t i = 0; i < perSector; ++i) take(readU32(data, 4 * i));
        difat = readU32(data, 4 * perSector);
    }
    if (fatSectorNumbers.size() < fatSectors) fail("the DIFAT lists fewer FAT sectors than the header");

    fat_.reserve(static_cast<std::size_t>(fatSectors) * (sectorSize_ / 4));
    for (const std::uint32_t number : fatSectorNumbers) {
        const std::string_view data = sector(number);
        // Runs to the full sector size even when data is short, padding with free markers, so that
        // later entries keep their index: at 512 bytes, entry i of FAT sector k in the list is
        // fat_[k * 128 + i].
        for (std::size_t at = 0; at + 4 <= sectorSize_; at += 4)
            fat_.push_back(at + 4 <= data.size() ? readU32(data, at) : kFreeSector);
    }
    // A sector the FAT marks as FAT or DIFAT must not be part of a chain; an unknown value in the
    // special range is treated the same way.
    for (std::uint32_t& next : fat_)
        if (next > kMaxRegularSector && next != kEndOfChain) next = kFreeSector;
}

void CompoundFile::readDirectory() {
    const std::uint32_t first = readU32(bytes_, 48);
    // Caps the directory at 65,536 entries, which is 16,384 sectors of 512 bytes; chain stops
    // there without an error.
    const std::uint64_t maxSectors = std::min<std::uint64_t>(sectorCount_, kMaxDirectoryEntries * kDirectoryEntryBytes / sectorSize_);
    std::vector<std::uint32_t> sectors;
    try {
        sectors = chain(first, maxSectors, "directory");
    } catch (const std::runtime_error& failure) {
        // A broken tail still leaves the entries before it; none at all is fatal below.
        session_.warn(failure.what());
        if (first < sectorCount_ && first < fat_.size()) sectors = {first};
    }
    for (const std::uint32_t number : sectors) {
        const std::string_view data = sector(number);
        for (std::size_t at = 0; at + kDirectoryEntryBytes <= data.size(); at += kDirectoryEntryBytes) {
            Entry entry;
            const std::uint16_t nameBytes = readU16(data, at + 64);
            entry.type = static_cast<std::uint8_t>(data[at + 66]);
            entry.left = readU32(data, at + 68);
            entry.right = readU32(data, at + 72);
            entry.child = readU32(data, at + 76);
            entry.start = readU32(data, at + 116);
            entry.size = majorVersion_ == 3 ? readU32(data, at + 120) : readU64(data, at + 120);
            if (nameBytes > 64 || nameBytes % 2 != 0) {
                entry.type = 0;  // a name of more than 31 units: not a usable entry
            } else {
                // nameBytes includes the terminating zero unit, hence unit + 1: a value of 10 is 5
                // units and yields 4 characters. Units outside ASCII become '?', so different
                // names can end up alike.
                for (std::size_t unit = 0; unit + 1 < nameBytes / 2u; ++unit) {
                    const std::uint16_t code = readU16(data, at + 2 * unit);
                    entry.name += code > 0 && code < 0x80 ? static_cast<char>(code) : '?';
                }
            }
            // Unusable entries are kept too, because left, right and child refer to entries by
            // their position.
            entries_.push_back(std::move(entry));
        }
    }
    if (entries_.empty() || entries_[0].type != kRootEntry) fail("no root directory entry");
}

void CompoundFile::collectRootStreams() {
    // The root's children form a tree through left and right links; walked without recursion.
    std::vector<std::uint32_t> pending{entries_[0].child};
    // Entry 0 counts as visited from the start, so a link back to the root is refused like any
    // loop.
    std::unordered_set<std::uint32_t> visited{0};
    bool warned = false;
    while (!pending.empty()) {
        const std::uint32_t index = pending.back();
        pending.pop_back();
        if (index == kNoEntry) continue;
        if (index >= entries_.size() || !visited.insert(index).second) {
            if (!warned) session_.warn("compound file: directory link " + std::to_string(index) + " is out of range or loops");
            warned = true;
            continue;
        }
        const Entry& entry = entries_[index];
        if (entry.type == kStreamEntry) {
            rootChildren_.push_back(index);
            rootStreams_.push_back(entry.name);
        } else if (entry.type == kStorageEntry) {
            // Storages are recorded, but their child link is not followed, so streams inside them
            // cannot be found by name.
            rootChildren_.push_back(index);
        }
        // Left goes on last and so comes off first, which makes the order node, left subtree,
        // right subtree.
        pending.push_back(entry.right);
        pending.push_back(entry.left);
    }
}

const CompoundFile::Entry* CompoundFile::find(std::string_view name) const {
    for (const std::uint32_t index : rootChildren_)
        if (entries_[index].type == kStreamEntry && sameName(entries_[index].name, name)) return &entries_[index];
    return nullptr;
}

bool CompoundFile::hasStream(std::string_view name) const { return find(name) != nullptr; }

std::optional<std::string> CompoundFile::stream(std::string_view name) {
    const Entry* entry = find(name);
    if (!entry) return std::nullopt;
    const std::uint64_t limit = session_.limits().entryBytes;
    // Limits are applied to the declared size before any sector is copied. The result is not
    // cached, so a second call for the same name counts its size again.
    if (entry->size > limit) throw EntryLimitReached(entry->name + ": one stream", limit);
    session_.countInflated(entry->size);
    const std::uint64_t size = entry->size;
    std::string data = size < miniCutoff_ ? miniStreamOf(*entry, size) : regularStream(*entry, size);
    if (data.size() < size)
        session_.warn("compound file: " + entry->name + ": size " + std::to_string(size) + " is beyond its chain; read " +
                      std::to_string(data.size()) + " bytes");
    return data;
}

std::string CompoundFile::regularStream(const Entry& entry, std::uint64_t size) {
    // Rounded up: 1,000 bytes need 2 sectors of 512, and the 1,024 bytes joined are cut back to
    // 1,000. Size 0 needs none, so start is not looked at.
    const std::uint64_t needed = (size + sectorSize_ - 1) / sectorSize_;
    std::string data;
    // The declared size may far exceed the data, so the file's length bounds the allocation.
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size())));
    for (const std::uint32_t number : chain(entry.start, needed, entry.name.c_str())) data += sector(number);
    if (data.size() > size) data.resize(static_cast<std::size_t>(size));
    return data;
}

std::string CompoundFile::miniStreamOf(const Entry& entry, std::uint64_t size) {
    if (!miniStream_) {
        const Entry& root = entries_[0];
        // The root entry's start and size describe the mini stream, which is read from regular
        // sectors whatever its size.
        const std::uint64_t rootSize = std::min<std::uint64_t>(root.size, static_cast<std::uint64_t>(sectorCount_) * sectorSize_);
        miniStream_ = regularStream(root, rootSize);
    }
    if (!miniFatRead_) {
        // Set before the chain is followed, so a chain that throws is not tried again; miniFat_
        // then stays empty, and a later lookup fails on its bounds check.
        miniFatRead_ = true;
        const std::uint32_t count = readU32(bytes_, 64);
        for (const std::uint32_t number : chain(readU32(bytes_, 60), std::min(count, sectorCount_), "mini FAT")) {
            const std::string_view data = sector(number);
            for (std::size_t at = 0; at + 4 <= data.size(); at += 4) miniFat_.push_back(readU32(data, at));
        }
    }
    // Rounded down so that the 64-byte append below stays inside the mini stream: 200 bytes give 3
    // mini sectors, and number 3 is refused.
    const std::uint64_t miniSectors = miniStream_->size() / kMiniSectorSize;
    const std::uint64_t needed = (size + kMiniSectorSize - 1) / kMiniSectorSize;
    std::string data;
    std::unordered_set<std::uint32_t> visited;
    std::uint32_t current = entry.start;
    while (current != kEndOfChain && visited.size() < needed) {
        if (current >= miniSectors || current >= miniFat_.size())
            fail(entry.name + ": mini sector " + std::to_string(current) + " is past the mini stream");
        if (!visited.insert(current).second) fail(entry.name + ": mini chain loops at " + std::to_string(current));
        data.append(*miniStream_, static_cast<std::size_t>(current) * kMiniSectorSize, kMiniSectorSize);
        current = miniFat_[current];
    }
    if (data.size() > size) data.resize(static_cast<std::size_t>(size));
    return data;
}

}  // namespace qorv::extract
