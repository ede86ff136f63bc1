#include "app/tests/fakes/manual_tick_source.h"

class ManualTickSource::Handle final : public PeriodicTimer {
public:
    Handle(ManualTickSource& source, int id) : source_(source), id_(id) {}
    ~Handle() override { source_.timers_.erase(id_); }

private:
    ManualTickSource& source_;
    int id_;
};

ManualTickSource::ManualTickSource(Clock::time_point start) : now_(start) { setTickSource(this); }

ManualTickSource::~ManualTickSource() { setTickSource(nullptr); }

std::unique_ptr<PeriodicTimer> ManualTickSource::every(std::chrono::milliseconds interval, std::function<void()> onTick) {
    const int id = nextId_++;
    timers_[id] = Timer{interval, now_ + interval, std::move(onTick)};
    return std::make_unique<Handle>(*this, id);
}

void ManualTickSource::advance(std::chrono::milliseconds by) {
    const Clock::time_point end = now_ + by;
    for (;;) {
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second.due <= end && (next == timers_.end() || it->second.due < next->second.due)) next = it;
        }
        if (next == timers_.end()) break;
        monotonic_ += next->second.due - now_;
        now_ = next->second.due;
        next->second.due += next->second.interval;
        auto onTick = next->second.onTick;  // the tick may drop its own timer
        onTick();
    }
    monotonic_ += end - now_;
    now_ = end;
}
