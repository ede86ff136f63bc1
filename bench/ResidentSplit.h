#pragma once
// Where a running process's resident memory lies, from its /proc status and smaps: the totals
// (anonymous, file-backed) and the mappings that hold the most, grouped by what they map, so a
// benchmark can report the split beside its figure and a later change can be compared with it.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zeph::bench {

struct ResidentSplit {
    double totalMb = 0;  // VmRSS
    double anonMb = 0;   // RssAnon: heap, thread arenas and stacks, queues
    double fileMb = 0;   // RssFile: the program's and its libraries' pages
    // Resident kB by what is mapped: a file's path, "[heap]", "[stack]", or "[anon]" for nameless
    // mappings (thread arenas, stacks and large allocations).
    std::map<std::string, std::uint64_t> residentKbByMapping;
    // Nameless mappings by their size class, so the arenas, stacks and single large blocks show.
    std::map<std::string, std::uint64_t> anonKbBySize;

    // The `count` largest groups, one per line: "<MB> <name>".
    std::string largest(std::size_t count) const {
        std::vector<std::pair<std::uint64_t, std::string>> rows;
        for (const auto& [name, kb] : residentKbByMapping) rows.emplace_back(kb, name);
        for (const auto& [size, kb] : anonKbBySize) rows.emplace_back(kb, "[anon] mappings of " + size);
        std::sort(rows.rbegin(), rows.rend());
        std::ostringstream out;
        out.setf(std::ios::fixed);
        out.precision(2);
        for (std::size_t i = 0; i < rows.size() && i < count; ++i) {
            out << static_cast<double>(rows[i].first) / 1024.0 << " MB  " << rows[i].second << '\n';
        }
        return out.str();
    }
};

namespace resident_detail {

inline std::uint64_t kbAfter(const std::string& line, std::size_t keyLength) {
    try {
        return std::stoull(line.substr(keyLength));
    } catch (...) {
        return 0;
    }
}

inline std::string sizeClass(std::uint64_t kb) {
    if (kb <= 132) return "<= 132 kB";
    if (kb <= 1024) return "132 kB - 1 MB";
    if (kb <= 8200) return "1 - 8 MB (stacks)";
    if (kb <= 65536) return "8 - 64 MB (arenas, large blocks)";
    return "> 64 MB";
}

}  // namespace resident_detail

// Empty totals when the process is gone.
inline ResidentSplit residentSplitOf(pid_t pid) {
    using resident_detail::kbAfter;
    ResidentSplit split;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) split.totalMb = static_cast<double>(kbAfter(line, 6)) / 1024.0;
        if (line.starts_with("RssAnon:")) split.anonMb = static_cast<double>(kbAfter(line, 8)) / 1024.0;
        if (line.starts_with("RssFile:")) split.fileMb = static_cast<double>(kbAfter(line, 8)) / 1024.0;
    }
    std::ifstream smaps(proc + "/smaps");
    std::string name;
    std::uint64_t sizeKb = 0;
    for (std::string line; std::getline(smaps, line);) {
        // A mapping's head: "<from>-<to> <perms> <offset> <dev> <inode> [<name>]"; its fields follow.
        const bool head = !line.empty() && line.find(':') > line.find(' ');
        if (head) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode;
            fields >> range >> perms >> offset >> device >> inode;
            name.clear();  // a nameless mapping has no field left to read
            std::getline(fields >> std::ws, name);
            if (name.empty()) name = "[anon]";
            continue;
        }
        if (line.starts_with("Size:")) sizeKb = kbAfter(line, 5);
        if (line.starts_with("Rss:")) {
            const std::uint64_t kb = kbAfter(line, 4);
            if (kb == 0) continue;
            if (name == "[anon]") {
                split.anonKbBySize[resident_detail::sizeClass(sizeKb)] += kb;
            } else {
                split.residentKbByMapping[name] += kb;
            }
        }
    }
    return split;
}

}  // namespace zeph::bench
