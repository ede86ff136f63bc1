#pragma once
// File-integrity collector: walks the configured trees, compares every file's size, times, mode,
// owner and content hash with the previous scan's snapshot (the baseline file) and reports each
// added, modified or deleted file as a file-integrity event.
//
// `collect` computes the events and keeps the new snapshot; `commitState` writes it as the
// baseline, so a cycle whose events were lost reports them again.
//
// A walk stays inside its root: a link whose target lies outside it is recorded as a link and
// neither read nor entered. Contents are hashed to the size the file had when opened, and files
// on proc and sys file systems are not read; each of these ends the walk with a warning.

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "edr/EdrCollector.h"

class FimScanner final : public EdrCollector {
public:
    struct Options {
        std::vector<std::string> paths;
        std::uint64_t maxDepth = 0;  // 0 unlimited; else directories at this depth or deeper are not entered
        bool followDirectoryLinks = false;
        std::string baselineFile;
    };

    struct Entry {
        std::string path;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;  // whole microseconds
        std::int64_t ctimeNs = 0;
        std::uint32_t mode = 0;
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        std::string owner;
        std::string group;
        std::string sha256;
        bool isDirectory = false;
        bool isSymlink = false;
    };

    using Snapshot = std::unordered_map<std::string, Entry>;

    explicit FimScanner(Options options);

    bool collect(std::vector<Edr::Event>& events, std::string& error) override;
    void commitState() override;

    // What a walk passed over, for its warning.
    struct WalkNotes {
        std::vector<std::string> linksOut;        // links whose target is outside the root
        std::vector<std::string> kernelFiles;     // on a proc or sys file system
        std::vector<std::string> grewWhileHashed;
    };

    static Entry statFile(const std::string& path);
    // The same inside a walk of `realRoot` (the root's resolved path).
    static Entry statFile(const std::string& path, const std::string& realRoot, WalkNotes& notes);
    // False when the walk ended on an error (what it gathered stays in `snapshot`).
    bool walkOne(const std::string& root, Snapshot& snapshot) const;
    Snapshot walkAll() const;
    Snapshot loadBaseline() const;
    void saveBaseline(const Snapshot& snapshot) const;
    static void fillAttributes(Edr::FileIntegrity::Attributes& attributes, const Entry& entry);

private:
    Snapshot walkAll(std::vector<std::string>& cutShortRoots) const;

    Options options_;
    Snapshot pending_;
    bool havePending_ = false;
};

namespace fim {

std::string permsOctal(std::uint32_t mode);
std::int64_t toNs(const struct timespec& time);  // truncated to whole microseconds
std::int64_t nowMs();

// The baseline's escaping of text fields: backslash, TAB, CR and LF.
std::string escapeField(const std::string& text);
std::string unescapeField(const std::string& text);
std::string baselineLine(const FimScanner::Entry& entry);
// False when no path can be read from the line.
bool parseBaselineLine(const std::string& line, FimScanner::Entry& entry);

struct ContentHash {
    std::string sha256;  // lower-case hex; empty when not read
    bool grew = false;   // more was there than the size at open: hashed to that size
    bool kernelFile = false;  // on a proc or sys file system: not read
};
// SHA-256 of a regular file's first st_size bytes, st_size as fstat gave it once opened.
ContentHash hashAtOpenSize(const std::string& path);

// True when `path` is `root` or inside it (both resolved).
bool withinRoot(const std::string& path, const std::string& root);

inline constexpr std::size_t kMaxBaselineLine = 64 * 1024;

}  // namespace fim
