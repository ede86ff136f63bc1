/*
 * Turns the process table into one event per readable process. collect() first reads the whole
 * table into a snapshot keyed by pid, then walks the snapshot to build the events, because a child
 * can only be joined to its parent once both have been read. readProc() fills one entry through
 * the platform readers, and buildEvent() turns an entry and its parent, if found, into a category
 * 1 event. The user name cache and the snapshot are locals of collect(), so they end with the
 * pass.
 */
#include "processInfo/ProcessCollector.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <exception>
#include <algorithm>

#include "log.h"

namespace processinfo {

std::string readCmdLine(std::string_view raw, bool truncated) {
    if (truncated) {
        // The last argument has no terminator within the bound: drop it.
        const std::size_t lastEnd = raw.rfind('\0');
        // Keeps everything up to and including the last NUL: "ls\0-l\0/ho" becomes "ls\0-l\0" and
        // is joined as "ls -l". A single argument longer than the bound has no NUL at all and
        // leaves nothing, so readProc() falls back to the path or name.
        raw = lastEnd == std::string_view::npos ? std::string_view{} : raw.substr(0, lastEnd + 1);
    }
    std::string joined;
    bool first = true;
    while (!raw.empty()) {
        const std::size_t end = raw.find('\0');
        const std::string_view argument = raw.substr(0, end);
        if (end == std::string_view::npos && argument.empty()) break;
        // The flag, not an empty result, decides on the blank, so empty arguments keep their
        // place: "a\0\0b\0" gives "a", two blanks and "b".
        if (!first) joined += ' ';
        joined += argument;
        first = false;
        // An unterminated last argument ends the loop here; npos + 1 wraps to 0, so remove_prefix
        // would take nothing off and the loop would never end.
        if (end == std::string_view::npos) break;
        raw.remove_prefix(end + 1);
    }
    return joined;
}

std::string stateToChar(char state) {
    switch (state) {
        case 'R': return "R";
        case 'S':
        case 'D':
        case 'I': return "S";
        case 'T':
        case 't': return "T";
        case 'Z': return "Z";
        default: return "?";
    }
}

std::string fileNameFromPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string extFromName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A dot in first place marks a hidden file, not an extension: ".bashrc" gives nothing, while
    // "libz.so.1" gives "1".
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

std::string userNameOf(uid_t uid, std::unordered_map<uid_t, std::string>& cache) {
    if (const auto found = cache.find(uid); found != cache.end()) return found->second;
    passwd entry{};
    passwd* result = nullptr;
    std::array<char, 4096> buffer{};
    std::string name;
    // getpwuid_r returns 0 with a null result when the uid has no account, so both are checked.
    // pw_name points into the local buffer and must be copied before this function returns.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name) {
        name = result->pw_name;
    }
    // A failed lookup is cached too, as an empty name, so an unknown uid costs one lookup per pass
    // however many processes it owns.
    cache.emplace(uid, name);
    return name;
}

}  // namespace processinfo

namespace {

constexpr const char* kTag = "EDR";

// The most of a command line one event carries (as a log line): any user can give a process
// megabytes of arguments, and every cycle reports every process.
constexpr std::size_t kCmdLineBytes = 64 * 1024;

}  // namespace

ProcessCollector::ProcessCollector(std::string procRoot) : procRoot_(std::move(procRoot)) {
    const long hz = ::sysconf(_SC_CLK_TCK);
    ticksPerSecond_ = hz < 1 ? 100 : hz;
    const long page = ::sysconf(_SC_PAGESIZE);
    pageSizeKb_ = page < 1 ? 4 : page / 1024;
}

bool ProcessCollector::readBootTimeMs(std::int64_t& out) const {
    const std::optional<std::int64_t> seconds = platform::bootTimeSeconds(procRoot_);
    // On failure out keeps the value it had.
    if (!seconds) return false;
    out = *seconds * 1000;
    return true;
}

bool ProcessCollector::readProc(pid_t pid, ProcEntry& entry, std::unordered_map<uid_t, std::string>& userNames) const {
    bool truncated = false;
    const std::optional<std::string> statLine = platform::readProcFile(pid, "stat", 4096, truncated, procRoot_);
    // Stat is read first because it decides whether the process counts at all; if exe, cmdline or
    // status fail later, their fields just stay empty or 0.
    if (!statLine) return false;
    const std::optional<platform::StatFields> stat = platform::parseStatLine(*statLine);
    if (!stat) return false;
    entry.pid = static_cast<std::uint32_t>(pid);
    entry.ppid = static_cast<std::uint32_t>(stat->ppid);
    entry.name = stat->comm;
    entry.state = processinfo::stateToChar(stat->state);
    const timeval started = platform::startTimeOfTicks(stat->startTicks);
    // Widened before multiplying so the product is computed in 64 bits. 12 s and 345678 us give
    // 12345 ms; the rest below a millisecond is dropped.
    entry.startMs = static_cast<std::int64_t>(started.tv_sec) * 1000 + started.tv_usec / 1000;
    entry.createdMs = entry.startMs;

    entry.exePath = platform::executablePathOf(pid, procRoot_).value_or("");
    if (const auto raw = platform::readProcFile(pid, "cmdline", kCmdLineBytes, truncated, procRoot_)) {
        entry.cmdLine = processinfo::readCmdLine(*raw, truncated);
    }
    // Kernel threads have an empty cmdline and no exe, so they end up with their name here.
    if (entry.cmdLine.empty()) entry.cmdLine = entry.exePath.empty() ? entry.name : entry.exePath;

    if (const auto status = platform::readProcFile(pid, "status", 64 * 1024, truncated, procRoot_)) {
        // The Uid line lists real, effective, saved and filesystem uid; index 1 is the effective
        // one.
        if (const auto uid = platform::statusNumber(*status, "Uid", 1)) {
            entry.userName = processinfo::userNameOf(static_cast<uid_t>(*uid), userNames);
        }
        if (const auto vsize = platform::statusNumber(*status, "VmSize", 0)) entry.vsizeKb = *vsize;
        if (const auto rss = platform::statusNumber(*status, "VmRSS", 0)) entry.rssKb = *rss;
    }
    return true;
}

void ProcessCollector::buildEvent(const ProcEntry& entry, const ProcEntry* parent, std::int64_t nowMs,
                                  Edr::Event& event) const {
    const auto appInfoOf = [](const ProcEntry& of) {
        qorv::_FILEINFO info;
        info.fileName = processinfo::fileNameFromPath(of.exePath.empty() ? of.name : of.exePath);
        info.filePath = of.exePath;
        info.fileExt = processinfo::extFromName(info.fileName);
        info.fileSizeInBytes = 0;
        info.lastWriteTime = 0;
        return info;
    };
    // Category and payload must agree: 1 goes with Process::Details, set at the end.
    event.category = 1;
    event.header.time_unix_ms = nowMs;
    Edr::Process::Details details;
    details.eventType = 1;
    details.pid = entry.pid;
    details.cmdLine = entry.cmdLine;
    details.createdTime = entry.createdMs;
    details.userName = entry.userName;
    details.appInfo = appInfoOf(entry);
    if (parent) {
        // The parent's own event carries its command line; a copy in each child's would multiply it.
        details.parentPid = parent->pid;
        details.parentUserName = parent->userName;
        const qorv::_FILEINFO parentInfo = appInfoOf(*parent);
        details.parentAppInfo.fileName = parentInfo.fileName;
        details.parentAppInfo.filePath = parentInfo.filePath;
        details.parentAppInfo.fileExt = parentInfo.fileExt;
    } else {
        details.parentPid = entry.ppid;
    }
    event.payload = std::move(details);
}

bool ProcessCollector::collect(std::vector<Edr::Event>& events, std::string& error) {
    try {
        LOG_INFO(LOGGER, "[Tag: {}] ProcessCollector: enumerating processes via /proc", kTag);
        if (!readBootTimeMs(bootTimeMs_)) {
            LOG_WARN(LOGGER, "[Tag: {}] ProcessCollector: kern.boottime read failed; createdTime will be 0", kTag);
        }
        const std::vector<pid_t> pids = platform::processIds(procRoot_);
        // A running system has at least one process, so an empty list counts as a failed read and
        // not as an empty result.
        if (pids.empty()) {
            error = "process table enumeration failed";
            LOG_ERROR(LOGGER, "[Tag: {}] ProcessCollector: {}", kTag, error);
            return false;
        }
        std::unordered_map<std::uint32_t, ProcEntry> snapshot;
        snapshot.reserve(pids.size());
        std::unordered_map<uid_t, std::string> userNames;
        for (const pid_t pid : pids) {
            ProcEntry entry;
            if (!readProc(pid, entry, userNames)) continue;
            snapshot.emplace(entry.pid, std::move(entry));
        }
        // Taken once after the reads, so all events of a pass share one timestamp.
        const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
        events.reserve(events.size() + snapshot.size());
        for (const auto& [pid, entry] : snapshot) {
            const ProcEntry* parent = nullptr;
            if (entry.ppid != 0) {
                // The pointer stays valid because the snapshot is not changed during this loop. A
                // parent that was not read leaves the pointer null, and the event then carries
                // just the parent's pid.
                if (const auto found = snapshot.find(entry.ppid); found != snapshot.end()) parent = &found->second;
            }
            Edr::Event event;
            buildEvent(entry, parent, nowMs, event);
            events.push_back(std::move(event));
        }
        LOG_INFO(LOGGER, "[Tag: {}] ProcessCollector: collected {} processes", kTag, snapshot.size());
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        LOG_ERROR(LOGGER, "[Tag: {}] ProcessCollector::collect exception: {}", kTag, error);
        return false;
    }
}
