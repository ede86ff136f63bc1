#include "app/itsm/model/quiz_timer.h"

#include <QTimer>

#include <algorithm>

QuizTimerController::QuizTimerController(Clock clock, Duration limit, Duration remaining, Duration used)
    : clock_(std::move(clock)),
      limit_(std::max(limit, Duration::zero())),
      remaining_(std::clamp(remaining, Duration::zero(), limit_)),
      used_(used) {}

std::int64_t QuizTimerController::secondsLeft() const {
    return std::chrono::ceil<std::chrono::seconds>(remaining_).count();
}

void QuizTimerController::start() {
    if (running() || isExpired()) return;
    lastReading_ = clock_();
    announced_ = secondsLeft();
    timer_ = tickSource().every(kTick, [this] { sample(); });
    notify();
}

void QuizTimerController::sample() {
    if (!lastReading_) return;  // also every tick of a timer already stopped
    const Duration reading = clock_();
    const Duration elapsed = reading - *lastReading_;
    lastReading_ = reading;
    if (elapsed > Duration::zero()) {
        used_ += elapsed;
        remaining_ = std::clamp(remaining_ - elapsed, Duration::zero(), limit_);
    }
    if (isExpired()) {
        lastReading_.reset();
        stopTicking();
    }
    const std::int64_t seconds = secondsLeft();
    if (seconds == announced_ && !isExpired()) return;
    announced_ = seconds;
    notify();
}

void QuizTimerController::pause() {
    if (!running()) return;
    sample();
    if (running()) {  // the sample may have ended it already, and told the listeners
        lastReading_.reset();
        stopTicking();
        notify();
    }
}

void QuizTimerController::dispose() {
    lastReading_.reset();
    stopTicking();
    listeners_.clear();
}

void QuizTimerController::stopTicking() {
    if (!timer_) return;
    // This may run inside the timer's own tick: the timer is dropped on the next turn of the loop,
    // and its ticks until then find no reading and do nothing.
    retired_.push_back(std::move(timer_));
    QTimer::singleShot(0, &context_, [this] { retired_.clear(); });
}

int QuizTimerController::addListener(Listener listener) {
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void QuizTimerController::removeListener(int id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void QuizTimerController::notify() {
    const auto listeners = listeners_;  // a listener may add or remove listeners
    for (const auto& [id, listener] : listeners) listener();
}

jsonRead::Json QuizTimerController::toJson() const {
    jsonRead::Json out = jsonRead::Json::object();
    out["limit_s"] = std::chrono::duration_cast<std::chrono::seconds>(limit_).count();
    out["remaining_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(remaining_).count();
    return out;
}
