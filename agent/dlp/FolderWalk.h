#pragma once
// A walk of a folder tree that users control, in bounded resources whatever its shape: iterative,
// one open folder per level of depth, one path buffer, links never followed (a link is neither a
// file to report nor a folder to enter). A folder that cannot be entered (too deep, a path too
// long, no descriptor left, no permission) is skipped and counted; the walk of its siblings and
// of the rest of the tree goes on.

#include <cstdint>
#include <functional>
#include <string>

namespace qorv {

struct FolderWalkLimits {
    // Levels below the root that are entered; each entered level holds one descriptor.
    std::size_t maxDepth = 128;
    // Longest path of an entry that is reported or entered.
    std::size_t maxPathBytes = 4096;
};

enum class WalkSkip { Depth, PathLength, Descriptors, Unreadable };

struct FolderWalkCounts {
    std::uint64_t regularFiles = 0;
    std::uint64_t skippedForDepth = 0;
    std::uint64_t skippedForPathLength = 0;
    std::uint64_t skippedForDescriptors = 0;
    std::uint64_t skippedUnreadable = 0;
    bool stopped = false;  // `keepGoing` said no before the end

    std::uint64_t skipped() const {
        return skippedForDepth + skippedForPathLength + skippedForDescriptors + skippedUnreadable;
    }
};

struct FolderWalkCalls {
    // Asked before each entry; false ends the walk.
    std::function<bool()> keepGoing;
    // Each regular file (never a link, pipe, socket or device) with its full path.
    std::function<void(const std::string& path)> regularFile;
    // Each folder left out, with its path and why.
    std::function<void(const std::string& path, WalkSkip why)> skipped;
};

// Walks `root` (itself a folder, not a link) and everything below it.
FolderWalkCounts walkFolder(const std::string& root, const FolderWalkCalls& calls, const FolderWalkLimits& limits = {});

const char* walkSkipText(WalkSkip why);

}  // namespace qorv
