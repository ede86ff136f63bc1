#pragma once
// The campaign feed is pulled: `FeedPoller` runs one poll at a time on a single timer and asks
// `PollPolicy` how long to wait after each one, from the poll's outcome, the backend's hints and
// the run of failures. `ItsmPollerGlue` starts, re-polls and stops the poller as the ITSM switch
// changes. Timers and the monotonic clock are the process's tick source; all on the event loop.

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "app/itsm/itsm_warn.h"
#include "app/itsm/step_chain.h"
#include "app/process/one_shot_timer.h"
#include "app/process/tick_source.h"

class ItsmSwitch;

enum class PollOutcome { ok, disabled, notFound, noSession, failed, rateLimited };

// "ok", "disabled", "notFound", "noSession", "failed", "rateLimited".
QString pollOutcomeName(PollOutcome outcome);

// What one poll found out.
struct PollReport {
    PollOutcome outcome = PollOutcome::failed;
    // For `failed`: the failure came before any connection to the backend existed.
    bool network = false;
    // The delay the backend asked for (next poll, the page pause, or a Retry-After).
    std::optional<std::chrono::milliseconds> next{};
    // The backend's poll jitter.
    std::optional<std::chrono::milliseconds> jitter{};

    bool operator==(const PollReport&) const = default;
};

// Uniform draws for the poll delays; seeded, so tests can replay them.
class PollRandom {
public:
    explicit PollRandom(std::uint64_t seed) : engine_(seed) {}
    // Seeded from the system's entropy.
    static PollRandom fromEntropy();

    // In [0, 1).
    double unit();
    // A whole number from 0 to `max` inclusive; 0 when `max` is not positive.
    std::int64_t upTo(std::int64_t max);

private:
    std::mt19937_64 engine_;
};

class PollPolicy {
public:
    using Millis = std::chrono::milliseconds;

    // No delay goes to a timer longer than this: above every delay the tunables allow, far below
    // what a timer can hold.
    static constexpr Millis kLongestWait = std::chrono::hours(48);

    // Reads the poll tunables once; the warning about a feed that keeps asking for an immediate
    // poll goes to `warn`, or `itsmWarn` without one.
    explicit PollPolicy(ItsmWarningSink warn = {});

    // The wait after a poll. Remembers how many immediate polls (`ok` with a `next` of zero) came
    // in a row: after `engine.max_pages_per_poll` of them, each further one waits the minimum.
    Millis next(PollOutcome outcome, int failures, bool network, PollRandom& random, std::optional<Millis> jitter,
                std::optional<Millis> next);
    Millis backoffStep(int failures) const;

    // `delay` as a timer may take it: not negative, at most `kLongestWait`.
    static Millis forTimer(Millis delay);

    Millis minimum() const { return minimum_; }
    Millis maximum() const { return maximum_; }

private:
    Millis clamped(Millis delay) const;
    Millis symmetricJitter(Millis delay, PollRandom& random) const;
    Millis immediate();

    Millis minimum_;
    Millis maximum_;
    Millis default_;
    Millis disabled_;
    Millis notFound_;
    Millis noSession_;
    Millis backoffBase_;
    Millis backoffMax_;
    Millis networkBackoffMax_;
    double jitterFraction_;
    std::int64_t maxImmediate_;
    ItsmWarningSink warn_;
    std::int64_t immediateInARow_ = 0;
    bool warnedImmediate_ = false;
};

class FeedPoller {
public:
    using Millis = std::chrono::milliseconds;
    // One poll; its failure (a throw or a failed future) counts as a `failed` poll.
    using PollFunction = std::function<QFuture<PollReport>()>;
    // Told the outcome of every poll and the wait that follows it.
    using Scheduled = std::function<void(PollOutcome outcome, Millis delay)>;

    // Failures are reported to `report`, or to `reportFailure` without one.
    FeedPoller(PollFunction poll, Scheduled scheduled, PollPolicy policy, PollRandom random, FailureReport report = {});
    FeedPoller(const FeedPoller&) = delete;
    FeedPoller& operator=(const FeedPoller&) = delete;

    // Polls after `initialDelay`, then after every wait the policy gives; nothing when running.
    void start(Millis initialDelay = Millis::zero());
    // No further polls; a poll in flight finishes but schedules nothing.
    void stop();
    // A poll now, joining one in flight; nothing while a rate-limit hold runs. Finishes when the
    // poll has finished (never with a failure). While stopped it polls once.
    QFuture<void> pollNow();

    bool running() const { return running_; }
    bool polling() const { return inFlight_ != nullptr; }
    bool timerPending() const { return timer_.pending(); }
    int failures() const { return failures_; }
    const std::optional<TickSource::Monotonic::time_point>& notBefore() const { return notBefore_; }

private:
    void schedule(Millis delay);
    QFuture<void> runPoll();
    QFuture<PollReport> callPoll();
    PollReport reportOf(const QFuture<PollReport>& answer);
    void finishPoll(const PollReport& report);
    void report(const QString& context, const std::exception_ptr& error) const;

    PollFunction poll_;
    Scheduled scheduled_;
    PollPolicy policy_;
    PollRandom random_;
    FailureReport report_;
    OneShotTimer timer_;
    bool running_ = false;
    int failures_ = 0;
    std::optional<TickSource::Monotonic::time_point> notBefore_;
    std::shared_ptr<QPromise<void>> inFlight_;
    QObject context_;  // continuations of polls die with the poller
};

// Listens to the ITSM switch for the poller: starts it when the feed may be fetched, polls at
// once when ITSM was just turned on, stops it when the feed is forbidden.
class ItsmPollerGlue {
public:
    using LogSink = std::function<void(const QString&)>;

    // `isRemoved` tells whether this computer was removed (the runtime then owns the poller).
    ItsmPollerGlue(ItsmSwitch& itsmSwitch, FeedPoller& poller, std::function<bool()> isRemoved, LogSink log,
                   FailureReport report = {});

    // The switch changed. Never throws.
    void onChange() noexcept;

private:
    bool feedAllowed() const;

    ItsmSwitch& switch_;
    FeedPoller& poller_;
    std::function<bool()> isRemoved_;
    LogSink log_;
    FailureReport report_;
    bool lastOff_;
};
