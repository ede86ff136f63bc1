/*
 * Decides when the campaign feed is polled next and runs the polls one at a time. FeedPoller calls
 * the poll function, turns its answer into a report, asks PollPolicy for the delay and arms its
 * timer with it, so a finished poll plans the following one while the poller runs. The policy
 * counts immediate requests between calls, so next() belongs to a finished poll and is not a free
 * query. ItsmPollerGlue starts, stops or hurries the poller when the switch changes.
 */
#include "app/itsm/data/feed_poller.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/config/itsm_config.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/service/app_logger.h"

using namespace std::chrono_literals;

QString pollOutcomeName(PollOutcome outcome) {
    switch (outcome) {
        case PollOutcome::ok: return QStringLiteral("ok");
        case PollOutcome::disabled: return QStringLiteral("disabled");
        case PollOutcome::notFound: return QStringLiteral("notFound");
        case PollOutcome::noSession: return QStringLiteral("noSession");
        case PollOutcome::failed: return QStringLiteral("failed");
        case PollOutcome::rateLimited: return QStringLiteral("rateLimited");
    }
    return QStringLiteral("unknown");
}

// ---- random source

PollRandom PollRandom::fromEntropy() {
    std::random_device device;
    return PollRandom((std::uint64_t(device()) << 32) ^ device());
}

double PollRandom::unit() {
    // The top 53 bits as a fraction: exactly representable, never 1.
    return double(engine_() >> 11) * 0x1.0p-53;
}

std::int64_t PollRandom::upTo(std::int64_t max) {
    // A uniform distribution needs a lower bound not above the upper one, so a negative limit must
    // not reach it.
    if (max <= 0) return 0;
    return std::uniform_int_distribution<std::int64_t>(0, max)(engine_);
}

// ---- policy

PollPolicy::PollPolicy(ItsmWarningSink warn)
    : minimum_(ItsmConfig::_s(ItsmKey::pollMinS)),
      maximum_(ItsmConfig::_s(ItsmKey::pollMaxS)),
      default_(ItsmConfig::_s(ItsmKey::pollDefaultS)),
      disabled_(ItsmConfig::_s(ItsmKey::pollDisabledS)),
      notFound_(ItsmConfig::_s(ItsmKey::pollNotFoundS)),
      noSession_(ItsmConfig::_s(ItsmKey::pollNoSessionS)),
      backoffBase_(ItsmConfig::_s(ItsmKey::pollBackoffBaseS)),
      backoffMax_(ItsmConfig::_s(ItsmKey::pollBackoffMaxS)),
      networkBackoffMax_(ItsmConfig::_s(ItsmKey::pollNetworkBackoffMaxS)),
      jitterFraction_(double(ItsmConfig::value(ItsmKey::pollJitterPercent)) / 100.0),
      maxImmediate_(ItsmConfig::engineMaxPagesPerPoll()),
      warn_(std::move(warn)) {
    // The tunables' bounds keep the minimum below the maximum; a settings file cannot undo that,
    // but the clamp below must never see them crossed.
    if (maximum_ < minimum_) maximum_ = minimum_;
}

PollPolicy::Millis PollPolicy::forTimer(Millis delay) { return std::clamp(delay, Millis::zero(), kLongestWait); }

PollPolicy::Millis PollPolicy::clamped(Millis delay) const { return std::clamp(delay, minimum_, maximum_); }

PollPolicy::Millis PollPolicy::symmetricJitter(Millis delay, PollRandom& random) const {
    // The factor runs from 1 - f to just under 1 + f: with f = 0.1, 60000 ms becomes 54000 at a
    // draw of 0 and stays 60000 at 0.5. The result is not clamped again, so it may pass the bounds
    // by that share.
    const double factor = 1.0 + jitterFraction_ * (2.0 * random.unit() - 1.0);
    return Millis(std::llround(double(delay.count()) * factor));
}

PollPolicy::Millis PollPolicy::backoffStep(int failures) const {
    const int n = std::max(failures, 1);
    // Failures 1, 2 and 3 give one, two and four times the base. The shift stops at 20 so that a
    // long outage does not overflow it, and the maximum is applied afterwards.
    const Millis step = backoffBase_ * (std::int64_t(1) << std::min(n - 1, 20));
    return std::min(step, backoffMax_);
}

// A feed that answers "poll again now" on every page would keep the app polling for good: the
// short delay is given only so many times in a row.
PollPolicy::Millis PollPolicy::immediate() {
    ++immediateInARow_;
    // With a limit of 3, the first three requests in a row get the short delay, the fourth and
    // later ones the minimum.
    if (immediateInARow_ <= maxImmediate_) return ItsmConfig::pollNextPageDelay();
    if (!warnedImmediate_) {
        warnedImmediate_ = true;
        const QString text = QStringLiteral("ITSM: the feed keeps asking for an immediate poll; waiting %1 s")
                                 .arg(std::chrono::duration_cast<std::chrono::seconds>(minimum_).count());
        if (warn_) {
            try {
                warn_(text);
            } catch (...) {
                // A warning that fails must not change the delay.
            }
        } else {
            itsmWarn(text);
        }
    }
    return minimum_;
}

PollPolicy::Millis PollPolicy::next(PollOutcome outcome, int failures, bool network, PollRandom& random,
                                    std::optional<Millis> jitter, std::optional<Millis> next) {
    const bool immediateAsked = outcome == PollOutcome::ok && next && *next == Millis::zero();
    // Another outcome, or an ok with a missing or nonzero delay, ends the run and restores the
    // full allowance of short delays.
    if (!immediateAsked) immediateInARow_ = 0;

    Millis delay{};
    switch (outcome) {
        case PollOutcome::ok:
            if (immediateAsked) {
                delay = immediate();
                break;
            }
            // The requested delay is held within the bounds first; the jitter comes afterwards and
            // may carry it past the maximum.
            delay = clamped(next.value_or(default_));
            if (jitter) {
                // A jitter beyond the maximum would only push the poll out of reach (or overflow).
                const Millis spread = std::min(*jitter, maximum_);
                if (spread >= 1ms) delay += Millis(random.upTo(spread.count()));
            } else {
                delay = symmetricJitter(delay, random);
            }
            break;
        case PollOutcome::disabled:
            // The backend may lengthen the disabled wait but not shorten it: the larger of the two
            // is taken, then varied.
            delay = symmetricJitter(std::max(clamped(next.value_or(disabled_)), disabled_), random);
            break;
        case PollOutcome::notFound:
            delay = symmetricJitter(notFound_, random);
            break;
        case PollOutcome::noSession:
            delay = noSession_;
            break;
        case PollOutcome::failed: {
            Millis step = backoffStep(failures);
            if (network) step = std::min(step, networkBackoffMax_);
            // Half of the step is fixed and half is random, so clients that failed together spread
            // out: a step of 60 s waits between 30 and 60 s.
            const std::int64_t half = step.count() / 2;
            delay = Millis(half + random.upTo(half));
            break;
        }
        case PollOutcome::rateLimited:
            // Jitter is only added here, so it cannot bring the poll forward: a hold of 30 s, if
            // within the maximum, becomes 30 to 31 s. Without a given hold the back-off base is
            // used.
            delay = std::clamp(next.value_or(backoffBase_), Millis(1s), maximum_) + Millis(random.upTo(1000));
            break;
    }
    return forTimer(delay);
}

// ---- poller

FeedPoller::FeedPoller(PollFunction poll, Scheduled scheduled, PollPolicy policy, PollRandom random, FailureReport report)
    : poll_(std::move(poll)),
      scheduled_(std::move(scheduled)),
      policy_(std::move(policy)),
      random_(std::move(random)),
      report_(std::move(report)) {}

void FeedPoller::start(Millis initialDelay) {
    if (running_) return;
    running_ = true;
    schedule(initialDelay);
}

void FeedPoller::stop() {
    // A poll on its way is not canceled; when it ends, schedule() arms nothing because running_ is
    // false.
    running_ = false;
    timer_.cancel();
}

void FeedPoller::schedule(Millis delay) {
    timer_.cancel();
    if (!running_) return;
    timer_.start(PollPolicy::forTimer(delay),
                 guarded(QStringLiteral("FeedPoller: the poll timer failed"), [this] { runPoll(); }, report_));
}

QFuture<void> FeedPoller::pollNow() {
    // The backend's rate limit is respected: the timer already waits out the hold.
    if (notBefore_ && *notBefore_ > tickSource().monotonic() && timer_.pending()) return QtFuture::makeReadyFuture();
    timer_.cancel();
    return runPoll();
}

QFuture<void> FeedPoller::runPoll() {
    // Callers that arrive during a poll share its future, so two polls do not overlap.
    if (inFlight_) return inFlight_->future();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    inFlight_ = done;
    const QFuture<void> completion = done->future();
    const QFuture<PollReport> answer = callPoll();
    whenFinished(&context_, answer, [this, answer, done] {
        try {
            finishPoll(reportOf(answer));
        } catch (...) {
            report(QStringLiteral("FeedPoller: the poll was not finished"), std::current_exception());
        }
        // Freed before the future finishes, so a continuation that asks for a new poll gets one
        // and not the future that is ending.
        if (inFlight_ == done) inFlight_.reset();
        done->finish();
    });
    return completion;
}

QFuture<PollReport> FeedPoller::callPoll() {
    // A throw while starting the poll takes the same path as a failed future, so the next poll is
    // still planned.
    try {
        return poll_();
    } catch (...) {
        return failedFuture<PollReport>(std::current_exception());
    }
}

PollReport FeedPoller::reportOf(const QFuture<PollReport>& answer) {
    try {
        QFuture<PollReport> future = answer;
        future.waitForFinished();  // rethrows the poll's failure
        if (future.resultCount() == 0) throw std::runtime_error("the poll ended without a report");
        return future.result();
    } catch (...) {
        report(QStringLiteral("FeedPoller: the poll threw"), std::current_exception());
    }
    // Carries no network mark, so the general back-off limit applies and not the network one.
    return PollReport{PollOutcome::failed, false, std::nullopt, std::nullopt};
}

void FeedPoller::finishPoll(const PollReport& result) {
    // A rate limit counts too: a failure right after a first rate limit is number 2 and doubles
    // the base step.
    const bool failed = result.outcome == PollOutcome::failed || result.outcome == PollOutcome::rateLimited;
    failures_ = failed ? failures_ + 1 : 0;
    const Millis delay = policy_.next(result.outcome, failures_, result.network, random_, result.jitter, result.next);
    if (result.outcome == PollOutcome::rateLimited) {
        notBefore_ = tickSource().monotonic() + delay;
    } else {
        notBefore_.reset();
    }
    // Called before the timer is armed, so schedule() still obeys a callback that stops the
    // poller.
    if (scheduled_) {
        try {
            scheduled_(result.outcome, delay);
        } catch (...) {
            report(QStringLiteral("FeedPoller: the scheduled callback failed"), std::current_exception());
        }
    }
    schedule(delay);
}

void FeedPoller::report(const QString& context, const std::exception_ptr& error) const {
    reportGuardedFailure(report_, context, error);
}

// ---- glue

ItsmPollerGlue::ItsmPollerGlue(ItsmSwitch& itsmSwitch, FeedPoller& poller, std::function<bool()> isRemoved, LogSink log,
                               FailureReport report)
    : switch_(itsmSwitch),
      poller_(poller),
      isRemoved_(std::move(isRemoved)),
      log_(std::move(log)),
      report_(std::move(report)),
      lastOff_(itsmSwitch.effectivelyOff()) {
    if (!log_) log_ = [](const QString& text) { AppLogger::instance().logInfo(text); };
}

// The campaigns flag decides when set; otherwise the feed goes out unless the agent said off
// (an off state from the backend or the last run still polls, so the backend can turn it on).
bool ItsmPollerGlue::feedAllowed() const {
    if (const std::optional<bool> campaigns = switch_.campaignsFlag()) return *campaigns;
    return !switch_.off() || !switch_.serviceSaid();
}

void ItsmPollerGlue::onChange() noexcept {
    try {
        const bool offNow = switch_.effectivelyOff();
        const bool turnedOn = lastOff_ && !offNow;
        const bool changed = offNow != lastOff_;
        // Updated ahead of the removal check, so a change that comes while the computer is removed
        // is logged once and does not count as new later.
        lastOff_ = offNow;
        if (changed) log_(QStringLiteral("ITSM: ITSM turned ") + (offNow ? QStringLiteral("off") : QStringLiteral("on")));
        if (isRemoved_ && isRemoved_()) return;
        if (feedAllowed()) {
            if (!poller_.running()) {
                poller_.start();
            } else if (turnedOn) {
                // A running poller may be sitting out the long wait of a switched-off feed, so it
                // is asked at once.
                poller_.pollNow();
            }
        } else if (poller_.running()) {
            log_(QStringLiteral("ITSM: ITSM is off; the service will say when it is back; feed stopped"));
            poller_.stop();
        }
    } catch (...) {
        reportGuardedFailure(report_, QStringLiteral("ITSM: the poller did not follow the switch"), std::current_exception());
    }
}
