/*
 * Builds document packages for Pages, Numbers and Keynote as ZIP archives. The XML kinds are put
 * together as text from shared pieces and stored as an index entry, plain or gzipped; the IWA
 * kinds carry ready-made chunks, which iwaCopyFlood can supply. Gzip goes through one helper that
 * pulls its input piece by piece, so a very large document need not exist in memory as a whole.
 * Text and cell values go into the XML as given, so markup characters in them must come escaped.
 */
#include "IworkBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "ZipBuilder.h"

namespace zeph::testing {
namespace {

const std::string kVersion = "92008102400";
const std::string kSharedNamespaces =
    "xmlns:sf=\"http://developer.apple.com/namespaces/sf\" xmlns:sfa=\"http://developer.apple.com/namespaces/sfa\"";

std::string textStorage(const std::vector<std::string>& paragraphs, const std::string& kind) {
    std::string xml = "<sf:text-storage sf:kind=\"" + kind + "\"><sf:text-body>";
    for (const std::string& paragraph : paragraphs) xml += "<sf:p>" + paragraph + "</sf:p>";
    return xml + "</sf:text-body></sf:text-storage>";
}

// A slide shape's text is read only when the shape has an outline.
const std::string kRectanglePath =
    "<sf:path><sf:point-path sf:type=\"rectangle\"><sf:point sfa:x=\"200\" sfa:y=\"100\"/>"
    "<sf:size sfa:w=\"200\" sfa:h=\"100\"/></sf:point-path></sf:path>";

// Deflates `pieces()` as gzip; `pieces` is called until it gives an empty string.
template <typename Pieces>
std::string gzipStream(Pieces pieces) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out;
    char buffer[64 * 1024];
    auto drain = [&](int flush) {
        int status = Z_OK;
        // A full buffer means more output may be waiting, so the loop goes on until deflate leaves
        // room; by then it has also used up the piece. When finishing, only Z_STREAM_END shows
        // that the trailer is out.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            status = deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    };
    for (std::string piece = pieces(); !piece.empty(); piece = pieces()) {
        stream.next_in = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_in = static_cast<uInt>(piece.size());
        drain(Z_NO_FLUSH);
    }
    drain(Z_FINISH);
    deflateEnd(&stream);
    return out;
}

std::string pagesXml(const std::string& body, const std::string& doctype) {
    return "<?xml version=\"1.0\"?>\n" + doctype + "<sl:document xmlns:sl=\"http://developer.apple.com/namespaces/sl\" " +
           kSharedNamespaces + " sl:version=\"" + kVersion + "\">" + body + "</sl:document>";
}

// A zero byte and a 24-bit little-endian length, so a chunk can hold at most 16,777,215 bytes: a
// length of 0x012345 gives 00 45 23 01.
void appendChunkHeader(std::string& out, std::size_t length) {
    out += '\0';
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>((length >> 8) & 0xff);
    out += static_cast<char>((length >> 16) & 0xff);
}

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
void appendVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

}  // namespace

std::string pagesPackage(const std::vector<std::string>& paragraphs, const std::string& doctype) {
    return ZipBuilder().add("index.xml", pagesXml(textStorage(paragraphs, "body"), doctype)).bytes();
}

std::string gzipped(const std::string& bytes) {
    // An empty piece ends the input, so the flag hands the bytes over once. Empty input ends at
    // once and still gives a valid gzip stream.
    bool given = false;
    return gzipStream([&]() -> std::string {
        if (given) return {};
        given = true;
        return bytes;
    });
}

std::string gzippedPagesPackage(const std::vector<std::string>& paragraphs) {
    return ZipBuilder().add("index.xml.gz", gzipped(pagesXml(textStorage(paragraphs, "body"), {}))).bytes();
}

std::string gzipBombPagesPackage(const std::string& paragraph, std::size_t count) {
    const std::string head = pagesXml("<sf:text-storage sf:kind=\"body\"><sf:text-body>", {});
    const std::string tail = "</sf:text-body></sf:text-storage></sl:document>";
    std::string unit;
    for (int i = 0; i < 1024; ++i) unit += "<sf:p>" + paragraph + "</sf:p>";
    std::size_t left = count;
    int stage = 0;
    // Gives the opening, then blocks of 1,024 paragraphs, then the remainder with the closing
    // tags: a count of 2,500 makes two blocks and 452 single paragraphs. The tail is not empty, so
    // the document is closed even for a count of 0.
    const std::string gz = gzipStream([&]() -> std::string {
        if (stage == 0) {
            stage = 1;
            // The closing document tag is dropped here because the tail brings it after the
            // paragraphs.
            return head.substr(0, head.size() - std::string("</sl:document>").size());
        }
        if (stage == 1 && left >= 1024) {
            left -= 1024;
            return unit;
        }
        if (stage == 1) {
            stage = 2;
            std::string rest;
            for (; left > 0; --left) rest += "<sf:p>" + paragraph + "</sf:p>";
            return rest + tail;
        }
        return {};
    });
    return ZipBuilder().add("index.xml.gz", gz, false).bytes();
}

std::string iwaCopyFlood(std::size_t chunks) {
    // Each copy takes three bytes. 5,592,400 of them plus the length and the literal make
    // 16,777,207 bytes, just within the chunk header's 24-bit length.
    constexpr std::size_t kCopies = (16 * 1024 * 1024 - 16) / 3;
    std::string out;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        std::string block;
        // Snappy blocks open with their unpacked length, which must match the literal and the
        // copies: 1 + 5,592,400 * 64 = 357,913,601 bytes.
        appendVarint(block, 1 + kCopies * 64);
        block += '\0';  // a literal of one byte
        block += 'a';
        for (std::size_t i = 0; i < kCopies; ++i) {
            // An offset of 1 repeats the byte just written, so each copy yields 64 more of the
            // same letter; the literal must come first to give the copies a source.
            block += static_cast<char>((63 << 2) | 2);  // 64 bytes from one back
            block += '\x01';
            block += '\0';
        }
        appendChunkHeader(out, block.size());
        out += block;
    }
    return out;
}

std::string iwaPagesPackage(const std::string& documentIwa) {
    return ZipBuilder().add("Index/Document.iwa", documentIwa, false).add("Metadata/DocumentIdentifier", "id").bytes();
}

std::string pagesPackageWithIndexZip(const std::vector<std::string>& paragraphs, const std::string& documentIwa) {
    const std::string index = ZipBuilder().add("Index/Document.iwa", documentIwa).bytes();
    return ZipBuilder().add("index.xml", pagesXml(textStorage(paragraphs, "body"), {})).add("Index.zip", index, false).bytes();
}

std::string numbersPackage(const std::vector<std::vector<NumbersCell>>& rows) {
    // The width comes from the first row, so all rows need the same length. Cells go out row by
    // row with no row marks: in a grid of three columns the fourth cell begins the second row.
    const std::size_t columns = rows.empty() ? 0 : rows.front().size();
    const std::string rowCount = std::to_string(rows.size());
    const std::string columnCount = std::to_string(columns);
    std::string cells;
    for (const auto& row : rows)
        for (const NumbersCell& cell : row)
            cells += cell.numeric ? "<sf:n sf:v=\"" + cell.value + "\"/>" : "<sf:t><sf:ct sfa:s=\"" + cell.value + "\"/></sf:t>";
    std::string grid = "<sf:grid sf:numrows=\"" + rowCount + "\" sf:numcols=\"" + columnCount + "\"><sf:columns sf:count=\"" +
                       columnCount + "\">";
    for (std::size_t i = 0; i < columns; ++i) grid += "<sf:grid-column sf:width=\"90\"/>";
    grid += "</sf:columns><sf:rows sf:count=\"" + rowCount + "\">";
    for (std::size_t i = 0; i < rows.size(); ++i) grid += "<sf:grid-row sf:height=\"20\"/>";
    grid += "</sf:rows><sf:datasource>" + cells + "</sf:datasource></sf:grid>";
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<ls:document xmlns:ls=\"http://developer.apple.com/namespaces/ls\" " + kSharedNamespaces +
        " ls:version=\"" + kVersion + "\"><ls:workspace-array><ls:workspace ls:workspace-name=\"Sheet 1\"><ls:page-info>"
        "<sf:layers><sf:layer><sf:drawables><sf:tabular-info><sf:tabular-model sf:name=\"Table 1\" sf:num-rows=\"" +
        rowCount + "\" sf:num-cols=\"" + columnCount + "\">" + grid +
        "</sf:tabular-model></sf:tabular-info></sf:drawables></sf:layer></sf:layers></ls:page-info></ls:workspace>"
        "</ls:workspace-array></ls:document>";
    return ZipBuilder().add("index.xml", xml).bytes();
}

std::string keynotePackage(const std::string& slideText, const std::string& notesText) {
    // The slide's text sits in an outlined shape on the page; the notes stand outside the page as
    // a storage of their own kind.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<key:presentation xmlns:key=\"http://developer.apple.com/namespaces/keynote2\" " +
        kSharedNamespaces + " key:version=\"" + kVersion +
        "\"><key:slide-list><key:slide><key:page><sf:layers><sf:layer><sf:drawables><sf:shape>" + kRectanglePath + "<sf:text>" +
        textStorage({slideText}, "textbox") + "</sf:text></sf:shape></sf:drawables></sf:layer></sf:layers></key:page><key:notes>" +
        textStorage({notesText}, "note") + "</key:notes></key:slide></key:slide-list></key:presentation>";
    return ZipBuilder().add("index.apxl", xml).bytes();
}

}  // namespace zeph::testing
