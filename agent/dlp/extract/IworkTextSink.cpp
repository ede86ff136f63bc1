/*
 * Writes the parser's callbacks to the session's exporter, keeping just enough state to lay out
 * rows. Calls that write go through guarded, which stores a file limit as an exception and mutes
 * later writes until finish rethrows it. nextColumn_ and cellsInRow_ decide the tabs within a row,
 * breakPending_ delays a paragraph break inside a cell, and cellHasNumber_ drops text that would
 * repeat a number.
 */
#include "dlp/extract/IworkTextSink.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "dlp/extract/LimitReached.h"
#include "dlp/extract/PlainDecimal.h"

namespace qorv::extract {
namespace {

constexpr std::uint64_t kCallsPerTimeCheck = 256;

}  // namespace

template <typename Write>
void IworkTextSink::guarded(Write write) {
    if (stopped_) return;
    try {
        if (++calls_ % kCallsPerTimeCheck == 0) session_.checkTime();
        write();
    } catch (const FileLimitReached&) {
        // Only this exception type is held back; others pass up through the parser to readIwork,
        // which counts the parse as failed.
        stopped_ = std::current_exception();
    }
}

void IworkTextSink::writeText(std::string_view utf8) {
    // A waiting break is written only ahead of more text, so a cell's last paragraph leaves none.
    if (breakPending_) {
        breakPending_ = false;
        session_.out().lineBreak();
    }
    session_.out().text(utf8);
}

void IworkTextSink::text(std::string_view utf8) {
    guarded([&] {
        if (!cellHasNumber_) writeText(utf8);
    });
}

void IworkTextSink::tab() {
    guarded([&] {
        if (!cellHasNumber_) writeText("\t");
    });
}

void IworkTextSink::lineBreak() {
    guarded([&] {
        if (!cellHasNumber_) writeText("\n");
    });
}

void IworkTextSink::paragraphEnd() {
    guarded([&] {
        // Inside a cell a paragraph end only separates paragraphs; the row end closes the last.
        if (inCell_) {
            breakPending_ = !cellHasNumber_;
        } else {
            session_.out().lineBreak();
        }
    });
}

void IworkTextSink::rowStart() {
    nextColumn_ = 0;
    cellsInRow_ = 0;
}

void IworkTextSink::rowEnd() {
    guarded([&] {
        inCell_ = false;
        breakPending_ = false;
        session_.out().lineBreak();
    });
    nextColumn_ = 0;
    cellsInRow_ = 0;
}

void IworkTextSink::cellStart(std::optional<std::int64_t> column, std::int64_t repeat) {
    guarded([&] {
        breakPending_ = false;
        std::int64_t tabs = cellsInRow_ > 0 ? 1 : 0;
        // Cells at columns 0 and 3 are parted by three tabs, one separator and two for the gap; a
        // first cell at column 2 gets two.
        if (column && *column > nextColumn_)
            tabs += static_cast<std::int64_t>(session_.cappedRepeat(static_cast<std::uint64_t>(*column - nextColumn_)));
        for (std::int64_t i = 0; i < tabs; ++i) session_.out().tab();
        // A zero or negative count becomes one column before the cast to unsigned.
        const auto span = static_cast<std::int64_t>(session_.cappedRepeat(static_cast<std::uint64_t>(std::max<std::int64_t>(repeat, 1))));
        nextColumn_ = (column ? std::max(*column, nextColumn_) : nextColumn_) + span;
        ++cellsInRow_;
    });
    inCell_ = true;
    cellHasNumber_ = false;
}

void IworkTextSink::numericCell(double value) {
    guarded([&] {
        char buffer[64];
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
        writeText(plainDecimal(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer))));
    });
    // Set after the write, so the displayed text that follows is dropped until the cell ends.
    cellHasNumber_ = true;
}

void IworkTextSink::cellEnd() {
    inCell_ = false;
    cellHasNumber_ = false;
    breakPending_ = false;
}

void IworkTextSink::blockEnd() {
    guarded([&] {
        breakPending_ = false;
        session_.out().endLine();
    });
}

void IworkTextSink::finish() {
    if (stopped_) std::rethrow_exception(stopped_);
}

}  // namespace qorv::extract
