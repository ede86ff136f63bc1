#include "app/itsm/agent/itsm_engine.h"

#include <QFileInfo>

#include <algorithm>

#include "app/config/itsm_config.h"
#include "app/itsm/data/campaign_api.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/itsm_runtime.h"
#include "app/service/stack_trace.h"

namespace {

using namespace std::chrono_literals;

// Reports a failed immediate write under `context`; the value stays in memory for the next one.
void reportWhenFailed(QObject* context, const QFuture<void>& written, const QString& what) {
    whenFinished(context, written, [written, what] {
        try {
            QFuture<void>(written).waitForFinished();
        } catch (...) {
            reportFailure(what, std::current_exception(), StackTrace::here());
        }
    });
}

}  // namespace

ItsmEngine::ItsmEngine(CampaignApi& api, Launcher launcher, ItsmStore& store, ItsmSwitch& itsmSwitch)
    : _ackHold(ItsmConfig::_ms(ItsmKey::engineAckHoldMs)),
      api_(api),
      launcher_(std::move(launcher)),
      store_(store),
      switch_(itsmSwitch),
      startedAt_(tickSource().monotonic()) {
    log.info = [](const QString& line) { itsmLog(line); };
    log.warn = [](const QString& line) { itsmWarn(line); };
    sessionWatch_ = sessions().listen(guarded(QStringLiteral("ITSM: session change failed"), [this] { _onSession(); }));
    switchWatch_ = switch_.listen(guarded(QStringLiteral("ITSM: switch change failed"), [this] { _onItsm(); }));
}

ItsmEngine::~ItsmEngine() {
    for (auto& [id, timer] : _timers) timer->dispose();
}

ItsmSessionHolder& ItsmEngine::sessions() const { return api_.http().sessions(); }

ItsmEngine::Instant ItsmEngine::_now() { return std::chrono::floor<std::chrono::microseconds>(tickSource().now()); }

ItsmEngine::Elapsed ItsmEngine::_elapsed() const {
    return std::chrono::duration_cast<Elapsed>(tickSource().monotonic() - startedAt_);
}

// ---- reading

bool ItsmEngine::_switchedOff() const { return itsmSwitch().effectivelyOff(); }

bool ItsmEngine::enabled() const { return store_.state().enabled && !_switchedOff(); }

CampaignRecord* ItsmEngine::_recordOf(const QString& id) { return store_.state().campaigns.find(id); }

std::optional<CampaignRecord> ItsmEngine::record(const QString& id) const {
    const CampaignRecord* found = store_.state().campaigns.find(id);
    if (found == nullptr) return std::nullopt;
    return *found;
}

std::optional<ItsmMessage> ItsmEngine::message(const QString& id) {
    const CampaignRecord* found = _recordOf(id);
    if (found == nullptr) return std::nullopt;
    return _messageOf(*found);
}

void ItsmEngine::_brandingAssigned() { ++brandingRevision_; }

ItsmMessage ItsmEngine::_messageOf(const CampaignRecord& record) {
    const MemoKey key{record.rev,
                      record.snoozeCount,
                      record.snoozeUntil,
                      brandingRevision_,
                      _logo ? _logo->constData() : nullptr,
                      _logo ? _logo->size() : 0};
    const auto memo = _messages.find(record.id);
    if (memo != _messages.end() && memo->second.key == key) return memo->second.message;

    const ItsmState& state = store_.state();
    ItsmMessage built{RenderSpec::fromJson(&record.renderSpec),
                      TrustContext::fromJson(&record.trust, state.branding ? &*state.branding : nullptr, record.receivedAt, _logo),
                      record.snoozeCount, record.snoozeUntil};
    ++_viewsBuilt;
    _messages.insert_or_assign(record.id, Memo{key, built});
    return built;
}

std::vector<QString> ItsmEngine::openIds() const {
    std::vector<QString> open;
    for (const CampaignRecord& record : store_.state().campaigns.records()) {
        if (!record.closed) open.push_back(record.id);
    }
    return open;
}

bool ItsmEngine::quizActive(const CampaignRecord& record) const {
    if (!record.quiz) return false;
    const StoredQuizPhase phase = record.quiz->phase;
    return phase == StoredQuizPhase::inProgress || phase == StoredQuizPhase::submitted || phase == StoredQuizPhase::result;
}

ItsmQueue ItsmEngine::queue() {
    if (!enabled()) return ItsmQueue::empty();
    std::vector<ItsmMessage> open;
    for (const CampaignRecord& record : store_.state().campaigns.records()) {
        if (!record.closed) open.push_back(_messageOf(record));
    }
    return ItsmQueue(std::move(open));
}

std::optional<ItsmMessage> ItsmEngine::current() {
    if (!enabled()) return std::nullopt;
    if (_pinned) {
        const CampaignRecord* pinned = _recordOf(*_pinned);
        if (pinned != nullptr && !pinned->closed) return _messageOf(*pinned);
    }
    const CampaignRecord* firstQuiz = nullptr;
    for (const CampaignRecord& record : store_.state().campaigns.records()) {
        if (record.closed || !quizActive(record)) continue;
        if (firstQuiz == nullptr || record.receivedAt < firstQuiz->receivedAt) firstQuiz = &record;
    }
    if (firstQuiz != nullptr) return _messageOf(*firstQuiz);
    return queue().currentAt(_now());
}

std::vector<ItsmMessage> ItsmEngine::visible() {
    const std::optional<ItsmMessage> shown = current();
    std::vector<ItsmMessage> waiting = queue().visibleAt(_now());
    if (!shown) return waiting;
    std::vector<ItsmMessage> list{*shown};
    for (ItsmMessage& message : waiting) {
        if (message.rendering.id != shown->rendering.id) list.push_back(std::move(message));
    }
    return list;
}

std::optional<QString> ItsmEngine::firstName() const { return store_.state().firstName; }
bool ItsmEngine::tipOfDayEnabled() const { return store_.state().tipOfDayEnabled; }
std::optional<ItsmEngine::Instant> ItsmEngine::deviceRemoved() const { return store_.state().deviceRemoved; }
std::optional<ItsmEngine::Json> ItsmEngine::shellNotices() const { return store_.state().shellNotices; }
std::optional<ItsmEngine::Instant> ItsmEngine::lastPolicySync() const { return store_.state().lastPolicySync; }
std::optional<QString> ItsmEngine::ztnaFeatureSeen() const { return store_.state().ztnaFeatureSeen; }
std::optional<ItsmEngine::Json> ItsmEngine::supportState() const { return store_.state().support; }

std::optional<std::int64_t> ItsmEngine::supportRev() const {
    const ItsmSwitch& gate = itsmSwitch();
    const std::optional<bool> campaigns = gate.campaignsFlag();
    const bool through = campaigns ? *campaigns : !(gate.off() && gate.serviceSaid());
    if (!through) return std::nullopt;
    return store_.state().supportRev;
}

ItsmEngine::Elapsed ItsmEngine::quizClock() {
    const Elapsed elapsed = _elapsed();
    const TickSource::Clock::time_point wall = tickSource().now();
    const std::optional<Elapsed> previousElapsed = _lastElapsed;
    const std::optional<TickSource::Clock::time_point> previousWall = _lastWall;
    _lastElapsed = elapsed;
    _lastWall = wall;
    if (!previousElapsed || !previousWall) return _quizElapsed;
    const Elapsed advance =
        std::max(elapsed - *previousElapsed, std::chrono::duration_cast<Elapsed>(wall - *previousWall));
    if (advance > Elapsed::zero()) _quizElapsed += advance;
    return _quizElapsed;
}

// ---- slots kept for other parts

void ItsmEngine::saveShellNotices(Json notices) {
    store_.state().shellNotices = std::move(notices);
    store_.markDirty();
}

void ItsmEngine::saveLastPolicySync(Instant when) {
    if (store_.state().lastPolicySync == when) return;
    store_.state().lastPolicySync = when;
    store_.markDirty();
}

void ItsmEngine::noteZtnaFeature(const QString& word) {
    const QString trimmed = word.trimmed();
    if (trimmed.isEmpty() || store_.state().ztnaFeatureSeen == trimmed) return;
    store_.state().ztnaFeatureSeen = trimmed;
    store_.markDirty();
}

void ItsmEngine::saveSupportState(Json support) {
    store_.state().support = std::move(support);
    store_.markDirty();
}

QFuture<void> ItsmEngine::flushState() { return store_.flush(); }

void ItsmEngine::saveDeviceRemoved(std::optional<Instant> when) {
    if (store_.state().deviceRemoved == when) return;
    store_.state().deviceRemoved = when;
    store_.markDirty();
    reportWhenFailed(this, store_.flush(), QStringLiteral("ITSM: state write failed (device removed)"));
}

void ItsmEngine::_saveItsmOff(bool off) {
    if (store_.state().itsmOff == off) return;
    store_.state().itsmOff = off;
    store_.markDirty();
    reportWhenFailed(this, store_.flush(), QStringLiteral("ITSM: state write failed"));
}

// ---- closing, expiry and the wake timer

void ItsmEngine::_close(CampaignRecord& record, ClosedReason reason, std::optional<QString> by) {
    record.closed = reason;
    record.closedAt = _now();
    record.closedBy = reason == ClosedReason::tombstone ? std::move(by) : std::nullopt;
    if (reason != ClosedReason::completed) record.draft.reset();
    if (const auto timer = _timers.find(record.id); timer != _timers.end()) {
        std::unique_ptr<QuizTimerController> clock = std::move(timer->second);
        _timers.erase(timer);
        clock->dispose();
    }
    _submittedAt.erase(record.id);
    _latencyEnd(record.id);
    if (_pinned == record.id) _pinned.reset();
    store_.markDirty();
}

void ItsmEngine::_expireDue() {
    const Instant now = _now();
    for (const QString& id : openIds()) {
        CampaignRecord* record = _recordOf(id);
        if (record == nullptr || record->closed || quizActive(*record)) continue;
        const std::optional<Instant> expireAt = _messageOf(*record).rendering.schedule.expireAt;
        if (expireAt && *expireAt <= now) _close(*record, ClosedReason::expired);
    }
}

void ItsmEngine::_scheduleWake() {
    _wake.cancel();
    if (_switchedOff()) return;
    const Instant now = _now();
    std::optional<Instant> next;
    const auto consider = [&](const std::optional<Instant>& at) {
        if (at && *at > now && (!next || *at < *next)) next = *at;
    };
    for (const CampaignRecord& record : store_.state().campaigns.records()) {
        if (record.closed) continue;
        const Schedule schedule = _messageOf(record).rendering.schedule;
        consider(record.snoozeUntil);
        consider(schedule.startAt);
        consider(schedule.expireAt);
    }
    if (!next) return;
    // Computed in milliseconds and capped before the timer sees it: a boundary years away is
    // only looked at again after the cap.
    const std::chrono::milliseconds cap = ItsmConfig::engineMaxWake();
    const std::chrono::milliseconds delay = std::min(std::chrono::ceil<std::chrono::milliseconds>(*next - now) + 50ms, cap);
    _wake.start(delay, guarded(QStringLiteral("ITSM: wake failed"), [this] {
        _expireDue();
        _scheduleWake();
        notify();
    }));
}

// ---- loading, the account and the switch

QFuture<ItsmLoadReport> ItsmEngine::load() {
    auto answer = std::make_shared<QPromise<ItsmLoadReport>>();
    answer->start();
    QFuture<ItsmLoadReport> result = answer->future();
    const QFuture<ItsmLoadReport> loading = store_.load();
    whenFinished(this, loading, [this, loading, answer] {
        try {
            const ItsmLoadReport report = QFuture<ItsmLoadReport>(loading).result();
            ItsmState& state = store_.state();
            _brandingAssigned();
            const std::weak_ptr<int> life = life_;
            itsmSwitch().attachStore(
                [this, life](bool off) {
                    if (!life.expired()) _saveItsmOff(off);
                },
                state.itsmOff);
            _off = _switchedOff();
            if (report.quarantinedTo) {
                log.warn(QStringLiteral("ITSM: state file unreadable (%1); moved to %2")
                             .arg(report.reason.value_or(QStringLiteral("unknown")), QFileInfo(*report.quarantinedTo).fileName()));
            }
            if (!report.dropped.empty()) log.info(QStringLiteral("ITSM: dropped %1 bad record(s)").arg(report.dropped.size()));
            for (OutboxEntry& entry : state.outbox) {
                if (!entry.account) entry.account = state.account;
            }
            for (const QString& id : openIds()) {
                CampaignRecord* record = _recordOf(id);
                if (record == nullptr || record->closed) continue;
                _latencyResume(*record);
                const bool isQuiz = _messageOf(*record).rendering.type == CampaignType::quiz;
                if (record->completedAt && !isQuiz) {
                    _close(*record, ClosedReason::completed);
                    continue;
                }
                if (record->completedAt && record->quiz && record->quiz->phase == StoredQuizPhase::inProgress) {
                    record->quiz->phase = StoredQuizPhase::submitted;
                }
                if (record->quiz && record->quiz->phase == StoredQuizPhase::inProgress && !_switchedOff()) _resumeQuizAtLoad(id);
            }
            _expireDue();
            store_.markDirty();
            _scheduleWake();
            const QFuture<void> logo = _loadCachedLogo();
            whenFinished(this, logo, [this, logo, answer, report] {
                try {
                    QFuture<void>(logo).waitForFinished();
                    _loaded = true;
                    _onSession();
                    notify();
                    answer->addResult(report);
                } catch (...) {
                    answer->setException(std::current_exception());
                }
                answer->finish();
            });
        } catch (...) {
            answer->setException(std::current_exception());
            answer->finish();
        }
    });
    return result;
}

void ItsmEngine::_onSession() {
    if (!_loaded) return;
    const std::optional<ItsmSession> session = sessions().session();
    if (!session) return;
    if (!session->account()) {
        _noteNoAccount();
        return;
    }
    if (*session->account() != store_.state().account) _switchAccount(*session->account());
}

void ItsmEngine::_noteNoAccount() {
    if (_noAccountWarned) return;
    _noAccountWarned = true;
    log.warn(QStringLiteral("ITSM: the login carried no account ids (organization_id, user_id): the cache and reports are not "
                            "keyed by user"));
}

void ItsmEngine::_switchAccount(const QString& account) {
    ItsmState& state = store_.state();
    if (!state.account) {
        // The reports made before the first login belong to it.
        for (OutboxEntry& entry : state.outbox) {
            if (!entry.account) entry.account = account;
        }
    } else {
        log.info(QStringLiteral("ITSM: a different user logged in; starting over"));
        itsmSwitch().noteAccountChanged();
        for (auto& [id, timer] : _timers) timer->dispose();
        _timers.clear();
        _submittedAt.clear();
        _acknowledgedAt.clear();
        _messages.clear();
        _pinned.reset();
        state.campaigns.retain([](const CampaignRecord&) { return false; });
        state.supportRev.reset();
        state.resetSeen.reset();
        state.feedRev.reset();
        state.brandingVersion.reset();
        state.branding.reset();
        _brandingAssigned();
        state.linkAllowList.reset();
        state.firstName.reset();
        state.ztnaFeatureSeen.reset();
        state.shellNotices.reset();
        state.lastPolicySync.reset();
        state.tipOfDayEnabled = true;
        state.enabled = false;
    }
    state.account = account;
    store_.markDirty();
    notify();
}

void ItsmEngine::_onItsm() {
    const bool off = _switchedOff();
    if (off != _off) {
        _off = off;
        if (off) {
            _wake.cancel();
            for (auto& [id, timer] : _timers) {
                if (timer->running()) timer->pause();
            }
            store_.markDirty();
        } else {
            const Instant now = _now();
            std::vector<QString> active;
            for (const QString& id : openIds()) {
                CampaignRecord* record = _recordOf(id);
                if (!quizActive(*record)) continue;
                // The time spent switched off is not charged to the quiz.
                record->quiz->savedAt = now;
                if (record->quiz->phase == StoredQuizPhase::inProgress) active.push_back(id);
            }
            store_.markDirty();
            for (const QString& id : active) _startQuizClock(id);
            _scheduleWake();
            _refreshLogo();
        }
    }
    notify();
}

QFuture<void> ItsmEngine::shutdown() {
    auto answer = std::make_shared<QPromise<void>>();
    answer->start();
    QFuture<void> result = answer->future();
    _wake.cancel();
    const QFuture<void> flushed = store_.flush();
    whenFinished(this, flushed, [this, flushed, answer] {
        try {
            QFuture<void>(flushed).waitForFinished();
        } catch (...) {
            reportFailure(QStringLiteral("ITSM: state write failed at exit"), std::current_exception(), StackTrace::here(),
                          [](const QString& line) { itsmWarn(line); });
        }
        QFuture<void> closed;
        try {
            closed = store_.close();
        } catch (...) {
            closed = failedFuture<void>(std::current_exception());
        }
        whenFinished(this, closed, [closed, answer] {
            try {
                QFuture<void>(closed).waitForFinished();
            } catch (...) {
                answer->setException(std::current_exception());
            }
            answer->finish();
        });
    });
    return result;
}
