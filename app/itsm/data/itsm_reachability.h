#pragma once
// Whether the backend answers, counted in streaks of network failures: every HTTP client of
// ITSM owns one, and the sign-in keeps `signInReachability`. The shell decides from them
// whether the backend counts as unreachable.
//
// A failure more than the streak gap (`ItsmConfig::httpStreakGap`) after the previous one
// starts a new streak; any contact ends the streak. Listeners hear every change, on the
// caller's thread (the main loop).

#include <QDateTime>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

class ItsmReachability {
public:
    using Monotonic = std::chrono::steady_clock::duration;
    // A stopwatch: time since the object was made on the tick source's monotonic clock, unless a
    // test gives its own reading.
    using Stopwatch = std::function<Monotonic()>;

    explicit ItsmReachability(Stopwatch stopwatch = {});

    void noteContact();
    void noteNetworkFailure();
    // An HTTP answer is a contact; a socket, TLS, handshake, time-out or HTTP client failure a
    // network failure; anything that never reached the network changes nothing.
    void noteException(const std::exception& error);

    int failures() const { return failures_; }
    // From the first to the latest failure of the current streak; zero without one.
    Monotonic failureStreak() const;
    std::optional<QDateTime> lastContact() const { return lastContact_; }
    std::optional<QDateTime> lastFailure() const { return lastFailure_; }

    void addListener(std::function<void()> listener);

private:
    void notify();

    Stopwatch stopwatch_;
    int failures_ = 0;
    std::optional<Monotonic> streakStart_;
    std::optional<Monotonic> lastFailureAt_;
    std::optional<QDateTime> lastContact_;
    std::optional<QDateTime> lastFailure_;
    std::vector<std::function<void()>> listeners_;
};

// The sign-in's tracker (read by the protection status).
ItsmReachability& signInReachability();
