#pragma once
// The one campaign engine of the app: it keeps the signed-in user's campaign records in the
// state document, builds the message view of each record, decides which message is shown now
// and which ones wait, closes records and wakes at the next schedule or snooze boundary, follows
// the ITSM switch and the signed-in account, and delivers every report through the outbox of
// the state document, which survives a crash.
//
// All of it runs on the app's event loop. Listeners hear every change a view must show; a
// listener, timer slot or continuation that throws is reported and never reaches the loop.
//
// The engine's operations are spread over files by concern: records and the current message
// (itsm_engine.cpp), the outbox (itsm_engine_outbox.cpp), user actions (itsm_engine_actions.cpp),
// quizzes (itsm_engine_quiz.cpp), the feed (itsm_engine_feed.cpp) and the logo (itsm_engine_logo.cpp).

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/itsm/agent/latency_tracker.h"
#include "app/itsm/agent/poll_submission.h"
#include "app/itsm/agent/quiz_submission.h"
#include "app/itsm/agent/quiz_view.h"
#include "app/itsm/data/feed_poller.h"
#include "app/itsm/data/feed_wire.h"
#include "app/itsm/data/itsm_state.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/change_notifier.h"
#include "app/itsm/model/itsm_message.h"
#include "app/itsm/model/itsm_queue.h"
#include "app/itsm/model/json_read.h"
#include "app/itsm/model/link_policy.h"
#include "app/itsm/model/quiz_timer.h"
#include "app/process/one_shot_timer.h"
#include "app/process/tick_source.h"

class CampaignApi;
class ItsmSession;
class ItsmSessionHolder;

// What a report carries besides its campaign and kind (each absent unless the report has it).
struct ReportDetails {
    std::optional<std::int64_t> latencyMs;
    std::optional<jsonRead::Json> answers;
    std::optional<jsonRead::Json> comments;
    std::optional<std::int64_t> elapsedS;
    std::optional<std::int64_t> snoozeSeq;
    std::optional<std::int64_t> quizAttempt;
    std::optional<jsonRead::Instant> startedAt;
};

// A version-4 UUID in its 36-character text form, from `random` (16 bytes from the system's
// secure source unless given).
using RandomBytes = std::function<void(unsigned char* into, std::size_t count)>;
QString newEventId(const RandomBytes& random = {});

class ItsmEngine : public QObject {
public:
    using Instant = jsonRead::Instant;
    using Json = jsonRead::Json;
    using Listener = std::function<void()>;
    // Opens a URI with the operating system; answers whether it was opened.
    using Launcher = std::function<QFuture<bool>(const QUrl&)>;
    using Elapsed = std::chrono::microseconds;

    // The switch is the process's unless given (tests); the API's client must gate its routes by
    // the same one.
    ItsmEngine(CampaignApi& api, Launcher launcher, ItsmStore& store, ItsmSwitch& itsmSwitch = ItsmSwitch::instance());
    ~ItsmEngine() override;
    ItsmEngine(const ItsmEngine&) = delete;
    ItsmEngine& operator=(const ItsmEngine&) = delete;

    CampaignApi& api() const { return api_; }
    const Launcher& launcher() const { return launcher_; }
    ItsmStore& store() const { return store_; }

    // Set by the shell while it follows this engine: shows a problem toast.
    std::function<void(const QString&)> onProblem;
    // Where information and warning lines go (the ITSM log and `itsmWarn`; tests replace it).
    ItsmStoreLog log;

    // The listener stays while the subscription lives.
    [[nodiscard]] ChangeNotifier::Subscription listen(Listener listener) { return notifier_.listen(std::move(listener)); }
    // The listener stays for the life of the engine.
    void addListener(Listener listener) { notifier_.addListener(std::move(listener)); }
    // Calls every listener; one that throws is reported and the others still run.
    void notify() { notifier_.notify(); }

    // ---- reading (no side effects beyond the message memo)
    bool enabled() const;
    std::optional<ItsmMessage> current();
    // The current message first, then the others visible now.
    std::vector<ItsmMessage> visible();
    ItsmQueue queue();
    std::optional<CampaignRecord> record(const QString& id) const;
    std::optional<ItsmMessage> message(const QString& id);
    ItsmMessage _messageOf(const CampaignRecord& record);
    std::optional<QString> firstName() const;
    bool tipOfDayEnabled() const;
    std::optional<Instant> deviceRemoved() const;
    std::optional<Json> shellNotices() const;
    std::optional<Instant> lastPolicySync() const;
    std::optional<QString> ztnaFeatureSeen() const;
    std::optional<Json> supportState() const;
    std::optional<std::int64_t> supportRev() const;
    // A duration that never decreases and runs on while the computer sleeps.
    Elapsed quizClock();

    // ---- slots kept for other parts (none notifies)
    void saveShellNotices(Json notices);
    void saveLastPolicySync(Instant when);
    void noteZtnaFeature(const QString& word);
    void saveSupportState(Json support);
    QFuture<void> flushState();
    void saveDeviceRemoved(std::optional<Instant> when);
    void _saveItsmOff(bool off);

    // ---- lifecycle
    QFuture<ItsmLoadReport> load();
    QFuture<void> shutdown();

    // ---- records and the current message
    // The open or closed record in the state, or none.
    CampaignRecord* _recordOf(const QString& id);
    void _close(CampaignRecord& record, ClosedReason reason, std::optional<QString> by = std::nullopt);
    // The state's branding was assigned: message views are built again (compared by revision,
    // never by the object, which may be megabytes).
    void _brandingAssigned();
    // At most this many campaigns of one feed page are applied.
    static constexpr std::size_t kMaxCampaignsPerPage = 5000;
    void _expireDue();
    void _scheduleWake();
    void _onSession();
    void _noteNoAccount();
    void _switchAccount(const QString& account);
    void _onItsm();
    // Whether the switch keeps campaigns off now.
    bool _switchedOff() const;
    // The engine's monotonic stopwatch.
    Elapsed _elapsed() const;
    static Instant _now();

    // ---- the outbox
    // Queues a report. Inside a user action it is written with everything else the action changed
    // when the action returns; outside one it is written at once.
    void _enqueue(const CampaignRecord& record, ItsmReport report, ReportDetails details = {});
    // While one lives, the reports and closes of the running user action gather into one write,
    // made when the outermost one ends: on disk before the action returns.
    class ActionWrite {
    public:
        explicit ActionWrite(ItsmEngine& engine) : engine_(engine) { ++engine_.actionDepth_; }
        ~ActionWrite();
        ActionWrite(const ActionWrite&) = delete;
        ActionWrite& operator=(const ActionWrite&) = delete;
        // The action's changes are written even when it queued no report (a dismissal's close).
        void writeAlways() { engine_.actionWritePending_ = true; }

    private:
        ItsmEngine& engine_;
    };
    QFuture<void> drainOutbox();
    std::optional<QString> _reportAccount() const;
    std::vector<OutboxEntry> _sendable() const;
    QFuture<bool> _drainLoop();
    QFuture<bool> _drain();
    QFuture<bool> _sendBatch(std::vector<OutboxEntry> batch);
    static std::optional<std::int64_t> _errorCode(const Json& body);
    void _onAcked(const OutboxEntry& entry, const RespondResult& result);

    // ---- steps of the quiz flow, the latency clock and the logo
    void _latencyResume(const CampaignRecord& record);
    void _latencyEnd(const QString& id);
    // A quiz left in progress by the last run: its clock brought up to date, resumed or timed out.
    void _resumeQuizAtLoad(const QString& id);
    void _startQuizClock(const QString& id);
    void _onQuizVerdict(const OutboxEntry& entry, const RespondResult& result);
    QFuture<void> _loadCachedLogo();
    void _refreshLogo();

    // ---- user actions on notices, polls and links (itsm_engine_actions.cpp) and the quiz flow
    // (itsm_engine_quiz.cpp)
    // Display-to-completion clock of each record.
    LatencyTracker latency{[this] { return _elapsed(); }};
    // The card was painted: the first time, a "displayed" report.
    void firstPaint(const QString& id);
    void acknowledge(const QString& id);
    // Closes a completed record.
    void finish(const QString& id);
    void dismiss(const QString& id);
    void snooze(const QString& id, const QDateTime& until);
    QFuture<bool> openLink(const LinkOpenIntent& intent);
    QFuture<bool> openBodyLink(const QUrl& uri);
    bool openFailed(const QString& id) const;
    // Over the state's allow-list, built on each read.
    LinkPolicy linkPolicy() const;
    void submitPoll(const PollSubmission& submission);
    std::optional<AnswerDraft> draftFor(const QString& id);
    void draftChanged(const QString& id, const AnswerDraft& draft);
    std::optional<Instant> submittedAt(const QString& id) const;
    // When the user acknowledged this revision of the notice in this run, else none.
    std::optional<Instant> acknowledgedAt(const QString& id) const;
    // Reports a completion: "displayed" first when the card was never painted, the latency, the
    // completion time.
    void _complete(CampaignRecord& record, ItsmReport report, ReportDetails details = {});
    // Only a failure-free, true answer of the launcher is true; a failure is reported.
    QFuture<bool> _launch(const QUrl& uri);

    // The record's countdown, made on first use (the record must exist).
    QuizTimerController& timerFor(const QString& id);
    QuizView quizView(const QString& id);
    void quizStarted(const QString& id);
    void submitQuiz(const QuizSubmission& submission);
    void retakeQuiz(const QString& id);
    void finishQuizWithoutPassing(const QString& id);
    void _timedOut(const QString& id);
    void _submitQuizRecord(CampaignRecord& record, const QuizSubmission& submission, std::optional<std::int64_t> timedOutAt,
                           std::optional<QuizTimerController::Duration> used = std::nullopt);
    // The feed's count of attempts used elsewhere.
    void _syncAttempts(CampaignRecord& record, std::optional<std::int64_t> used);
    QuizRetake _retakeOf(const CampaignRecord& record);
    QuizTimerController::Duration _quizLimit(const CampaignRecord& record);
    bool _retakeAllowed(const CampaignRecord& record, const QuizResult& result, const RespondResult& reply);
    // After a 325: sends the attempt again under the backend's count when that is allowed.
    bool _resyncAttempt(CampaignRecord& record, const OutboxEntry& entry, std::optional<std::int64_t> used);
    std::map<int, std::unique_ptr<OneShotTimer>> _ackHolds;  // never cancelled; each drops itself
    int _nextAckHold = 0;
    std::vector<std::unique_ptr<QuizTimerController>> _retiredTimers;  // dropped on the next turn

    // ---- the feed and the branding logo (itsm_engine_feed.cpp, itsm_engine_logo.cpp)
    // One poll: the pages the backend has now (up to `engine.max_pages_per_poll`), each applied,
    // then the outbox drained. Never fails: every failure becomes the report.
    QFuture<PollReport> poll();
    // One page into the records and the account-wide values. `resetSeen`: the ids of a
    // resynchronisation that ends with this page; open records not in it are closed.
    void applyFeed(const FeedSnapshot& page, const std::optional<std::set<QString>>& resetSeen = std::nullopt);
    // Deletes every cached logo and logo temporary but the one of `sha256`; false, with the
    // failure described in `why`, when it stopped.
    bool _deleteOtherLogos(const QString& sha256, QString& why);
    // Writes the file whole or not at all; false, with the failure described in `why`, when not.
    QFuture<bool> _writeLogoCache(ItsmFolder& folder, const QString& name, const QByteArray& bytes, std::shared_ptr<QString> why);
    // "logo-<sha256>.img".
    static QString _logoName(const QString& sha256);

    // ---- state (named as the engine's members; read by the sibling files and tests)
    struct MemoKey {
        std::int64_t rev = 0;
        std::int64_t snoozeCount = 0;
        std::optional<Instant> snoozeUntil;
        std::uint64_t branding = 0;
        const char* logo = nullptr;
        qsizetype logoSize = 0;
        bool operator==(const MemoKey&) const = default;
    };
    struct Memo {
        MemoKey key;
        ItsmMessage message;
    };

    const std::chrono::milliseconds _ackHold;  // `engine.ack_hold_ms`, read once
    bool _off = false;
    bool _loaded = false;
    bool _noAccountWarned = false;
    std::map<QString, Memo> _messages;
    std::map<QString, std::unique_ptr<QuizTimerController>> _timers;
    std::map<QString, Instant> _submittedAt;
    struct Acknowledged {
        std::int64_t rev = 0;
        Instant at{};
    };
    std::map<QString, Acknowledged> _acknowledgedAt;
    std::optional<QString> _pinned;
    OneShotTimer _wake;
    std::optional<QFuture<void>> _draining;
    bool _again = false;
    std::optional<Elapsed> _sendAfter;
    std::optional<QByteArray> _logo;
    std::optional<QString> _logoSha;
    QSet<QString> _opening;
    QSet<QString> _openFailed;
    Elapsed _quizElapsed{0};
    std::optional<Elapsed> _lastElapsed;
    std::optional<TickSource::Clock::time_point> _lastWall;

    // How many message views were built (each a parse of its rendering), and how many drain
    // passes ran.
    std::size_t _viewsBuilt = 0;
    std::size_t _drainPasses = 0;

private:
    ItsmSessionHolder& sessions() const;
    ItsmSwitch& itsmSwitch() const { return switch_; }
    bool quizActive(const CampaignRecord& record) const;
    // The ids of the open records, taken before a pass that may close some.
    std::vector<QString> openIds() const;
    void scheduleDrain();
    void finishDrain(const std::exception_ptr& error);
    struct DrainPass;
    struct AlonePass;
    void loopStep(const std::shared_ptr<QPromise<bool>>& answer);
    void drainStep(const std::shared_ptr<DrainPass>& pass);
    void sendNext(const std::shared_ptr<DrainPass>& pass, const QFuture<void>& flushed, const std::function<void()>& settleChanged);
    void afterBatch(const std::shared_ptr<DrainPass>& pass, const QFuture<bool>& sent, const std::function<void()>& settleChanged);
    void sendAloneStep(const std::shared_ptr<AlonePass>& pass);
    void settleSent(const QFuture<std::vector<RespondResult>>& call, std::vector<OutboxEntry>& batch,
                    const std::shared_ptr<QPromise<bool>>& answer);
    void settle(const std::vector<OutboxEntry>& batch, const std::vector<RespondResult>& results, bool& again);
    void settleRefused(const OutboxEntry& entry, int status, const Json* body);
    void dropEntry(const QString& eventId);
    OutboxEntry* entryOf(const QString& eventId);

    CampaignApi& api_;
    Launcher launcher_;
    ItsmStore& store_;
    ItsmSwitch& switch_;
    TickSource::Monotonic::time_point startedAt_;
    ChangeNotifier notifier_{QStringLiteral("ItsmEngine")};
    ChangeNotifier::Subscription sessionWatch_;
    ChangeNotifier::Subscription switchWatch_;
    std::uint64_t brandingRevision_ = 0;
    bool drainQueued_ = false;
    int actionDepth_ = 0;
    bool actionWritePending_ = false;
    // Writes the state now (a failure falls back to the debounced write) and drains after.
    void writeReports();
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
