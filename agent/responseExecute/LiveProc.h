#pragma once
// What the KILL command learns about a running process before it signals it.

#include <sys/types.h>

#include <cstdint>
#include <string>

struct LiveProc {
    bool exists = false;
    std::string name;       // the executable's file name
    std::string shortName;  // the kernel's command name (at most 15 bytes)
    std::int64_t startSeconds = 0;  // since the Unix epoch
    std::string path;       // reads the image the process runs, even if its file was replaced
};

LiveProc readLiveProc(pid_t pid);
