#pragma once
// The countdown of one quiz attempt. While running it samples a clock that never goes back (the
// engine's quiz clock, which counts sleeps) on a 250 ms tick of the tick source and takes the time
// that passed off the time left, so a paused attempt keeps its time and a sleep counts in one
// step. Listeners hear of a start, a pause, every change of the whole seconds shown and the end.
// Lives on the app's event loop.

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/itsm/model/json_read.h"
#include "app/process/tick_source.h"

class QuizTimerController {
public:
    using Duration = std::chrono::microseconds;
    using Clock = std::function<Duration()>;
    using Listener = std::function<void()>;

    static constexpr std::chrono::milliseconds kTick{250};

    // `remaining` is held within 0 and `limit`.
    QuizTimerController(Clock clock, Duration limit, Duration remaining, Duration used);
    QuizTimerController(const QuizTimerController&) = delete;
    QuizTimerController& operator=(const QuizTimerController&) = delete;

    void start();
    void pause();
    // Stops the tick and forgets the listeners.
    void dispose();

    int addListener(Listener listener);
    void removeListener(int id);

    Duration limit() const { return limit_; }
    Duration remaining() const { return remaining_; }
    Duration used() const { return used_; }
    bool running() const { return lastReading_.has_value(); }
    // The time left in whole seconds, a part of a second counting as one.
    std::int64_t secondsLeft() const;
    bool isExpired() const { return remaining_ == Duration::zero(); }
    bool underAMinute() const { return secondsLeft() < 60; }

    // {"limit_s": whole seconds of the limit, "remaining_ms": whole milliseconds left}
    jsonRead::Json toJson() const;

    // Expires when this controller is destroyed: a view that follows a controller the engine
    // owns checks it before every use.
    std::weak_ptr<const void> lifeToken() const { return life_; }

private:
    void sample();
    void stopTicking();
    void notify();

    Clock clock_;
    Duration limit_;
    Duration remaining_;
    Duration used_;
    std::optional<Duration> lastReading_;
    std::unique_ptr<PeriodicTimer> timer_;
    std::vector<std::unique_ptr<PeriodicTimer>> retired_;  // stopped, dropped on the next turn
    std::int64_t announced_ = -1;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListener_ = 0;
    QObject context_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // drops a timer stopped inside its own tick on the next turn of the loop
};
