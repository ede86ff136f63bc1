/*
 * Turns the files, links and folders of /proc into typed values. Start times pass through a chain:
 * processStartTicks reads the stat line, parseStartTicks picks the field, and startTimeOfTicks
 * adds the boot time. A process can end between any two steps, so the per-process readers report
 * what they cannot open as an empty optional or list, and callers must expect a listed pid to be
 * gone.
 */
#include "platform/apps/ProcTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <memory>

namespace platform {

namespace {

std::string procPath(std::string_view procRoot, pid_t pid, std::string_view name) {
    std::string path(procRoot);
    path += '/';
    path += std::to_string(pid);
    path += '/';
    path += name;
    return path;
}

}  // namespace

std::vector<pid_t> processIds(std::string_view procRoot) {
    std::vector<pid_t> ids;
    // The deleter closes the folder on every way out of the function.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(std::string(procRoot).c_str()), ::closedir);
    if (!dir) return ids;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a number, which drops entries such as "self". from_chars also
        // accepts a minus sign, so the sign is checked separately.
        if (error == std::errc() && end == name.data() + name.size() && pid > 0) ids.push_back(pid);
    }
    // readdir promises no order, and callers rely on ascending ids.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<std::string> executablePathOf(pid_t pid, std::string_view procRoot) {
    std::array<char, 4096> buffer{};
    const std::string link = procPath(procRoot, pid, "exe");
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::nullopt;
    // readlink writes no terminator, so the string is built from the returned length.
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    // "/opt/tool (deleted)" has 19 characters and loses the 10 of the mark, leaving "/opt/tool". A
    // path that is nothing but the mark is kept, so the result is never empty.
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

std::vector<pid_t> processesRunning(const std::string& executable, std::string_view procRoot) {
    std::vector<pid_t> running;
    if (executable.empty()) return running;
    for (const pid_t pid : processIds(procRoot)) {
        // An unreadable path is an empty optional, which compares unequal to any string, so that
        // process is left out.
        if (executablePathOf(pid, procRoot) == executable) running.push_back(pid);
    }
    return running;
}

std::optional<std::string> readProcTable(const std::string& path, std::size_t maxBytes) {
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile, and O_NONBLOCK keeps the
    // open from waiting should the path be a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // The chunk is left uninitialised: only the pages the kernel fills get touched, and the text
    // keeps what was read, not the chunk's size.
    constexpr std::size_t kChunk = 4u << 20;
    const auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
    std::string content;
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.get(), kChunk);
        // An interrupted read delivered nothing, so it is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        // A table of exactly maxBytes is accepted. One byte more gives up the whole result, as
        // does a read error, so a caller never takes part of a table for all of it.
        if (content.size() + static_cast<std::size_t>(got) > maxBytes) {
            ok = false;
            break;
        }
        content.append(chunk.get(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return content;
}

std::vector<std::uint64_t> socketInodesOf(pid_t pid, std::string_view procRoot) {
    std::vector<std::uint64_t> inodes;
    const std::string folder = procPath(procRoot, pid, "fd");
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return inodes;
    std::vector<std::pair<int, std::uint64_t>> numbered;
    std::array<char, 256> target{};
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        int descriptor = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
        // Skips "." and "..", which are not descriptors.
        if (error != std::errc() || end != name.data() + name.size()) continue;
        // Relative to the open folder: no path walk per descriptor.
        const ssize_t length = ::readlinkat(::dirfd(dir.get()), entry->d_name, target.data(), target.size() - 1);
        if (length <= 0) continue;
        std::string_view link(target.data(), static_cast<std::size_t>(length));
        constexpr std::string_view kPrefix = "socket:[";
        // Other descriptors link to things like a file path or "pipe:[77]" and are passed over.
        if (!link.starts_with(kPrefix) || !link.ends_with(']')) continue;
        // For "socket:[12345]" the length is 14 - 8 - 1 = 5, which leaves "12345".
        link = link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1);
        std::uint64_t inode = 0;
        const auto [inodeEnd, inodeError] = std::from_chars(link.data(), link.data() + link.size(), inode);
        if (inodeError == std::errc() && inodeEnd == link.data() + link.size()) numbered.emplace_back(descriptor, inode);
    }
    // Pairs sort by descriptor first, and as numbers, so descriptor 9 comes before 10.
    std::sort(numbered.begin(), numbered.end());
    inodes.reserve(numbered.size());
    for (const auto& [descriptor, inode] : numbered) inodes.push_back(inode);
    return inodes;
}

std::optional<std::uint64_t> statusNumber(std::string_view status, std::string_view key, std::size_t index) {
    // One search for the key at a line start, no copies: a pass reads this file for every process.
    std::size_t at = 0;
    for (;;) {
        at = status.find(key, at);
        if (at == std::string_view::npos) return std::nullopt;
        // Both ends of the match are checked: "Pid" must not match inside "PPid:", nor "Shd" at
        // the start of "ShdPnd:".
        const bool lineStart = at == 0 || status[at - 1] == '\n';
        const bool colon = at + key.size() < status.size() && status[at + key.size()] == ':';
        if (lineStart && colon) break;
        // The search moves on by the key's length, so the key must not be empty.
        at += key.size();
    }
    std::string_view line = status.substr(at + key.size() + 1);
    // Cutting at the line end makes an index that is too large give nothing instead of a number
    // from the next line.
    line = line.substr(0, line.find('\n'));
    std::uint64_t value = 0;
    // index counts from 0, and each pass overwrites value. For "Uid:\t1000\t1001" and index 1, the
    // first pass reads 1000 and the second 1001.
    for (std::size_t i = 0; i <= index; ++i) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::nullopt;
        line.remove_prefix(start);
        // Parsing stops at the first non-digit, so a unit after the number, as in "1234 kB", does
        // no harm.
        const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (error != std::errc()) return std::nullopt;
        line.remove_prefix(static_cast<std::size_t>(next - line.data()));
    }
    return value;
}

std::optional<std::string> commandNameOf(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // getline drops the newline that ends the file, so the result can be compared with a plain
    // name.
    if (!comm || !std::getline(comm, name)) return std::nullopt;
    return name;
}

std::optional<std::string> readProcFile(pid_t pid, std::string_view name, std::size_t maxBytes, bool& truncated,
                                        std::string_view procRoot) {
    // Set before anything can fail, so the caller's flag is defined even when nothing is returned.
    truncated = false;
    const int fd = ::open(procPath(procRoot, pid, name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string content;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // content never grows past maxBytes, so this cannot wrap. With maxBytes 5000, a first read
        // of 4096 leaves room for 904; a second read of 2000 adds 904 bytes and sets truncated. A
        // file of exactly 5000 bytes is not marked, because the next read returns 0.
        const std::size_t room = maxBytes - content.size();
        if (static_cast<std::size_t>(got) > room) {
            content.append(chunk.data(), room);
            truncated = true;
            break;
        }
        content.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

std::optional<StatFields> parseStatLine(std::string_view statLine) {
    const std::size_t open = statLine.find('(');
    // Pairing the first '(' with the last ')' keeps a name that holds parentheses whole: "7 (a)
    // (b) S 1" gives "a) (b".
    const std::size_t close = statLine.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatFields fields;
    fields.comm = std::string(statLine.substr(open + 1, close - open - 1));
    std::string_view rest = statLine.substr(close + 1);
    // With only blanks left the search returns npos; min turns that into the full length, since
    // remove_prefix must not go past the end.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    if (rest.empty()) return std::nullopt;
    fields.state = rest.front();
    rest.remove_prefix(1);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), fields.ppid);
    if (error != std::errc()) return std::nullopt;
    // Takes the whole line again, because the field count there starts from the last ')'. A line
    // without a start time gives no fields at all, not a partly filled struct.
    const std::optional<std::uint64_t> ticks = parseStartTicks(statLine);
    if (!ticks) return std::nullopt;
    fields.startTicks = *ticks;
    return fields;
}

std::optional<std::uint64_t> parseStartTicks(std::string_view statLine) {
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so count fields from the
    // last ')'. The start time is field 22, the 20th after it.
    const std::size_t commEnd = statLine.rfind(')');
    if (commEnd == std::string_view::npos) return std::nullopt;
    std::string_view rest = statLine.substr(commEnd + 1);
    // Field 3, the state, is the first one after the name. Each pass skips blanks and then drops
    // one field, until field 22 is at the front.
    for (int field = 3; field <= 22; ++field) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (field == 22) {
            std::uint64_t value = 0;
            const auto [stop, error] = std::from_chars(rest.data(), rest.data() + end, value);
            // The field must be a number to its last character, so "123x" is refused.
            if (error != std::errc() || stop != rest.data() + end) return std::nullopt;
            return value;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> processStartTicks(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    // Read without a stream: the read of a process that ends between the open and the read fails
    // (ESRCH), which a stream buffer reports by throwing.
    bool truncated = false;
    const std::optional<std::string> line = readProcFile(pid, "stat", 16 * 1024, truncated);
    if (!line) return std::nullopt;
    return parseStartTicks(*line);
}

std::optional<std::int64_t> bootTimeSeconds(std::string_view procRoot) {
    std::ifstream stat(std::string(procRoot) + "/stat");
    for (std::string line; std::getline(stat, line);) {
        constexpr std::string_view kKey = "btime ";
        if (!line.starts_with(kKey)) continue;
        std::int64_t seconds = 0;
        const auto [end, error] = std::from_chars(line.data() + kKey.size(), line.data() + line.size(), seconds);
        // A zero or unreadable value does not end the search; if no later line is better, the
        // result is empty.
        if (error == std::errc() && seconds > 0) return seconds;
    }
    return std::nullopt;
}

timeval startTimeOfTicks(std::uint64_t ticks) {
    // Both statics are set on the first call and kept for the life of the process. Without a boot
    // time the base is 0, so times then count from boot.
    static const std::int64_t bootTime = bootTimeSeconds().value_or(0);
    static const std::uint64_t ticksPerSecond = [] {
        const long hz = ::sysconf(_SC_CLK_TCK);
        // The fallback also keeps the divisor below from being 0.
        return hz > 0 ? static_cast<std::uint64_t>(hz) : 100u;
    }();
    timeval started{};
    started.tv_sec = static_cast<time_t>(bootTime + static_cast<std::int64_t>(ticks / ticksPerSecond));
    // Multiplying before dividing keeps the fraction: at 100 ticks per second, 12345 ticks are 123
    // s, and the remaining 45 become 450000 µs. Dividing first would give 0.
    started.tv_usec = static_cast<suseconds_t>((ticks % ticksPerSecond) * 1'000'000 / ticksPerSecond);
    return started;
}

std::optional<timeval> processStartTime(pid_t pid) {
    const std::optional<std::uint64_t> ticks = processStartTicks(pid);
    if (!ticks) return std::nullopt;
    return startTimeOfTicks(*ticks);
}

}  // namespace platform
