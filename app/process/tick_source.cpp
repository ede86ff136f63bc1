/*
 * Supplies the process's time from the standard clocks and Qt timers, through a pointer that can
 * put another source in their place.
 */
#include "app/process/tick_source.h"

#include <QTimer>

#include <atomic>

namespace {

class QtTimer final : public PeriodicTimer {
public:
    QtTimer(std::chrono::milliseconds interval, std::function<void()> onTick) {
        timer_.setTimerType(Qt::CoarseTimer);
        // The timer is also the context object, so ticks run on its thread and the connection ends
        // with it.
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(onTick));
        timer_.start(interval);
    }

private:
    QTimer timer_;
};

class SystemTickSource final : public TickSource {
public:
    Clock::time_point now() const override { return Clock::now(); }
    Monotonic::time_point monotonic() const override { return Monotonic::now(); }
    std::unique_ptr<PeriodicTimer> every(std::chrono::milliseconds interval, std::function<void()> onTick) override {
        return std::make_unique<QtTimer>(interval, std::move(onTick));
    }
};

std::atomic<TickSource*> installed{nullptr};

}  // namespace

TickSource& tickSource() {
    static SystemTickSource system;
    // Looked up on each call, so installing a source affects later calls only.
    TickSource* source = installed.load();
    return source != nullptr ? *source : system;
}

void setTickSource(TickSource* source) { installed.store(source); }
