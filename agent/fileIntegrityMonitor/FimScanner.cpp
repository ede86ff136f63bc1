/*
 * Finds file changes by comparing a fresh walk of the configured roots with a baseline kept as
 * tab-separated text. `collect` walks and hashes through `walkAll`, loads the old baseline, turns
 * the differences into events and parks the new snapshot in `pending_`. Only `commitState` writes
 * that snapshot to disk, so a caller that has not committed gets the same differences again from
 * the next `collect`. Roots whose walk broke off are tracked separately, so that files not reached
 * are not taken for deleted ones.
 */
#include "fileIntegrityMonitor/FimScanner.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "FileReplace.h"
#include "dlp/DigestContext.h"
#include "log.h"
#include "platform/io/FileDescriptor.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kTag = "EDR";

// An id without an account, or a failed lookup, gives an empty name; the entry still carries the
// numeric id.
std::string userName(uid_t uid) {
    passwd record{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    return found->pw_name ? found->pw_name : "";
}

std::string groupName(gid_t gid) {
    group record{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrgid_r(gid, &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    return found->gr_name ? found->gr_name : "";
}

// True only strictly below the root. With root "/etc", "/etc/passwd" matches, while "/etc" itself
// and "/etcetera" do not; the slash test after the prefix makes that difference. A root that ends
// in a slash, such as "/", already supplies the separator.
bool underRoot(const std::string& path, const std::string& root) {
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return false;
    return root.back() == '/' || path[root.size()] == '/';
}

// The whole field must be a number: "12x" and an empty field both fail, and `out` is then left
// untouched.
template <typename Number>
bool readNumber(const std::string& field, Number& out) {
    Number value{};
    const char* end = field.data() + field.size();
    auto [stop, code] = std::from_chars(field.data(), end, value);
    if (code != std::errc() || stop != end || field.empty()) return false;
    out = value;
    return true;
}

// Reads one line of at most `limit` bytes; a longer line is consumed and reported as too long.
bool readBoundedLine(std::istream& in, std::string& line, bool& tooLong, std::size_t limit) {
    line.clear();
    tooLong = false;
    // Reading straight from the buffer leaves the stream's state flags alone, so callers must go
    // by the return value to find the end.
    std::streambuf* buffer = in.rdbuf();
    bool any = false;
    for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
        any = true;
        if (c == '\n') return true;
        if (line.size() < limit) {
            line.push_back(static_cast<char>(c));
        } else {
            // The rest of a long line is still consumed, so the next call starts at a real line
            // start and not in the middle of a path.
            tooLong = true;
        }
    }
    // A last line without a newline still counts; false means that nothing was left to read.
    return any;
}

// `collect` passes change type 1 for a new file, 2 for a changed one and 3 for one that is gone.
// The payload is always set to `Details` here, which the `std::get` calls in `collect` rely on.
Edr::Event makeEvent(std::int64_t timeMs, std::int32_t changeType) {
    Edr::Event event;
    event.category = 8;
    event.header.time_unix_ms = timeMs;
    Edr::FileIntegrity::Details details;
    details.changeType = changeType;
    details.mode = 1;
    event.payload = std::move(details);
    return event;
}

constexpr std::size_t kPathsInWarning = 5;

std::string somePaths(const std::vector<std::string>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size() && i < kPathsInWarning; ++i) text += (i ? ", " : "") + paths[i];
    if (paths.size() > kPathsInWarning) text += ", ...";
    return text;
}

// The resolved path of a link's target; empty when it cannot be resolved.
std::string resolved(const std::string& path) {
    std::error_code code;
    const fs::path target = fs::canonical(path, code);
    return code ? std::string() : target.string();
}

}  // namespace

namespace fim {

// Hashes a regular file up to the size it had when opened. `sha256` is filled in only when the
// digest completes; a failed open, a file of another type or a read error leaves it as
// constructed.
ContentHash hashAtOpenSize(const std::string& path) {
    ContentHash result;
    // Non-blocking: a pipe put in place of the file fails at once rather than stalling the walk.
    const platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat facts {};
    // The type and size are taken from the open descriptor, so they describe the very file that is
    // read, even if the path is replaced meanwhile.
    if (!fd.valid() || ::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return result;
    struct statfs where {};
    if (::fstatfs(fd.get(), &where) == 0 && (where.f_type == PROC_SUPER_MAGIC || where.f_type == SYSFS_MAGIC)) {
        // Sizes there mean nothing: a "regular empty file" may read for ever.
        result.kernelFile = true;
        return result;
    }
    const qorv::DigestContext context = qorv::startDigest(EVP_sha256());
    if (!context) return result;
    std::vector<unsigned char> buffer(65536);
    auto left = static_cast<std::uint64_t>(facts.st_size);
    // Bounding the loop by the opening size lets a file under constant appending finish. A file of
    // 100,000 bytes takes a read of up to 65,536 bytes and then one of up to 34,464; short reads
    // only add turns.
    while (left > 0) {
        const ssize_t got = ::read(fd.get(), buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return result;
        if (got == 0) break;  // shrank meanwhile: hashed as far as it went
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return result;
        left -= static_cast<std::uint64_t>(got);
    }
    // One more byte is asked for after the counted ones. Getting it proves that the file grew;
    // that byte is not part of the digest.
    unsigned char probe = 0;
    ssize_t more;
    do {
        more = ::read(fd.get(), &probe, 1);
    } while (more < 0 && errno == EINTR);
    result.grew = more > 0;
    result.sha256 = qorv::finishDigest(context.get());
    return result;
}

bool withinRoot(const std::string& path, const std::string& root) { return path == root || underRoot(path, root); }

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type: mode 0100644
// gives "0644" and 0104755 gives "4755".
std::string permsOctal(std::uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

// Nanoseconds are cut to whole microseconds: 123,456,789 becomes 123,456,000. Modification times
// are compared for equality with those in the saved baseline, so changing this rounding would make
// unchanged files look modified.
std::int64_t toNs(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + (time.tv_nsec / 1000) * 1000;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Tab and newline separate fields and lines in the baseline, so a path containing them must not
// show them raw. The backslash is escaped too; otherwise a real backslash followed by "t" would
// read back as a tab.
std::string escapeField(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out;
}

// Reverses `escapeField`. An unknown escape keeps both of its characters, and a lone backslash at
// the end is kept as it is.
std::string unescapeField(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            default: out += '\\'; out += text[i];
        }
    }
    return out;
}

std::string baselineLine(const FimScanner::Entry& entry) {
    std::string line = escapeField(entry.path);
    // This order is the file format: with the path in front there are twelve fields, and
    // `parseBaselineLine` reads them by position. Reordering them, or inserting one anywhere but
    // at the end, would misread baselines already on disk.
    for (const std::string& field :
         {std::to_string(entry.size), std::to_string(entry.mtimeNs), std::to_string(entry.ctimeNs),
          std::to_string(entry.mode), std::to_string(entry.uid), std::to_string(entry.gid), escapeField(entry.owner),
          escapeField(entry.group), entry.sha256, std::string(entry.isDirectory ? "1" : "0"),
          std::string(entry.isSymlink ? "1" : "0")}) {
        line += '\t';
        line += field;
    }
    line += '\n';
    return line;
}

// False only when the path is empty. A shorter or damaged line still gives an entry, with defaults
// from the first field that is missing or unreadable; its path therefore stays known, and the file
// is compared rather than reported as new.
bool parseBaselineLine(const std::string& line, FimScanner::Entry& entry) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Splits at no more than eleven tabs, which leaves the twelfth field for the push after the
    // loop.
    while (fields.size() < 11) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string::npos) break;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));  // the last field runs to the end of the line
    entry = FimScanner::Entry{};
    entry.path = unescapeField(fields[0]);
    if (entry.path.empty()) return false;
    auto field = [&fields](std::size_t index) -> const std::string* {
        return index < fields.size() ? &fields[index] : nullptr;
    };
    // A field that cannot be read leaves it and every later field at its default.
    const std::string* f = nullptr;
    if (!(f = field(1)) || !readNumber(*f, entry.size)) return true;
    if (!(f = field(2)) || !readNumber(*f, entry.mtimeNs)) return true;
    if (!(f = field(3)) || !readNumber(*f, entry.ctimeNs)) return true;
    if (!(f = field(4)) || !readNumber(*f, entry.mode)) return true;
    if (!(f = field(5)) || !readNumber(*f, entry.uid)) return true;
    if (!(f = field(6)) || !readNumber(*f, entry.gid)) return true;
    if (!(f = field(7))) return true;
    entry.owner = unescapeField(*f);
    if (!(f = field(8))) return true;
    entry.group = unescapeField(*f);
    if (!(f = field(9))) return true;
    entry.sha256 = *f;
    if (!(f = field(10))) return true;
    entry.isDirectory = *f == "1";
    if (!(f = field(11))) return true;
    entry.isSymlink = *f == "1";
    return true;
}

}  // namespace fim

FimScanner::FimScanner(Options options) : options_(std::move(options)) {}

// The empty root switches off the check on where links lead, so a link's target is read wherever
// it lies. The notes are dropped.
FimScanner::Entry FimScanner::statFile(const std::string& path) {
    WalkNotes ignored;
    return statFile(path, "", ignored);
}

FimScanner::Entry FimScanner::statFile(const std::string& path, const std::string& realRoot, WalkNotes& notes) {
    Entry entry;
    entry.path = path;
    struct stat own {};
    // When the path cannot be examined, the entry comes back with nothing but its path set.
    if (::lstat(path.c_str(), &own) != 0) return entry;
    entry.isSymlink = S_ISLNK(own.st_mode);
    entry.isDirectory = S_ISDIR(own.st_mode);
    bool readTarget = !entry.isDirectory;
    // A link that leads outside the root, or that cannot be resolved, is noted and its target is
    // not read. Its size, modification time and hash stay at their defaults, while the link's own
    // mode and owner are still recorded.
    if (entry.isSymlink && !realRoot.empty()) {
        const std::string target = resolved(path);
        if (target.empty() || !fim::withinRoot(target, realRoot)) {
            notes.linksOut.push_back(path);
            readTarget = false;
        }
    }
    struct stat target {};
    // `stat` follows links, so size, modification time and hash describe the target. A link to a
    // file inside the root therefore shows a change when that file's content changes.
    if (readTarget && ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        entry.size = static_cast<std::int64_t>(target.st_size);
        entry.mtimeNs = fim::toNs(target.st_mtim);
        const fim::ContentHash hash = fim::hashAtOpenSize(path);
        entry.sha256 = hash.sha256;
        if (hash.kernelFile) notes.kernelFiles.push_back(path);
        if (hash.grew) notes.grewWhileHashed.push_back(path);
    }
    // From here on the values come from `lstat`: for a link they describe the link itself and not
    // its target.
    entry.mode = own.st_mode;
    entry.uid = own.st_uid;
    entry.gid = own.st_gid;
    entry.ctimeNs = static_cast<std::int64_t>(own.st_ctim.tv_sec) * 1'000'000'000 + own.st_ctim.tv_nsec;
    entry.owner = userName(own.st_uid);
    entry.group = groupName(own.st_gid);
    return entry;
}

bool FimScanner::walkOne(const std::string& root, Snapshot& snapshot) const {
    std::error_code code;
    // A root that is not found counts as a finished walk, so `collect` does not spare its baseline
    // entries and reports them as deleted.
    if (!fs::exists(root, code)) {
        LOG_ERROR(LOGGER, "[Tag: {}] FimScanner: monitored path not found: {}", kTag, root);
        return true;
    }
    // Only one of the two options is set. When links are followed, a directory that denies access
    // is an error that ends the walk; otherwise it is skipped.
    fs::directory_options flags = options_.followDirectoryLinks ? fs::directory_options::follow_directory_symlink
                                                                : fs::directory_options::skip_permission_denied;
    fs::recursive_directory_iterator it(root, flags, code);
    if (code) return false;
    // Directories entered so far, by device and inode: a link back up the tree is not entered again.
    std::set<std::pair<dev_t, ino_t>> entered;
    struct stat rootStat {};
    if (::stat(root.c_str(), &rootStat) == 0) entered.emplace(rootStat.st_dev, rootStat.st_ino);
    const std::string realRoot = resolved(root);
    WalkNotes notes;
    for (; it != fs::recursive_directory_iterator(); it.increment(code)) {
        if (code) break;
        const std::string path = it->path().string();
        // The root's direct children have depth 0, and a limit of 0 means no limit. With a limit
        // of 1 the children and their children are listed, and nothing deeper.
        if (options_.maxDepth != 0 && static_cast<std::uint64_t>(it.depth()) >= options_.maxDepth) {
            it.disable_recursion_pending();
        } else if (options_.followDirectoryLinks) {
            struct stat target {};
            // Real directories are entered in the set as well as linked ones, so each is descended
            // into once, whichever path reaches it first. For a link "root/a/up" that points to
            // the root, the insertion fails because the root was put in before the loop, and the
            // cycle ends there.
            if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
                struct stat own {};
                const bool isLink = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
                if (isLink && !fim::withinRoot(resolved(path), realRoot)) {
                    it.disable_recursion_pending();  // statFile notes it
                } else if (!entered.emplace(target.st_dev, target.st_ino).second) {
                    it.disable_recursion_pending();
                }
            }
        }
        Entry entry = statFile(path, realRoot, notes);
        // `isDirectory` comes from `lstat`, so real directories are left out while a link to a
        // directory is kept as an entry. When roots overlap, the first entry for a path stays.
        if (!entry.isDirectory) snapshot.try_emplace(path, std::move(entry));
    }
    if (!notes.linksOut.empty()) {
        LOG_WARN(LOGGER, "[Tag: {}] FimScanner: {} link(s) in {} lead outside it and were not followed: {}", kTag,
                 notes.linksOut.size(), root, somePaths(notes.linksOut));
    }
    if (!notes.kernelFiles.empty()) {
        LOG_WARN(LOGGER, "[Tag: {}] FimScanner: {} file(s) in {} are on a proc or sys file system and were not read: {}",
                 kTag, notes.kernelFiles.size(), root, somePaths(notes.kernelFiles));
    }
    if (!notes.grewWhileHashed.empty()) {
        LOG_WARN(LOGGER, "[Tag: {}] FimScanner: {} file(s) in {} grew while hashed; hashed to their size at open: {}",
                 kTag, notes.grewWhileHashed.size(), root, somePaths(notes.grewWhileHashed));
    }
    // A failed increment also moves the iterator to the end, so the loop finishes as if all were
    // well; only `code` tells a broken walk from a complete one.
    return !code;
}

// Merges all roots into one snapshot. A root that failed still contributes what was read before
// the error, and its name in `cutShortRoots` tells `collect` to be careful about what is absent.
FimScanner::Snapshot FimScanner::walkAll(std::vector<std::string>& cutShortRoots) const {
    Snapshot snapshot;
    for (const std::string& root : options_.paths) {
        if (!walkOne(root, snapshot)) {
            LOG_WARN(LOGGER, "[Tag: {}] FimScanner: walk of {} ended on an error; its files are kept as they were",
                     kTag, root);
            cutShortRoots.push_back(root);
        }
    }
    return snapshot;
}

FimScanner::Snapshot FimScanner::walkAll() const {
    std::vector<std::string> cutShort;
    return walkAll(cutShort);
}

FimScanner::Snapshot FimScanner::loadBaseline() const {
    Snapshot snapshot;
    std::ifstream in(options_.baselineFile, std::ios::binary);
    // A baseline that cannot be opened gives an empty snapshot, which `collect` handles as a first
    // run.
    if (!in) return snapshot;
    std::string line;
    bool tooLong = false;
    while (readBoundedLine(in, line, tooLong, fim::kMaxBaselineLine)) {
        // An overlong line is dropped whole, since a cut path would name a different file.
        if (tooLong) continue;
        Entry entry;
        if (!fim::parseBaselineLine(line, entry)) continue;
        // The key is a copy because the path must also remain inside the entry that is moved in.
        std::string path = entry.path;
        snapshot.try_emplace(std::move(path), std::move(entry));
    }
    return snapshot;
}

// Builds the full content in memory and hands it over in one replacement. Mode 0600 limits the
// file to its owner.
void FimScanner::saveBaseline(const Snapshot& snapshot) const {
    std::string content;
    for (const auto& [path, entry] : snapshot) content += fim::baselineLine(entry);
    std::string error;
    if (!fileReplace::replaceFileContent(options_.baselineFile, content, error, 0600)) {
        LOG_ERROR(LOGGER, "[Tag: {}] FimScanner: cannot write baseline: {}", kTag, options_.baselineFile);
    }
}

void FimScanner::fillAttributes(Edr::FileIntegrity::Attributes& attributes, const Entry& entry) {
    attributes.path = entry.path;
    // The event's size is unsigned, so a negative one, which a baseline line can contain, is sent
    // as 0 instead of wrapping to a huge number.
    attributes.size = entry.size < 0 ? 0 : static_cast<std::uint64_t>(entry.size);
    // Nanoseconds become milliseconds: 1,500,000,000 is sent as 1500.
    attributes.mtime_unix_ms = entry.mtimeNs / 1'000'000;
    attributes.ctime_unix_ms = entry.ctimeNs / 1'000'000;
    attributes.permissions = fim::permsOctal(entry.mode);
    attributes.owner = entry.owner;
    attributes.group = entry.group;
    attributes.inode = 0;
    attributes.sha256 = entry.sha256;
    attributes.is_directory = entry.isDirectory;
    attributes.is_symlink = entry.isSymlink;
}

// Appends to `events` without clearing it and gives every event of one scan the same time stamp.
bool FimScanner::collect(std::vector<Edr::Event>& events, std::string& /*error*/) {
    LOG_INFO(LOGGER, "[Tag: {}] FimScanner: scanning {} configured director(ies)", kTag, options_.paths.size());
    std::vector<std::string> cutShort;
    Snapshot current = walkAll(cutShort);
    const Snapshot baseline = loadBaseline();
    const std::int64_t stamp = fim::nowMs();
    std::size_t produced = 0;
    // Without this case the first run would report every existing file as new.
    if (baseline.empty()) {
        LOG_INFO(LOGGER, "[Tag: {}] FimScanner: no baseline found, treating {} current entries as baseline", kTag,
                 current.size());
    } else {
        for (const auto& [path, entry] : current) {
            auto old = baseline.find(path);
            if (old == baseline.end()) {
                Edr::Event event = makeEvent(stamp, 1);
                fillAttributes(std::get<Edr::FileIntegrity::Details>(event.payload).attributes, entry);
                events.push_back(std::move(event));
                ++produced;
                continue;
            }
            // Change time, owner and group names and the type flags are not compared. After a
            // chmod from 0644 to 0600 the change time moves too, yet `changedFields` holds only
            // "mode".
            const Entry& was = old->second;
            std::vector<std::string> changed;
            if (entry.size != was.size) changed.emplace_back("size");
            if (entry.mtimeNs != was.mtimeNs) changed.emplace_back("mtime");
            if (entry.mode != was.mode) changed.emplace_back("mode");
            if (entry.uid != was.uid) changed.emplace_back("uid");
            if (entry.gid != was.gid) changed.emplace_back("gid");
            if (entry.sha256 != was.sha256) changed.emplace_back("sha256");
            if (changed.empty()) continue;
            Edr::Event event = makeEvent(stamp, 2);
            auto& details = std::get<Edr::FileIntegrity::Details>(event.payload);
            fillAttributes(details.attributes, entry);
            details.previous.emplace();
            fillAttributes(*details.previous, was);
            details.changedFields = std::move(changed);
            events.push_back(std::move(event));
            ++produced;
        }
        // Looks the other way, for paths known before and absent now. Entries under a root that
        // was cut short are copied into `current`; left out, they would vanish from the next
        // baseline and be reported as new by the next complete walk.
        for (const auto& [path, was] : baseline) {
            if (current.count(path) != 0) continue;
            bool spared = false;
            for (const std::string& root : cutShort) spared = spared || underRoot(path, root);
            if (spared) {
                // The walk did not get there: keep the entry rather than report a deletion.
                current.emplace(path, was);
                continue;
            }
            // The file is gone, so the event carries the attributes last saved for it.
            Edr::Event event = makeEvent(stamp, 3);
            fillAttributes(std::get<Edr::FileIntegrity::Details>(event.payload).attributes, was);
            events.push_back(std::move(event));
            ++produced;
        }
    }
    pending_ = std::move(current);
    havePending_ = true;
    LOG_INFO(LOGGER, "[Tag: {}] FimScanner: scan complete, {} change event(s) produced", kTag, produced);
    return true;
}

// Does nothing unless a `collect` has run since the last commit, so a repeated call does not write
// the baseline again.
void FimScanner::commitState() {
    if (!havePending_) return;
    saveBaseline(pending_);
    havePending_ = false;
}
