#pragma once
// The minute job's one-shot deadline timer that re-arms itself after every run: the first run
// comes 1 s after Start, each next one at the previous expiry plus what is left of the current
// local minute, so runs settle at a fixed offset within the minute. The base is the previous
// expiry, so a run that outlasts the rest of its minute is followed at once by the next; that
// one catch-up run is the only one: after it the timer re-aligns on the next minute, never
// working off every expiry the long run missed in a burst.

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include "log.h"
#include "platform/clock/Clock.h"

// 60 minus the local second of the minute: 1 to 60.
int secondsLeftInLocalMinute(std::chrono::system_clock::time_point wallNow);

boost::posix_time::ptime toPosixTime(std::chrono::system_clock::time_point wallTime);

// `DeadlineTimer` is boost::asio::deadline_timer in the daemon; tests drive the same logic with
// a scripted timer of the same shape (expires_at, async_wait).
template <class DeadlineTimer>
class BasicMinuteTimer {
public:
    template <class... TimerArgs>
    explicit BasicMinuteTimer(const platform::Clock& clock, TimerArgs&&... timerArgs)
        : timer_(std::forward<TimerArgs>(timerArgs)...), clock_(clock) {}
    BasicMinuteTimer(const BasicMinuteTimer&) = delete;
    BasicMinuteTimer& operator=(const BasicMinuteTimer&) = delete;

    void Start(std::function<void()> job) {
        job_ = std::move(job);
        timer_.expires_at(toPosixTime(clock_.wallNow()) + boost::posix_time::seconds(1));
        armNextWait();
    }

    void TimerExpired(const boost::system::error_code& error) {
        if (error) return;  // cancelled or failed: no run, no re-arm
        try {
            if (job_) job_();
        } catch (const std::exception& e) {
            // The timer must survive whatever one run does.
            LOG_ERROR(LOGGER, "Exception in Func [{}:{}]: {}", __func__, __LINE__, e.what());
        } catch (...) {
            LOG_ERROR(LOGGER, "Exception in Func [{}:{}]: {}", __func__, __LINE__, "unknown exception");
        }
        const auto wallNow = clock_.wallNow();
        const boost::posix_time::seconds wait(secondsLeftInLocalMinute(wallNow));
        const boost::posix_time::ptime now = toPosixTime(wallNow);
        boost::posix_time::ptime next = timer_.expires_at() + wait;
        if (next > now) {
            catchingUp_ = false;
        } else if (!catchingUp_) {
            next = now;  // missed: one run at once
            catchingUp_ = true;
        } else {
            next = now + wait;  // the catch-up run overran too: the next minute, not another at once
            catchingUp_ = false;
        }
        timer_.expires_at(next);
        armNextWait();
    }

protected:
    DeadlineTimer& deadlineTimer() { return timer_; }

private:
    void armNextWait() {
        timer_.async_wait([this](const boost::system::error_code& error) { TimerExpired(error); });
    }

    // Destroyed in reverse order: the job first, then the timer (which cancels a pending wait).
    DeadlineTimer timer_;
    std::function<void()> job_;
    const platform::Clock& clock_;
    bool catchingUp_ = false;  // the pending wait is the catch-up run after a missed expiry
};

class Timer : public BasicMinuteTimer<boost::asio::deadline_timer> {
public:
    explicit Timer(boost::asio::io_context& context, const platform::Clock& clock = platform::systemClock())
        : BasicMinuteTimer(clock, context) {}
};
