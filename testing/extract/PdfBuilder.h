#pragma once
// A minimal PDF writer: pages of lines in Helvetica, enough for extraction tests and benchmarks.

#include <string>
#include <vector>

namespace zeph::testing {

class PdfBuilder {
public:
    // Lines are ASCII; one page per call. `operators` go verbatim after the lines' text object.
    PdfBuilder& page(std::vector<std::string> lines, std::string operators = {});
    // Content streams are Flate-compressed, as most writers do.
    PdfBuilder& deflated();
    std::string bytes() const;

private:
    struct Page {
        std::vector<std::string> lines;
        std::string operators;
    };
    std::vector<Page> pages_;
    bool deflated_ = false;
};

// A one-page PDF showing `words`, then one character shown again at the same place `times` times:
// a few hundred kilobytes that poppler would lay out as millions of characters.
std::string pdfOperatorFlood(const std::string& words, std::size_t times);

}  // namespace zeph::testing
