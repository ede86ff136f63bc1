#include "dlp/extract/PlainTextExporter.h"

#include <algorithm>
#include <cstring>

#include "dlp/extract/LimitReached.h"

namespace qorv::extract {

PlainTextExporter::PlainTextExporter(std::uint64_t limitBytes) : limitBytes_(limitBytes) {}

namespace {

// The first CR or LF at or after `from`, or the chunk's size; memchr keeps the common chunk
// without line ends to two vectorised scans.
std::size_t nextLineEnd(std::string_view chunk, std::size_t from) {
    if (from >= chunk.size()) return chunk.size();
    const char* begin = chunk.data() + from;
    const std::size_t length = chunk.size() - from;
    const void* lineFeed = std::memchr(begin, '\n', length);
    const std::size_t searched = lineFeed ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - begin) : length;
    const void* carriageReturn = std::memchr(begin, '\r', searched);
    const std::size_t found = carriageReturn ? static_cast<std::size_t>(static_cast<const char*>(carriageReturn) - begin) : searched;
    return from + found;
}

}  // namespace

void PlainTextExporter::text(std::string_view chunk) {
    std::size_t start = 0;
    for (std::size_t i = nextLineEnd(chunk, 0); i < chunk.size(); i = nextLineEnd(chunk, i + 1)) {
        const char c = chunk[i];
        if (c == '\n' && i == 0 && lastWasCarriageReturn_) {
            start = 1;
            lastWasCarriageReturn_ = false;
            continue;
        }
        append(chunk.substr(start, i - start));
        append("\n");
        if (c == '\r' && i + 1 < chunk.size() && chunk[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < chunk.size()) append(chunk.substr(start));
    lastWasCarriageReturn_ = !chunk.empty() && chunk.back() == '\r';
}

void PlainTextExporter::lineBreak() {
    append("\n");
    lastWasCarriageReturn_ = false;
}

void PlainTextExporter::tab() {
    append("\t");
    lastWasCarriageReturn_ = false;
}

void PlainTextExporter::link(std::string_view target) {
    lastWasCarriageReturn_ = false;
    std::string written = "<";
    written.append(target);
    written += '>';
    // A target is one token: line ends inside it would split it.
    for (char& c : written)
        if (c == '\r' || c == '\n') c = ' ';
    append(written);
}

void PlainTextExporter::endLine() {
    if (!text_.empty() && text_.back() != '\n') lineBreak();
}

void PlainTextExporter::expect(std::uint64_t moreBytes) {
    const std::uint64_t wanted = std::min<std::uint64_t>(text_.size() + moreBytes, limitBytes_);
    if (wanted > text_.capacity()) text_.reserve(static_cast<std::size_t>(wanted));
}

std::string_view PlainTextExporter::since(std::size_t mark) const {
    return mark >= text_.size() ? std::string_view() : std::string_view(text_).substr(mark);
}

std::string PlainTextExporter::take() {
    std::string out;
    out.swap(text_);
    return out;
}

void PlainTextExporter::append(std::string_view bytes) {
    if (text_.size() + bytes.size() <= limitBytes_) {
        text_.append(bytes);
        return;
    }
    // Keep what fits, cut on a UTF-8 character boundary.
    std::size_t room = limitBytes_ > text_.size() ? limitBytes_ - text_.size() : 0;
    while (room > 0 && room < bytes.size() && (static_cast<unsigned char>(bytes[room]) & 0xC0) == 0x80) --room;
    text_.append(bytes.substr(0, room));
    throw FileLimitReached("output text", limitBytes_);
}

}  // namespace qorv::extract
