#pragma once
// A minimal PDF writer: pages of lines in Helvetica, enough for extraction tests and benchmarks.

#include <string>
#include <vector>

namespace zeph::testing {

class PdfBuilder {
public:
    // Lines are ASCII; one page per call.
    PdfBuilder& page(std::vector<std::string> lines);
    std::string bytes() const;

private:
    std::vector<std::vector<std::string>> pages_;
};

}  // namespace zeph::testing
