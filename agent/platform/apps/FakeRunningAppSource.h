#pragma once
// A scripted list of running applications for tests. It records every termination request; an
// application leaves the list on the polite request when scripted to, and always on the forced one.
// One scripted to end by itself is listed once and gone afterwards (it ended between two reads).

#include <mutex>
#include <vector>

#include "platform/apps/RunningAppSource.h"

namespace platform {

class FakeRunningAppSource final : public RunningAppSource {
public:
    void add(RunningApp app, bool quitsOnTerminate = true);
    void addEndingByItself(RunningApp app);

    std::vector<RunningApp> runningApps() override;
    void terminate(pid_t pid) override;
    void forceTerminate(pid_t pid) override;

    std::vector<pid_t> terminateRequests() const;
    std::vector<pid_t> forceRequests() const;

private:
    struct Scripted {
        RunningApp app;
        bool quitsOnTerminate;
        bool endsAfterListing = false;
    };

    mutable std::mutex mutex_;
    std::vector<Scripted> apps_;
    std::vector<pid_t> terminateRequests_;
    std::vector<pid_t> forceRequests_;

    void removeLocked(pid_t pid);
};

}  // namespace platform
