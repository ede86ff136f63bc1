#include "app/itsm/data/itsm_reachability.h"

#include "app/config/itsm_config.h"
#include "app/process/tick_source.h"
#include "app/service/app_error.h"

namespace {

QDateTime wallNow() {
    const auto since = tickSource().now().time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

ItsmReachability::ItsmReachability(Stopwatch stopwatch) : stopwatch_(std::move(stopwatch)) {
    if (!stopwatch_) {
        const auto made = tickSource().monotonic();
        stopwatch_ = [made] { return tickSource().monotonic() - made; };
    }
}

void ItsmReachability::noteContact() {
    const bool changes = failures_ > 0 || !lastContact_.has_value();
    lastContact_ = wallNow();
    failures_ = 0;
    streakStart_.reset();
    lastFailureAt_.reset();
    if (changes) notify();
}

void ItsmReachability::noteNetworkFailure() {
    const Monotonic now = stopwatch_();
    if (lastFailureAt_ && now - *lastFailureAt_ > ItsmConfig::httpStreakGap()) {
        failures_ = 0;
        streakStart_.reset();
        lastFailureAt_.reset();
    }
    lastFailure_ = wallNow();
    ++failures_;
    if (!streakStart_) streakStart_ = now;
    lastFailureAt_ = now;
    notify();
}

void ItsmReachability::noteException(const std::exception& error) {
    if (const auto* http = dynamic_cast<const ItsmHttpException*>(&error)) {
        if (http->status() || http->kind() == ItsmHttpFailure::badResponse) {
            noteContact();
        } else if (http->kind() == ItsmHttpFailure::network || http->kind() == ItsmHttpFailure::tls ||
                   http->kind() == ItsmHttpFailure::timeout) {
            noteNetworkFailure();
        }
        return;
    }
    const auto* app = dynamic_cast<const AppError*>(&error);
    if (app == nullptr) return;
    switch (app->kind()) {
        case AppErrorKind::Socket:
        case AppErrorKind::Tls:
        case AppErrorKind::Timeout:
        case AppErrorKind::HttpProtocol:
            noteNetworkFailure();
            return;
        default:
            return;
    }
}

ItsmReachability::Monotonic ItsmReachability::failureStreak() const {
    if (streakStart_ && lastFailureAt_) return *lastFailureAt_ - *streakStart_;
    return Monotonic::zero();
}

void ItsmReachability::addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

void ItsmReachability::notify() {
    const auto listeners = listeners_;  // a listener may add another
    for (const auto& listener : listeners) listener();
}

ItsmReachability& signInReachability() {
    static ItsmReachability tracker;
    return tracker;
}
