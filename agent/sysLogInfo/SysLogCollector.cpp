/*
 * Tails a set of log files and turns their new lines into events. collect runs tailOne on each
 * source, which reads from the stored offset through a ChunkReader, appends one event per line and
 * moves the offset in memory. commitState then writes the offsets to the state file, and the
 * constructor loads them again through loadState. The caller must therefore commit only after the
 * collected events are stored: offsets saved earlier would skip lines that were lost. cutLines_ is
 * shared by the sources of a pass and reset at its start.
 */
#include "sysLogInfo/SysLogCollector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "FileReplace.h"
#include "coreUtility/JsonFile.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/io/FileDescriptor.h"

namespace {

constexpr const char* kTag = "EDR";
constexpr std::size_t kMaxStateLine = 64 * 1024;
constexpr std::size_t kMaxStateBytes = 16u << 20;
constexpr std::size_t kChunkBytes = 64 * 1024;

// An empty path counts as no file, so a collector without a state path is treated by tailOne like
// one on its first run.
bool fileExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Reads [position, limit) of a file in chunks.
class ChunkReader {
public:
    // The descriptor stays the caller's to close. `limit` can only shrink afterwards.
    ChunkReader(int fd, std::uint64_t position, std::uint64_t limit) : fd_(fd), position_(position), limit_(limit) {}

    std::uint64_t position() const { return position_; }
    // May read from the file, since the end is known only by trying to fill the buffer.
    bool atEnd() { return !fill(); }

    // Appends bytes up to the next newline (consumed, not appended) to `line`, keeping at most
    // `maxBytes` of them and reading no further than `stopAt`; true when a newline ended the line.
    bool readLine(std::string& line, std::size_t maxBytes, bool& cut, std::uint64_t stopAt) {
        while (position_ < stopAt && fill()) {
            const char* begin = buffer_.data() + cursor_;
            // Bounded by the buffered bytes and by stopAt, so a newline at or past stopAt is not
            // seen. The loop condition keeps the subtraction from wrapping.
            const std::size_t available =
                static_cast<std::size_t>(std::min<std::uint64_t>(length_ - cursor_, stopAt - position_));
            const void* newline = std::memchr(begin, '\n', available);
            const std::size_t take = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - begin) : available;
            // Once the line is full, room is 0 and further bytes are consumed but dropped. With a
            // limit of 65536, a line of 70000 bytes keeps the first 65536, skips 4464 and sets
            // `cut`; a line of exactly 65536 is kept whole and not marked.
            const std::size_t room = maxBytes - std::min(maxBytes, line.size());
            if (take > room) cut = true;
            line.append(begin, std::min(take, room));
            cursor_ += take;
            position_ += take;
            if (newline) {
                ++cursor_;
                ++position_;
                return true;
            }
        }
        return false;
    }

private:
    // Reads only when every buffered byte has been handed out. True means at least one byte is
    // ready at cursor_.
    bool fill() {
        if (cursor_ < length_) return true;
        if (position_ >= limit_) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, limit_ - position_));
        ssize_t got = 0;
        do {
            got = ::pread(fd_, buffer_.data(), want, static_cast<off_t>(position_));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            // The file shrank or the read failed. Lowering the limit makes this position the end
            // for good, so later calls do not try again.
            limit_ = position_;
            return false;
        }
        cursor_ = 0;
        length_ = static_cast<std::size_t>(got);
        return true;
    }

    int fd_;
    // File offset of buffer_[cursor_], the next byte to hand out. Both must move together, or the
    // next pread would repeat or skip bytes.
    std::uint64_t position_;
    std::uint64_t limit_;
    std::vector<char> buffer_ = std::vector<char>(kChunkBytes);
    std::size_t cursor_ = 0;
    std::size_t length_ = 0;
};

}  // namespace

std::string SysLogCollector::defaultStatePath() { return zeph::paths::resolve(kStatePath); }

std::vector<SysLogCollector::LogSource> SysLogCollector::defaultSources() {
    std::vector<LogSource> sources;
    for (const std::string_view path : {"/var/log/install.log", "/var/log/system.log", "/var/log/wifi.log",
                                        "/var/log/appfirewall.log", "/Library/Logs/DiagnosticReports/.log"}) {
        sources.push_back({zeph::paths::resolve(path), "syslog", 0});
    }
    return sources;
}

SysLogCollector::SysLogCollector() : SysLogCollector(Options{}) {}

SysLogCollector::SysLogCollector(Options options) : options_(std::move(options)) {
    // Must come before loadState, which only fills in offsets of sources already listed.
    if (options_.sources.empty()) options_.sources = defaultSources();
    loadState();
}

// Entries for paths that are not configured are ignored and vanish at the next save. If the file
// cannot be read, the sources keep the offsets they were given.
void SysLogCollector::loadState() {
    if (options_.statePath.empty()) return;
    std::string text;
    std::string error;
    if (!coreUtility::readRegularFile(options_.statePath, kMaxStateBytes, text, error)) return;
    std::unordered_map<std::string, std::uint64_t> offsets;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.size() > kMaxStateLine) continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::string_view number = line.substr(tab + 1);
        std::uint64_t offset = 0;
        const auto [stop, failure] = std::from_chars(number.data(), number.data() + number.size(), offset);
        // The whole rest of the line must be a number: "120" is taken, while "12a", "-5", an empty
        // field or a value beyond 64 bits drops the entry.
        if (failure != std::errc() || stop != number.data() + number.size()) continue;
        // If a path appears twice, emplace keeps the first entry.
        offsets.emplace(std::string(line.substr(0, tab)), offset);
    }
    for (LogSource& source : options_.sources) {
        if (const auto found = offsets.find(source.path); found != offsets.end()) source.offset = found->second;
    }
}

bool SysLogCollector::saveState() const {
    if (options_.statePath.empty()) return true;
    std::string content;
    // Sources without new lines are written too, because the file is replaced as a whole and a
    // missing entry would lose that offset.
    for (const LogSource& source : options_.sources) {
        content += source.path;
        content += '\t';
        content += std::to_string(source.offset);
        content += '\n';
    }
    std::string error;
    if (!fileReplace::replaceFileContent(options_.statePath, content, error)) {
        LOG_ERROR(LOGGER, "[Tag: {}] SysLogCollector: cannot write state file {}: {}", kTag, options_.statePath, error);
        return false;
    }
    return true;
}

bool SysLogCollector::tailOne(LogSource& source, std::int64_t nowMs, std::vector<Edr::Event>& events) {
    struct stat info {};
    // A log that is absent or not a regular file is no error; its offset stays and the next pass
    // looks again.
    if (::stat(source.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // A file shorter than the offset was truncated or replaced: offset 5000 against a size of 1200
    // starts over at 0.
    if (source.offset > size) {
        LOG_INFO(LOGGER, "[Tag: {}] SysLogCollector: rotation detected on {} (offset={}, size={})", kTag, source.path,
                 source.offset, size);
        source.offset = 0;
    }
    // First run: without a state file the existing content is skipped, so a log of 900 bytes gets
    // offset 900 and yields no events. Once a state file exists, offset 0 means reading from the
    // beginning, as after a rotation or for a log that appeared later.
    if (source.offset == 0 && size != 0 && !fileExists(options_.statePath)) {
        source.offset = size;
        return true;
    }
    // O_NONBLOCK keeps the open from hanging if the path has become a pipe since the stat.
    platform::FileDescriptor fd(::open(source.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        LOG_WARN(LOGGER, "[Tag: {}] SysLogCollector: cannot open {}", kTag, source.path);
        return true;
    }
    // Ends at the size seen by stat; bytes appended meanwhile wait for the next pass.
    ChunkReader reader(fd.get(), source.offset, size);
    // No line starts past the pass's budget, and none is read more than a longest line beyond it:
    // one without a newline by then is cut there and its rest comes first in the next pass.
    const std::uint64_t passEnd = source.offset + options_.maxBytesPerPass;
    // With the default limits and offset 0, passEnd is 8388608 and hardStop 8454144.
    const std::uint64_t hardStop = passEnd + options_.maxLineBytes;
    std::uint64_t count = 0;
    // The budget is checked only between lines, so a line begun just before passEnd is still read.
    // atEnd comes last because it may touch the disk.
    while (count < options_.maxLines && reader.position() < passEnd && !reader.atEnd()) {
        const std::uint64_t start = reader.position();
        std::string line;
        bool cut = false;
        // readLine returns false both at the end of the file and at hardStop. Only a stop at
        // hardStop with more bytes behind it means that the line was cut.
        if (!reader.readLine(line, options_.maxLineBytes, cut, hardStop) && reader.position() == hardStop &&
            !reader.atEnd()) {
            cut = true;
        }
        // The last kept byte of a cut line is not the line's end, so a carriage return there is
        // content and stays.
        if (cut) {
            ++cutLines_;
        } else if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        Edr::Event event;
        event.category = 7;
        // The time of the pass, not one parsed from the line; all lines of a pass share it.
        event.header.time_unix_ms = nowMs;
        Edr::LogCollector::Details details;
        details.source = 1;
        details.location = source.path;
        details.message = std::move(line);
        // The offset is where the line starts in the file, taken before it was read.
        details.extra = nlohmann::json{{"format", source.format}, {"offset", start}};
        event.payload = std::move(details);
        events.push_back(std::move(event));
        ++count;
    }
    const std::uint64_t reached = reader.position();
    // Moved in memory only; commitState makes it last.
    source.offset = reached;
    if (count > 0) LOG_INFO(LOGGER, "[Tag: {}] SysLogCollector: {} new lines from {}", kTag, count, source.path);
    return true;
}

// A source that is missing or cannot be opened does not fail the pass; false comes only from an
// exception, with its text in `error`.
bool SysLogCollector::collect(std::vector<Edr::Event>& events, std::string& error) {
    try {
        LOG_INFO(LOGGER, "[Tag: {}] SysLogCollector: tailing {} configured log source(s)", kTag, options_.sources.size());
        const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
        // The caller's vector may already hold events, so the total logged below is a difference.
        const std::size_t before = events.size();
        cutLines_ = 0;
        for (LogSource& source : options_.sources) tailOne(source, nowMs, events);
        if (cutLines_ > 0) {
            LOG_WARN(LOGGER, "[Tag: {}] SysLogCollector: {} line(s) over {} bytes cut this pass", kTag, cutLines_,
                     options_.maxLineBytes);
        }
        LOG_INFO(LOGGER, "[Tag: {}] SysLogCollector: collected {} new log line(s) across all sources", kTag,
                 events.size() - before);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        LOG_ERROR(LOGGER, "[Tag: {}] SysLogCollector::collect exception: {}", kTag, error);
        return false;
    }
}

// A failed write is only logged. The offsets remain in memory, and the next commit writes all of
// them again.
void SysLogCollector::commitState() {
    try {
        saveState();
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "[Tag: {}] SysLogCollector: cannot write state file: {}", kTag, e.what());
    }
}
