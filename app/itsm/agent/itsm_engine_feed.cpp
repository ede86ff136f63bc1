// The feed: one poll fetches pages until the backend has no more (or the page limit of one poll
// is reached), applies each one to the records and the account-wide values, drains the outbox
// and tells the poller what happened. Every failure becomes the poll's report.

#include <QPromise>

#include <algorithm>
#include <memory>

#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/data/campaign_api.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/step_chain.h"
#include "app/service/app_error.h"
#include "app/service/stack_trace.h"

namespace {

using Millis = std::chrono::milliseconds;

PollReport reportOf(PollOutcome outcome) {
    PollReport report;
    report.outcome = outcome;
    return report;
}

struct PollPass {
    explicit PollPass(ItsmEngine& owner) : engine(owner) { answer.start(); }

    ItsmEngine& engine;
    QPromise<PollReport> answer;
    std::int64_t pages = 0;
};

void answerWith(const std::shared_ptr<PollPass>& pass, const PollReport& report) {
    if (pass->answer.future().isFinished()) return;
    pass->answer.addResult(report);
    pass->answer.finish();
}

PollReport reportOfFailure(ItsmEngine& engine, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ItsmHttpException& failure) {
        const QString line =
            QStringLiteral("ITSM: feed %1 (%2)").arg(itsmHttpFailureName(failure.kind()), oneLogLine(failure.message()));
        if (failure.kind() == ItsmHttpFailure::tls || failure.kind() == ItsmHttpFailure::badResponse) {
            engine.log.warn(line);
        } else {
            engine.log.info(line);
        }
        PollReport report;
        if (failure.kind() == ItsmHttpFailure::notFound) {
            ItsmState& state = engine.store().state();
            if (state.enabled) {
                state.enabled = false;
                engine.store().markDirty();
                engine.notify();
            }
            report.outcome = PollOutcome::notFound;
        } else if (failure.status() == 429) {
            report.outcome = PollOutcome::rateLimited;
            if (failure.retryAfter()) report.next = std::chrono::duration_cast<Millis>(*failure.retryAfter());
        } else if (failure.kind() == ItsmHttpFailure::noSession) {
            report.outcome = PollOutcome::noSession;
        } else if (failure.kind() == ItsmHttpFailure::itsmOff) {
            report.outcome = PollOutcome::disabled;
        } else {
            report.outcome = PollOutcome::failed;
            report.network = !failure.status() && failure.beforeConnect();
        }
        return report;
    } catch (...) {
        reportFailure(QStringLiteral("ITSM: poll failed"), std::current_exception(), StackTrace::here(), engine.log.warn);
        return reportOf(PollOutcome::failed);
    }
}

void failWith(const std::shared_ptr<PollPass>& pass, const std::exception_ptr& error) {
    PollReport report = reportOf(PollOutcome::failed);
    try {
        report = reportOfFailure(pass->engine, error);
    } catch (...) {
        // A listener that threw while hearing of the switch-off: the poll still failed.
    }
    answerWith(pass, report);
}

// The last page was applied: the outbox goes out while campaigns are on, then the answer.
void finishPages(const std::shared_ptr<PollPass>& pass, const FeedSnapshot& last) {
    PollReport report;
    report.outcome = last.enabled ? PollOutcome::ok : PollOutcome::disabled;
    if (last.hasMore) {
        report.next = std::chrono::duration_cast<Millis>(ItsmConfig::enginePagePause());
    } else if (last.nextPoll) {
        report.next = std::chrono::duration_cast<Millis>(*last.nextPoll);
    }
    if (last.pollJitter) report.jitter = std::chrono::duration_cast<Millis>(*last.pollJitter);
    if (!pass->engine.enabled()) {
        answerWith(pass, report);
        return;
    }
    QFuture<void> drained;
    try {
        drained = pass->engine.drainOutbox();
    } catch (...) {
        drained = failedFuture<void>(std::current_exception());
    }
    whenFinished(&pass->engine, drained, [pass, drained, report] {
        try {
            QFuture<void>(drained).waitForFinished();
        } catch (...) {
            reportFailure(QStringLiteral("ITSM: report drain failed"), std::current_exception(), StackTrace::here(),
                          pass->engine.log.warn);
        }
        answerWith(pass, report);
    });
}

void fetchPage(const std::shared_ptr<PollPass>& pass);

// Steps 3 to 9 of one page: the resynchronisation's set, the stall test, the page applied.
void takePage(const std::shared_ptr<PollPass>& pass, const FeedSnapshot& page, std::int64_t before) {
    ItsmEngine& engine = pass->engine;
    ItsmState& state = engine.store().state();
    if (page.reset) state.resetSeen.emplace();
    if (state.resetSeen) {
        for (const FeedCampaign& campaign : page.campaigns) state.resetSeen->insert(campaign.campaignId);
    }
    bool stalled = false;
    if (page.hasMore) stalled = !page.rev || (!page.reset && before >= *page.rev);

    std::optional<std::set<QString>> sweep;
    if (state.resetSeen && !page.hasMore) sweep = state.resetSeen;
    engine.applyFeed(page, sweep);
    if (!page.hasMore) state.resetSeen.reset();
    engine.store().markDirty();

    if (stalled) {
        engine.log.warn(QStringLiteral("ITSM: feed has_more without an advancing rev (%1 after %2); backing off")
                            .arg(page.rev ? QString::number(*page.rev) : QStringLiteral("none"))
                            .arg(before));
        answerWith(pass, reportOf(PollOutcome::failed));
        return;
    }
    if (page.hasMore) {
        ++pass->pages;
        if (pass->pages < ItsmConfig::engineMaxPagesPerPoll()) {
            fetchPage(pass);
            return;
        }
    }
    finishPages(pass, page);
}

void fetchPage(const std::shared_ptr<PollPass>& pass) {
    const ItsmState& state = pass->engine.store().state();
    const std::int64_t before = state.feedRev.value_or(0);
    QFuture<FeedSnapshot> fetched;
    try {
        fetched = pass->engine.api().fetchFeed(state.brandingVersion, state.feedRev);
    } catch (...) {
        fetched = failedFuture<FeedSnapshot>(std::current_exception());
    }
    whenFinished(&pass->engine, fetched, [pass, fetched, before] {
        try {
            const FeedSnapshot page = QFuture<FeedSnapshot>(fetched).result();
            takePage(pass, page, before);
        } catch (...) {
            failWith(pass, std::current_exception());
        }
    });
}

QString entries(std::size_t count) {
    return QStringLiteral("%1 unusable %2").arg(count).arg(count == 1 ? QStringLiteral("entry") : QStringLiteral("entries"));
}

}  // namespace

QFuture<PollReport> ItsmEngine::poll() {
    auto pass = std::make_shared<PollPass>(*this);
    QFuture<PollReport> result = pass->answer.future();
    try {
        const ItsmSwitch& gate = itsmSwitch();
        const std::optional<bool> campaigns = gate.campaignsFlag();
        if ((campaigns && !*campaigns) || (!campaigns && gate.off() && gate.serviceSaid())) {
            answerWith(pass, reportOf(PollOutcome::disabled));
            return result;
        }
        const std::optional<ItsmSession> session = sessions().session();
        if (!session) {
            answerWith(pass, reportOf(PollOutcome::noSession));
            return result;
        }
        if (!session->account()) {
            _noteNoAccount();
        } else if (*session->account() != store_.state().account) {
            _switchAccount(*session->account());
        }
        fetchPage(pass);
    } catch (...) {
        failWith(pass, std::current_exception());
    }
    return result;
}

void ItsmEngine::applyFeed(const FeedSnapshot& page, const std::optional<std::set<QString>>& resetSeen) {
    if (!page.problems.empty()) log.info(QStringLiteral("ITSM: feed had %1").arg(entries(page.problems.size())));

    ItsmState& state = store_.state();
    const bool wasEnabled = state.enabled;
    state.enabled = page.enabled;
    itsmSwitch().noteFeed(page.enabled);

    if (page.rev) state.feedRev = page.rev;
    if (page.linkAllowlist) state.linkAllowList = page.linkAllowlist;
    if (page.firstName) state.firstName = page.firstName;
    state.tipOfDayEnabled = page.tipOfDayEnabled;
    state.supportRev = page.supportRev;
    if (page.branding) {
        state.branding = page.branding;
        _brandingAssigned();
        if (page.brandingVersion) state.brandingVersion = page.brandingVersion;
    }

    const Instant now = _now();
    int added = 0;
    int changed = 0;
    int removed = 0;
    // A page applies at most so many campaigns, in page order: the state and the views over it
    // stay bounded whatever one page holds.
    const std::size_t applied = std::min(page.campaigns.size(), kMaxCampaignsPerPage);
    if (applied < page.campaigns.size()) {
        const QString line = QStringLiteral("ITSM: feed page held %1 campaigns; the first %2 applied, %3 skipped")
                                 .arg(page.campaigns.size())
                                 .arg(applied)
                                 .arg(page.campaigns.size() - applied);
        log.warn ? log.warn(line) : itsmWarn(line);
    }
    // Organisation content over its bounds was cut as the page was read: one warning names the campaign.
    const auto bounded = [this](const FeedCampaign& campaign) {
        jsonRead::Json kept = RenderSpec::boundedForStorage(campaign.renderSpec);
        if (campaign.questionsCut) {
            const QString line = QStringLiteral("ITSM: campaign %1 rev %2: questions over their bounds were cut (%3 options, %4 characters "
                                                "a prompt, %5 an option or help text)")
                                     .arg(campaign.campaignId)
                                     .arg(campaign.rev)
                                     .arg(QuestionBounds::kOptions)
                                     .arg(QuestionBounds::kPromptRunes)
                                     .arg(QuestionBounds::kLabelRunes);
            log.warn ? log.warn(line) : itsmWarn(line);
        }
        return kept;
    };
    for (std::size_t i = 0; i < applied; ++i) {
        const FeedCampaign& campaign = page.campaigns[i];
        CampaignRecord* record = _recordOf(campaign.campaignId);
        if (record == nullptr) {
            CampaignRecord made;
            made.id = campaign.campaignId;
            made.rev = campaign.rev;
            made.renderSpec = bounded(campaign);
            made.trust = campaign.trust;
            made.receivedAt = now;
            made.snoozeCount = campaign.snoozeCount;
            state.campaigns.put(std::move(made));
            _syncAttempts(*_recordOf(campaign.campaignId), campaign.quizAttemptsUsed);
            ++added;
            continue;
        }
        // A closed campaign is never reopened, whatever the feed says.
        if (record->closed) continue;
        if (record->rev != campaign.rev) {
            record->rev = campaign.rev;
            record->renderSpec = bounded(campaign);
            record->trust = campaign.trust;
            if (!quizActive(*record)) {
                if (const auto timer = _timers.find(record->id); timer != _timers.end()) {
                    std::unique_ptr<QuizTimerController> clock = std::move(timer->second);
                    _timers.erase(timer);
                    clock->dispose();
                }
            }
            ++changed;
        }
        record->snoozeCount = std::max<std::int64_t>(record->snoozeCount, campaign.snoozeCount);
        _syncAttempts(*record, campaign.quizAttemptsUsed);
    }

    if (resetSeen) {
        for (const QString& id : openIds()) {
            CampaignRecord* record = _recordOf(id);
            if (record == nullptr || record->closed || record->completedAt || resetSeen->contains(id)) continue;
            _close(*record, ClosedReason::tombstone);
            ++removed;
        }
    }

    for (const FeedTombstone& tombstone : page.tombstones) {
        CampaignRecord* record = _recordOf(tombstone.campaignId);
        if (record == nullptr || record->closed) continue;
        // Completed here: the user closes it (the rest of a hold, a quiz result).
        if (tombstone.reason == QStringLiteral("completed") && record->completedAt) continue;
        _close(*record, ClosedReason::tombstone, tombstone.reason);
        ++removed;
    }

    if (added > 0 || changed > 0 || removed > 0 || wasEnabled != state.enabled) {
        log.info(QStringLiteral("ITSM: feed rev %1 enabled=%2 +%3 ~%4 -%5")
                     .arg(state.feedRev.value_or(0))
                     .arg(state.enabled ? QStringLiteral("true") : QStringLiteral("false"))
                     .arg(added)
                     .arg(changed)
                     .arg(removed));
    }

    _expireDue();
    store_.markDirty();
    _scheduleWake();
    if (page.branding) _refreshLogo();
    notify();
}
