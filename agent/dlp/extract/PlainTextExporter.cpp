#include "dlp/extract/PlainTextExporter.h"

#include "dlp/extract/LimitReached.h"

namespace qorv::extract {

PlainTextExporter::PlainTextExporter(std::uint64_t limitBytes) : limitBytes_(limitBytes) {}

void PlainTextExporter::text(std::string_view chunk) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const char c = chunk[i];
        if (c != '\r' && c != '\n') continue;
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
