#pragma once
// The end of the chain: plain text with LF as the only line end, links written "<target>" just
// before their text, and the output limit enforced as bytes are written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv::extract {

class PlainTextExporter {
public:
    explicit PlainTextExporter(std::uint64_t limitBytes);

    // Text of the document; CRLF and lone CR become LF. Throws FileLimitReached at the limit,
    // after writing what fits.
    void text(std::string_view chunk);
    void lineBreak();
    void tab();
    void link(std::string_view target);
    // A line break unless the text is empty or already ends one.
    void endLine();

    // Room for about this much more text, so a large document is written without regrowing
    // (and copying) the text; capped at the limit. Only a hint: the text is the same without it.
    void expect(std::uint64_t moreBytes);

    std::size_t size() const { return text_.size(); }
    // The text written since `mark`.
    std::string_view since(std::size_t mark) const;
    std::string take();

private:
    void append(std::string_view bytes);

    std::uint64_t limitBytes_;
    std::string text_;
    bool lastWasCarriageReturn_ = false;
};

}  // namespace qorv::extract
