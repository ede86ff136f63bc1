/*
 * Assembles two kinds of ZIP archive by hand: a stored text entry, then a long run of deflated
 * zeros. The run is compressed once and copied, and its checksum is built up alongside. An Entry
 * records where a local header begins and what it says; header and data are appended to the
 * output, and the central directory is written last from the collected entries. One kind lists the
 * run once, the other lists it as many times as asked.
 */
#include "CraftedZip.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace zeph::testing {
namespace {

constexpr std::uint64_t kChunk = 1024 * 1024;

void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A raw deflate stream of `zeroBytes` zeros: one compressed MiB repeated (blocks end on a byte
// boundary after a full flush), then an empty final block. Cheap even for gigabytes.
std::string deflatedZeros(std::uint64_t zeroBytes, std::uint32_t& crc) {
    std::string chunk;
    {
        std::vector<unsigned char> zeros(kChunk, 0);
        z_stream stream{};
        // The negative window size gives raw deflate without a zlib header, as ZIP entries need.
        if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
        std::vector<unsigned char> out(deflateBound(&stream, kChunk) + 64);
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(kChunk);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        // Z_FINISH would mark the block as final and a reader would stop after the first copy; a
        // full flush leaves the stream open.
        deflate(&stream, Z_FULL_FLUSH);
        chunk.assign(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
        deflateEnd(&stream);
    }
    // Only whole MiB are produced, so zeroBytes has to be a multiple of 1,048,576 for the entry's
    // size field to match the data; 3,145,728 gives three copies.
    const std::uint64_t chunks = zeroBytes / kChunk;
    std::string stream;
    stream.reserve(chunk.size() * chunks + 2);
    std::vector<unsigned char> zeros(kChunk, 0);
    crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    for (std::uint64_t i = 0; i < chunks; ++i) {
        stream += chunk;
        // ZIP checksums cover the unpacked bytes, so the CRC runs over the zeros and not over the
        // compressed chunk.
        crc = static_cast<std::uint32_t>(crc32(crc, zeros.data(), static_cast<uInt>(kChunk)));
    }
    stream += std::string("\x03\x00", 2);  // final, empty fixed-Huffman block
    return stream;
}

// Local header and directory are written from the same values and so agree. Sizes and offsets have
// 32 bits and no ZIP64 records are written, so they must stay below 4 GiB.
struct Entry {
    std::string name;
    std::uint32_t offset;
    std::uint32_t crc;
    std::uint32_t compressed;
    std::uint32_t size;
    std::uint16_t method;
};

void localHeader(std::string& out, const Entry& entry) {
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, entry.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, entry.crc);
    put32(out, entry.compressed);
    put32(out, entry.size);
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    put16(out, 0);
    out += entry.name;
}

void centralDirectory(std::string& out, const std::vector<Entry>& entries) {
    // Taken before the first entry is appended, as the end record needs the directory's offset and
    // length.
    const auto start = static_cast<std::uint32_t>(out.size());
    for (const auto& entry : entries) {
        put32(out, 0x02014b50);
        put16(out, 20);
        put16(out, 20);
        put16(out, 0);
        put16(out, entry.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, entry.crc);
        put32(out, entry.compressed);
        put32(out, entry.size);
        put16(out, static_cast<std::uint32_t>(entry.name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, entry.offset);
        out += entry.name;
    }
    const auto size = static_cast<std::uint32_t>(out.size()) - start;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, size);
    put32(out, start);
    put16(out, 0);
}

}  // namespace

std::string zipOfDeflatedZeros(std::uint64_t zeroBytes, const std::string& textEntry) {
    std::string out;
    std::vector<Entry> entries;
    const std::string text = textEntry;
    Entry note{"note.txt", 0, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))),
               static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(text.size()), 0};
    localHeader(out, note);
    out += text;
    entries.push_back(note);

    std::uint32_t crc = 0;
    const std::string data = deflatedZeros(zeroBytes, crc);
    // The offset is read before the local header is appended, so it points at the header and not
    // at the data.
    Entry zeros{"zeros.bin", static_cast<std::uint32_t>(out.size()), crc, static_cast<std::uint32_t>(data.size()),
                static_cast<std::uint32_t>(zeroBytes), 8};
    localHeader(out, zeros);
    out += data;
    entries.push_back(zeros);
    centralDirectory(out, entries);
    return out;
}

std::string zipOfOverlappingEntries(unsigned count, std::uint64_t zeroBytes, const std::string& textEntry) {
    std::string out;
    std::vector<Entry> entries;
    Entry note{"note.txt", 0, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(textEntry.data()), static_cast<uInt>(textEntry.size()))),
               static_cast<std::uint32_t>(textEntry.size()), static_cast<std::uint32_t>(textEntry.size()), 0};
    localHeader(out, note);
    out += textEntry;
    entries.push_back(note);
    std::uint32_t crc = 0;
    const std::string data = deflatedZeros(zeroBytes, crc);
    Entry shared{"0.bin", static_cast<std::uint32_t>(out.size()), crc, static_cast<std::uint32_t>(data.size()),
                 static_cast<std::uint32_t>(zeroBytes), 8};
    localHeader(out, shared);
    out += data;
    for (unsigned i = 0; i < count; ++i) {
        // Each copy has the same name and offset, so 100 copies of a 10 MiB run declare 1,000 MiB
        // while the file holds the run once.
        entries.push_back(shared);
    }
    centralDirectory(out, entries);
    return out;
}

}  // namespace zeph::testing
