/*
 * Keeps the running totals for one file and enforces its limits. Warnings and repeat counts are
 * cut at their limit, while too much time, too many entries or too much inflated data throws.
 * InflateMeter adds the limits of a single entry and passes its output on to the session's total.
 */
#include "dlp/extract/ExtractionSession.h"

#include <utility>

#include "dlp/extract/LimitReached.h"

namespace qorv::extract {

ExtractionSession::ExtractionSession(const ExtractionLimits& limits, PlainTextExporter& out, Clock::time_point start)
    : limits_(limits), out_(out), deadline_(start + limits.timePerFile) {}

void ExtractionSession::warn(std::string diagnostic) {
    // With a limit of 1,000 the list ends at 1,001 strings, the last one saying that it was cut.
    if (warnings_.size() < limits_.warningsPerFile) {
        warnings_.push_back(std::move(diagnostic));
    } else if (!warningsCut_) {
        warningsCut_ = true;
        warnings_.push_back(LimitReached("warnings per file", limits_.warningsPerFile).what());
    }
}

void ExtractionSession::checkTime() const {
    if (limits_.keepGoing != nullptr && !limits_.keepGoing->load()) throw FileLimitReached("reading stopped", 0);
    if (Clock::now() > deadline_)
        throw FileLimitReached("time per file in ms", static_cast<std::uint64_t>(limits_.timePerFile.count()));
}

void ExtractionSession::countEntry() {
    // Counted before the test: entry 10,000 passes and the next one throws.
    if (++entries_ > limits_.entriesPerFile) throw FileLimitReached("archive entries per file", limits_.entriesPerFile);
}

void ExtractionSession::countInflated(std::uint64_t bytes) {
    inflated_ += bytes;
    if (inflated_ > limits_.inflatedBytesPerFile)
        throw FileLimitReached("inflated bytes per file", limits_.inflatedBytesPerFile);
}

std::uint64_t ExtractionSession::cappedRepeat(std::uint64_t requested) {
    if (requested <= limits_.repeatCount) return requested;
    const LimitReached note("repeat count", limits_.repeatCount);
    // The set lets this warning through once, however many repeats are capped.
    if (warnedOnce_.insert(note.what()).second) warn(note.what());
    return limits_.repeatCount;
}

void InflateMeter::add(std::uint64_t producedBytes) {
    produced_ += producedBytes;
    // The file's total is charged first, so its limit wins when one call passes both.
    session_.countInflated(producedBytes);
    const ExtractionLimits& limits = session_.limits();
    if (produced_ > limits.entryBytes) throw EntryLimitReached("one inflated entry", limits.entryBytes);
    // For 20,000 compressed bytes and a ratio of 100, this throws from 2,000,100 bytes on. Output
    // up to the grace size passes at any ratio.
    if (produced_ > limits.inflateRatioGraceBytes && produced_ / limits.inflateRatio > compressedBytes_)
        throw EntryLimitReached("inflate ratio", limits.inflateRatio);
    sinceTimeCheck_ += producedBytes;
    if (sinceTimeCheck_ >= ExtractionLimits::kMiB) {
        sinceTimeCheck_ = 0;
        session_.checkTime();
    }
}

}  // namespace qorv::extract
