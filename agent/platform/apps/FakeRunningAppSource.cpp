/*
 * Keeps a list of scripted applications and a log of the pids passed to each kind of termination,
 * all under one mutex. A request is logged before the list is searched, so one for an unlisted pid
 * is recorded as well. The getters return copies, which later requests do not change.
 */
#include "platform/apps/FakeRunningAppSource.h"

#include <algorithm>

namespace platform {

void FakeRunningAppSource::add(RunningApp app, bool quitsOnTerminate) {
    const std::lock_guard lock(mutex_);
    apps_.push_back({std::move(app), quitsOnTerminate});
}

void FakeRunningAppSource::addEndingByItself(RunningApp app) {
    const std::lock_guard lock(mutex_);
    apps_.push_back({std::move(app), true, true});
}

std::vector<RunningApp> FakeRunningAppSource::runningApps() {
    const std::lock_guard lock(mutex_);
    std::vector<RunningApp> apps;
    for (const Scripted& scripted : apps_) apps.push_back(scripted.app);
    // Erasing after the copy keeps such an entry in this result and out of the next one.
    std::erase_if(apps_, [](const Scripted& s) { return s.endsAfterListing; });
    return apps;
}

void FakeRunningAppSource::terminate(pid_t pid) {
    const std::lock_guard lock(mutex_);
    terminateRequests_.push_back(pid);
    const auto found = std::find_if(apps_.begin(), apps_.end(), [pid](const Scripted& s) { return s.app.pid == pid; });
    if (found != apps_.end() && found->quitsOnTerminate) apps_.erase(found);
}

void FakeRunningAppSource::forceTerminate(pid_t pid) {
    const std::lock_guard lock(mutex_);
    forceRequests_.push_back(pid);
    removeLocked(pid);
}

std::vector<pid_t> FakeRunningAppSource::terminateRequests() const {
    const std::lock_guard lock(mutex_);
    return terminateRequests_;
}

std::vector<pid_t> FakeRunningAppSource::forceRequests() const {
    const std::lock_guard lock(mutex_);
    return forceRequests_;
}

// The caller must already hold mutex_; it is not recursive, so it must not be locked again here.
void FakeRunningAppSource::removeLocked(pid_t pid) {
    std::erase_if(apps_, [pid](const Scripted& s) { return s.app.pid == pid; });
}

}  // namespace platform
