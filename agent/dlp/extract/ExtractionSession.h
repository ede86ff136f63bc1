#pragma once
// The state of reading one file: its limits and what has been spent of them, the warnings so far,
// the nesting level and the exporter every reader writes to.

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dlp/extract/DataSource.h"
#include "dlp/extract/ExtractionLimits.h"
#include "dlp/extract/PlainTextExporter.h"

namespace qorv::extract {

class ExtractionSession {
public:
    using Clock = std::chrono::steady_clock;

    ExtractionSession(const ExtractionLimits& limits, PlainTextExporter& out, Clock::time_point start = Clock::now());

    const ExtractionLimits& limits() const { return limits_; }
    PlainTextExporter& out() { return out_; }

    // A non-fatal problem of one part of the file, in the order found; past the per-file limit
    // one warning says so and the rest are dropped.
    void warn(std::string diagnostic);
    const std::vector<std::string>& warnings() const { return warnings_; }

    // Each throws FileLimitReached when the per-file budget is spent.
    void checkTime() const;
    void countEntry();
    void countInflated(std::uint64_t bytes);

    // A repeat count read from a file, capped; the first cap of a file adds a warning.
    std::uint64_t cappedRepeat(std::uint64_t requested);

    // Nested documents (archive entries) go back through the chain.
    void setNestedParser(std::function<void(const DataSource&)> parser) { nestedParser_ = std::move(parser); }
    void parseNested(const DataSource& entry) const { nestedParser_(entry); }
    std::uint64_t depth() const { return depth_; }

    // Holds one more level of nesting while alive.
    class NestingLevel {
    public:
        explicit NestingLevel(ExtractionSession& session) : session_(session) { ++session_.depth_; }
        ~NestingLevel() { --session_.depth_; }
        NestingLevel(const NestingLevel&) = delete;
        NestingLevel& operator=(const NestingLevel&) = delete;

    private:
        ExtractionSession& session_;
    };

private:
    const ExtractionLimits& limits_;
    PlainTextExporter& out_;
    Clock::time_point deadline_;
    std::vector<std::string> warnings_;
    bool warningsCut_ = false;
    std::set<std::string> warnedOnce_;
    std::uint64_t entries_ = 0;
    std::uint64_t inflated_ = 0;
    std::uint64_t depth_ = 0;
    std::function<void(const DataSource&)> nestedParser_;
};

// Counts the bytes of one inflated entry against the entry, ratio and per-file limits.
class InflateMeter {
public:
    InflateMeter(ExtractionSession& session, std::uint64_t compressedBytes)
        : session_(session), compressedBytes_(compressedBytes) {}

    // Adds newly produced bytes; `compressedBytes` is what has been consumed so far when the
    // caller can tell (archives read as they go), else the value given at construction stands.
    void add(std::uint64_t producedBytes);
    void setCompressed(std::uint64_t compressedBytes) { compressedBytes_ = compressedBytes; }
    std::uint64_t produced() const { return produced_; }

private:
    ExtractionSession& session_;
    std::uint64_t compressedBytes_;
    std::uint64_t produced_ = 0;
    std::uint64_t sinceTimeCheck_ = 0;
};

}  // namespace qorv::extract
