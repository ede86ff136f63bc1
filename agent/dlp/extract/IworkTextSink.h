#pragma once
// Where the iWork sinks write: the session's exporter, with paragraph, cell and row structure
// turned into LF and tabs. A limit hit inside a callback is kept, not thrown through the parser,
// and every later callback is ignored; `finish` rethrows it once the parser has returned.

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "dlp/extract/ExtractionSession.h"

namespace qorv::extract {

class IworkTextSink {
public:
    explicit IworkTextSink(ExtractionSession& session) : session_(session) {}

    void text(std::string_view utf8);
    void tab();
    void lineBreak();
    void paragraphEnd();
    void rowStart();
    void rowEnd();
    // `column` where the producer gave one; `repeat` the columns the cell spans.
    void cellStart(std::optional<std::int64_t> column, std::int64_t repeat);
    // A cell whose number is written in place of its formatted text.
    void numericCell(double value);
    void cellEnd();
    void blockEnd();

    // Rethrows the limit hit during the parse, if any.
    void finish();

private:
    template <typename Write>
    void guarded(Write write);
    void writeText(std::string_view utf8);

    ExtractionSession& session_;
    std::exception_ptr stopped_;
    std::uint64_t calls_ = 0;
    bool inCell_ = false;
    bool cellHasNumber_ = false;
    bool breakPending_ = false;
    std::int64_t nextColumn_ = 0;
    std::int64_t cellsInRow_ = 0;
};

}  // namespace qorv::extract
