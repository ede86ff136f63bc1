/*
 * Inflates a gzip part under a byte cap and settles what the parser is given in its place.
 * gzipPartWithinCap runs inflateUpTo over the part: when the output stays within the cap, or zlib
 * cannot read the part, the original bytes go back, and when it passes the cap the kept prefix is
 * wrapped again by storedGzip. Output comes in blocks of kBlock bytes, with the time and the cap
 * checked for each.
 */
#include "dlp/extract/IworkGzipPart.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace qorv::extract {
namespace {

constexpr std::size_t kBlock = 256 * 1024;

// Ends zlib's own state only: the z_stream lives on the stack and is not freed.
struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};
struct DeflateEnd {
    void operator()(z_stream* stream) const { deflateEnd(stream); }
};

enum class Inflated { whole, broken, overCap };

// Inflates one gzip member into `out`, keeping at most `cap` bytes.
Inflated inflateUpTo(std::string_view part, std::uint64_t cap, std::string& out, ExtractionSession& session) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("cannot start inflating an iWork part");
    const std::unique_ptr<z_stream, InflateEnd> end(&stream);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    // zlib counts input in 32 bits, so the size is clamped before the cast.
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(part.size(), UINT32_MAX));
    std::string block(kBlock, '\0');
    while (true) {
        session.checkTime();
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        stream.avail_out = static_cast<uInt>(block.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = block.size() - stream.avail_out;
        // `out` never grows past `cap`, so this cannot wrap. With a cap of 300000, a full first
        // block leaves room for 37856 bytes; a full second one adds just those and reports
        // overCap.
        const std::uint64_t room = cap - out.size();
        out.append(block, 0, static_cast<std::size_t>(std::min<std::uint64_t>(produced, room)));
        if (produced > room) return Inflated::overCap;
        if (status == Z_STREAM_END) return Inflated::whole;
        if (status != Z_OK) return Inflated::broken;
        if (produced == 0 && stream.avail_in == 0) return Inflated::broken;  // the member ends early
    }
}

// `xml` as one gzip member of stored blocks: libetonyek inflates it at the cost of a copy.
std::string storedGzip(const std::string& xml) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_NO_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("cannot start compressing an iWork part");
    const std::unique_ptr<z_stream, DeflateEnd> end(&stream);
    // The bound lets one deflate call with Z_FINISH complete; the unused tail is trimmed below.
    std::string out(deflateBound(&stream, static_cast<uLong>(xml.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(xml.data()));
    stream.avail_in = static_cast<uInt>(xml.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("cannot compress an iWork part");
    out.resize(out.size() - stream.avail_out);
    return out;
}

}  // namespace

bool isGzip(std::string_view bytes) {
    // Where char is signed, 0x8b would read as -117 and never match without the cast.
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b;
}

GzipPartWithinCap gzipPartWithinCap(std::string part, std::uint64_t cap, ExtractionSession& session) {
    std::string xml;
    const Inflated result = inflateUpTo(part, cap, xml, session);
    // For a broken part the size is what came out before the failure.
    if (result != Inflated::overCap) return {std::move(part), xml.size(), false};
    GzipPartWithinCap capped{storedGzip(xml), xml.size(), true};
    return capped;
}

}  // namespace qorv::extract
