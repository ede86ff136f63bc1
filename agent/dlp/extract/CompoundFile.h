#pragma once
// Our reader of the OLE2 compound-file container that DOC, XLS and PPT documents live in. Every
// sector number, chain and directory link read from the file is checked before use: a chain is
// followed at most as many steps as the file has sectors and never revisits a sector, so a loop
// is an error for that stream and never a hang.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dlp/extract/ExtractionSession.h"

namespace qorv::extract {

// The 8 bytes every compound file starts with.
inline constexpr std::string_view kCompoundFileSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

bool hasCompoundFileSignature(std::string_view bytes);

class CompoundFile {
public:
    // Reads the header, the FAT and the directory; throws when the container cannot be read at
    // all (bad header, no FAT, no directory).
    CompoundFile(std::string_view bytes, ExtractionSession& session);

    // The names of the streams directly under the root, in directory order.
    const std::vector<std::string>& rootStreamNames() const { return rootStreams_; }
    bool hasStream(std::string_view name) const;

    // The bytes of a stream directly under the root; nothing when there is none. Throws when its
    // chain is broken, EntryLimitReached when it is over the per-entry limit.
    std::optional<std::string> stream(std::string_view name);

private:
    struct Entry {
        std::string name;  // ASCII of the UTF-16 name, other units as '?'
        std::uint8_t type = 0;
        std::uint32_t left = 0;
        std::uint32_t right = 0;
        std::uint32_t child = 0;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };

    std::string_view sector(std::uint32_t number) const;
    std::vector<std::uint32_t> chain(std::uint32_t start, std::uint64_t maxSectors, const char* what) const;
    void readFat();
    void readDirectory();
    void collectRootStreams();
    std::string regularStream(const Entry& entry, std::uint64_t size);
    std::string miniStreamOf(const Entry& entry, std::uint64_t size);
    const Entry* find(std::string_view name) const;

    std::string_view bytes_;
    ExtractionSession& session_;
    std::uint16_t majorVersion_ = 0;
    std::uint32_t sectorSize_ = 0;
    std::uint32_t sectorCount_ = 0;
    std::uint32_t miniCutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> miniFat_;
    std::optional<std::string> miniStream_;
    bool miniFatRead_ = false;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> rootChildren_;
    std::vector<std::string> rootStreams_;
};

}  // namespace qorv::extract
