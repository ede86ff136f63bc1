#pragma once
// Follows a fixed set of text log files as `tail` does: every new line becomes one log event
// (category 7). The byte offset reached in each file is kept in a state file ("<path>\t<offset>"
// lines), written whole in `commitState` once the pass's events are spooled, so lines of a lost
// pass are read again.
//
// Reading is bounded: a line is cut at 64 KiB (the rest of it skipped), a source gives at most
// 5000 lines and 8 MiB per pass (a line begun within it may run 64 KiB past); the rest comes in
// later passes, a line without a newline by then too.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edr/EdrCollector.h"
#include "proto/EdrEvent.h"

class SysLogCollector final : public EdrCollector {
public:
    // The state file as it stands on the Mac; resolved under the daemon's root.
    static constexpr std::string_view kStatePath = "/Library/Application Support/zeph/syslog_state.tsv";

    struct LogSource {
        std::string path;
        std::string format;
        std::uint64_t offset = 0;
    };

    struct Options {
        std::vector<LogSource> sources;  // empty: defaultSources()
        std::string statePath = defaultStatePath();
        std::uint64_t maxLines = 5000;
        std::size_t maxLineBytes = 64 * 1024;
        std::uint64_t maxBytesPerPass = 8u << 20;
    };

    static std::string defaultStatePath();
    // The system's log files, under the daemon's root.
    static std::vector<LogSource> defaultSources();

    SysLogCollector();
    explicit SysLogCollector(Options options);

    bool collect(std::vector<Edr::Event>& events, std::string& error) override;
    void commitState() override;

    // Reads the new lines of one source and advances its offset.
    bool tailOne(LogSource& source, std::int64_t nowMs, std::vector<Edr::Event>& events);
    void loadState();
    bool saveState() const;

    const std::vector<LogSource>& sources() const { return options_.sources; }

private:
    Options options_;
    std::size_t cutLines_ = 0;
};
