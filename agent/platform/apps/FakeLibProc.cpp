/*
 * Answers the process-listing calls from an in-memory table keyed by pid, so a test decides both
 * what is listed and which step fails. The setters and the calls take the same mutex, so one
 * thread may change the table while another reads it. The map is ordered, so ids come out
 * ascending.
 */
#include "platform/apps/FakeLibProc.h"

#include <cerrno>
#include <cstring>

namespace platform {

void FakeLibProc::addProcess(pid_t pid, std::optional<std::string> executablePath, timeval started) {
    std::lock_guard lock(mutex_);
    processes_.insert_or_assign(pid, Process{std::move(executablePath), started});
}

void FakeLibProc::failSizing(int error) {
    std::lock_guard lock(mutex_);
    sizingError_ = error;
}

void FakeLibProc::failFetch(int error) {
    std::lock_guard lock(mutex_);
    fetchError_ = error;
}

int FakeLibProc::proc_listallpids(void* buffer, int bufferSize) {
    std::lock_guard lock(mutex_);
    // A null buffer marks the sizing call, so either step can be made to fail while the other
    // still works.
    const std::optional<int>& failure = buffer == nullptr ? sizingError_ : fetchError_;
    if (failure) {
        errno = *failure;
        return -1;
    }
    if (buffer == nullptr) return static_cast<int>(processes_.size());
    // A negative size would convert to a huge unsigned one, so it counts as no room. A trailing
    // part of an id is dropped: 10 bytes with a 4-byte pid_t hold 2 ids.
    const std::size_t room = bufferSize > 0 ? static_cast<std::size_t>(bufferSize) / sizeof(pid_t) : 0;
    auto* ids = static_cast<pid_t*>(buffer);
    std::size_t filled = 0;
    for (const auto& entry : processes_) {
        if (filled == room) break;
        ids[filled++] = entry.first;
    }
    return static_cast<int>(filled);
}

int FakeLibProc::proc_pidpath(int pid, void* buffer, std::uint32_t bufferSize) {
    std::lock_guard lock(mutex_);
    const auto found = processes_.find(pid);
    if (found == processes_.end() || !found->second.executablePath) {
        errno = ESRCH;
        return 0;
    }
    const std::string& path = *found->second.executablePath;
    // The terminator needs a byte too, so a 7-character path needs a bufferSize of at least 8.
    if (buffer == nullptr || path.size() >= bufferSize) {
        errno = ENOMEM;
        return 0;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<int>(path.size());
}

std::optional<timeval> FakeLibProc::proc_starttime(int pid) {
    std::lock_guard lock(mutex_);
    const auto found = processes_.find(pid);
    if (found == processes_.end()) return std::nullopt;
    return found->second.started;
}

}  // namespace platform
