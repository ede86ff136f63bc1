#pragma once
// A snapshot of every running process, one process event (category 1, "added") each, read from
// the process table (/proc, or a fixture tree laid out the same way). Nothing survives between
// passes: every cycle reports every live process again. Processes that vanish mid-read are
// skipped or keep the fields already read; hostile names and arguments are carried as bytes
// (the spool makes invalid UTF-8 U+FFFD) and command lines are bounded.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "edr/EdrCollector.h"
#include "platform/apps/ProcTable.h"
#include "proto/EdrEvent.h"

class ProcessCollector final : public EdrCollector {
public:
    struct ProcEntry {
        std::uint32_t pid = 0;
        std::uint32_t ppid = 0;
        std::string name;     // the kernel's command name
        std::string exePath;  // empty when unreadable
        std::string cmdLine;  // arguments joined by one blank; else the path; else the name
        std::string state;    // stateToChar of the kernel's state
        std::string userName; // of the effective uid; empty when unknown
        std::uint64_t vsizeKb = 0;
        std::uint64_t rssKb = 0;
        std::int64_t startMs = 0;
        std::int64_t createdMs = 0;
    };

    explicit ProcessCollector(std::string procRoot = std::string(platform::kProcRoot));

    bool collect(std::vector<Edr::Event>& events, std::string& error) override;

    // "btime" of <procRoot>/stat, in ms since the epoch; false when missing or 0.
    bool readBootTimeMs(std::int64_t& out) const;

    // Fills `entry` from the process's stat, status, cmdline and exe; false when its stat cannot
    // be read (the process is gone). User names are looked up through `userNames`, a cache of
    // one pass.
    bool readProc(pid_t pid, ProcEntry& entry, std::unordered_map<uid_t, std::string>& userNames) const;

    void buildEvent(const ProcEntry& entry, const ProcEntry* parent, std::int64_t nowMs, Edr::Event& event) const;

private:
    std::string procRoot_;
    std::int64_t bootTimeMs_ = 0;
    std::int64_t ticksPerSecond_;
    std::int64_t pageSizeKb_;
};

namespace processinfo {

// The arguments of a cmdline file (NUL-terminated strings) joined by one blank. An argument cut
// off by the size bound (`truncated`) is dropped.
std::string readCmdLine(std::string_view raw, bool truncated);
// Linux process states as the event's letters: R running, S sleeping (also disk and idle
// waits), T stopped or traced, Z zombie; "?" otherwise.
std::string stateToChar(char state);
std::string fileNameFromPath(std::string_view path);
// The account name of a uid through `cache`, a cache of one pass; empty when unknown.
std::string userNameOf(uid_t uid, std::unordered_map<uid_t, std::string>& cache);
// After the last "."; empty without one or when it is the first character.
std::string extFromName(std::string_view name);

}  // namespace processinfo
