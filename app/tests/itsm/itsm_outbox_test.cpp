// The outbox against the backend stand-in over real TLS: batches, per-item verdicts, refusals,
// rate limits, accounts, and replies a broken or hostile backend might send.

#include <signal.h>

#include <map>
#include <set>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "app/tests/itsm/campaign_samples.h"
#include "app/tests/itsm/engine_rig.h"
#include "CampaignBackend.h"
#include "ChildProcess.h"

namespace {

using namespace campaign_samples;
using zeph::testing::CampaignBackend;
using zeph::testing::ItemVerdict;
using zeph::testing::Reply;
using namespace std::chrono_literals;
using nlohmann::json;

const TickSource::Clock::time_point kStart{std::chrono::seconds(1738310709)};
const Instant kT0 = std::chrono::floor<std::chrono::microseconds>(kStart);

// What the stand-in's respond route saw, read back through its records.
class RespondView {
public:
    explicit RespondView(zeph::testing::BackendStandIn& standIn) : campaigns(standIn) {}

    std::vector<json> calls() const {
        std::vector<json> items;
        for (const std::string& body : campaigns.respondBodies()) items.push_back(json::parse(body).at("items"));
        return items;
    }
    int callCount() const { return static_cast<int>(campaigns.respondBodies().size()); }
    std::vector<std::size_t> batchSizes() const {
        std::vector<std::size_t> sizes;
        for (const json& items : calls()) sizes.push_back(items.size());
        return sizes;
    }
    // Event ids taken (each once) and how often each arrived.
    std::map<std::string, int> taken() const {
        std::map<std::string, int> ids;
        for (const json& item : campaigns.recordedItems()) ++ids[item.value("event_id", std::string())];
        return ids;
    }
    std::map<std::string, int> arrivals() const {
        std::map<std::string, int> ids;
        for (const json& items : calls()) {
            for (const json& item : items) ++ids[item.value("event_id", std::string())];
        }
        return ids;
    }

    CampaignBackend campaigns;
};

Reply results(const std::vector<json>& each) {
    json list = json::array();
    for (std::size_t i = 0; i < each.size(); ++i) {
        json result = each[i];
        result["index"] = i;
        list.push_back(result);
    }
    return Reply::json(200, json{{"results", list}}.dump());
}

class ItsmOutboxTest : public ::testing::Test {
public:
    ItsmOutboxTest() {
        engine = &rig->start([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
        rig->signIn(std::pair{7LL, 12LL});
        rig->store.state().enabled = true;
        rig->store.state().campaigns.put(record(rendering("c-1", "notice"), kT0));
        rig->store.state().campaigns.put(record(rendering("c-2", "poll"), kT0));
    }
    ~ItsmOutboxTest() override { ItsmConfig::setSettingsSource({}); }

    CampaignRecord& campaign(const char* id = "c-1") { return *engine->_recordOf(QString::fromLatin1(id)); }
    const std::vector<OutboxEntry>& outbox() const { return rig->store.state().outbox; }

    void enqueue(int count, ItsmReport report = ItsmReport::acknowledged) {
        for (int i = 0; i < count; ++i) engine->_enqueue(campaign(), report);
    }

    // Lets the loop run the drains asked for (at the end of a turn) until none is left.
    bool settle() {
        return waitUntil([this] {
            for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
            return !engine->_draining;
        });
    }

    bool drainAndSettle() {
        engine->drainOutbox();
        return settle();
    }

    AppTestRoot root;
    ManualTickSource clock{kStart};
    zeph::testing::BackendStandIn standIn;
    RespondView backend{standIn};
    std::unique_ptr<EngineRig> rig = std::make_unique<EngineRig>(&standIn);
    ItsmEngine* engine = nullptr;
};

TEST_F(ItsmOutboxTest, FortyFiveGoOutAsTwentyTwentyFiveInOneDrain) {
    enqueue(45);
    ASSERT_TRUE(settle());
    EXPECT_EQ(backend.batchSizes(), (std::vector<std::size_t>{20, 20, 5}));
    EXPECT_TRUE(outbox().empty());
    std::set<std::string> ids;
    for (const auto& [id, count] : backend.taken()) {
        EXPECT_EQ(count, 1);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 45u);
}

TEST_F(ItsmOutboxTest, RefusedBatchIsSentOneByOne) {
    backend.campaigns.queueRespondReplies({Reply::json(400, R"({"code":17})"), results({json{{"status", 200}}}),
                                           Reply::json(400, R"({"error_code":18})")});  // the second entry alone
    enqueue(3);
    ASSERT_TRUE(settle());
    EXPECT_EQ(backend.batchSizes(), (std::vector<std::size_t>{3, 1, 1, 1}));
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(backend.taken().size(), 1u);  // the first was answered by the queued reply
    EXPECT_EQ(rig->warnings, QStringList{"ITSM: server refused acknowledged report (HTTP 400, code 18)"});
}

TEST_F(ItsmOutboxTest, ConflictCountsAsDelivered) {
    backend.campaigns.queueRespondReplies({Reply::json(409, "{}")});
    enqueue(1);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(outbox().empty());
    EXPECT_TRUE(rig->warnings.isEmpty());
}

TEST_F(ItsmOutboxTest, TimeoutAndRateLimitKeepEveryEntry) {
    backend.campaigns.queueRespondReplies({Reply::json(408, "{}"), zeph::testing::retryAfterReply("120"),
                                           zeph::testing::retryAfterReply("120")});
    enqueue(3);
    ASSERT_TRUE(settle());
    EXPECT_EQ(outbox().size(), 3u);
    EXPECT_TRUE(rig->infos.last().startsWith("ITSM: report not sent (client: ")) << rig->infos.last();

    ASSERT_TRUE(drainAndSettle());
    EXPECT_EQ(backend.callCount(), 2);
    EXPECT_EQ(outbox().size(), 3u);
    EXPECT_EQ(rig->infos.last(), "ITSM: reports rate-limited; next try after 120 s");

    // 120 s of monotonic time, whatever the wall clock does.
    clock.setNow(clock.now() + std::chrono::hours(24 * 365));
    ASSERT_TRUE(drainAndSettle());
    clock.advance(119s);
    ASSERT_TRUE(drainAndSettle());
    EXPECT_EQ(backend.callCount(), 2);
    clock.advance(1s);
    ASSERT_TRUE(drainAndSettle());
    EXPECT_EQ(backend.callCount(), 3);
    EXPECT_EQ(outbox().size(), 3u);
}

TEST_F(ItsmOutboxTest, FarRetryAfterHoldsOnlyThePollCeiling) {
    backend.campaigns.queueRespondReplies({zeph::testing::retryAfterReply("31536000")});
    enqueue(1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(rig->infos.last(), "ITSM: reports rate-limited; next try after 3600 s");
    clock.advance(3599s);
    ASSERT_TRUE(drainAndSettle());
    EXPECT_EQ(backend.callCount(), 1);
    clock.advance(1s);
    ASSERT_TRUE(drainAndSettle());
    EXPECT_EQ(backend.callCount(), 2);
    EXPECT_TRUE(outbox().empty());
}

TEST_F(ItsmOutboxTest, FiftyServerErrorsDropTheEntry) {
    backend.campaigns.setVerdict("c-1", ItemVerdict{ItemVerdict::Kind::error, {}, json::object()});
    enqueue(1);
    ASSERT_TRUE(settle());
    for (int call = 2; call <= 50; ++call) {
        EXPECT_EQ(outbox().size(), 1u) << call;
        ASSERT_TRUE(drainAndSettle());
    }
    EXPECT_EQ(backend.callCount(), 50);
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(rig->warnings, QStringList{"ITSM: dropped a acknowledged report after 50 server errors"});
}

TEST_F(ItsmOutboxTest, WallClockRefusalIsRetriedOnceWithoutTimes) {
    campaign().displayedAt = kT0;
    backend.campaigns.setVerdict("c-1", ItemVerdict{ItemVerdict::Kind::rejected, {"items[0].displayed_at"}});
    enqueue(1);
    ASSERT_TRUE(settle());
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_TRUE(outbox().front().noWallClock);
    ASSERT_TRUE(drainAndSettle());
    const std::vector<json> calls = backend.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0][0].contains("displayed_at"));
    EXPECT_FALSE(calls[1][0].contains("displayed_at"));
    EXPECT_FALSE(calls[1][0].contains("completed_at"));
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(rig->warnings, QStringList{"ITSM: server refused acknowledged report (code -, rejected)"});
}

TEST_F(ItsmOutboxTest, RefusedSnoozeComesBackWithTheBackendsCount) {
    CampaignRecord& snoozed = campaign();
    snoozed.snoozeCount = 2;
    snoozed.snoozeUntil = kT0 + 1h;
    backend.campaigns.setVerdict("c-1", ItemVerdict{ItemVerdict::Kind::rejected, {}, json{{"code", 322}}});
    int notified = 0;
    engine->addListener([&] { ++notified; });
    ReportDetails details;
    details.snoozeSeq = 3;
    engine->_enqueue(snoozed, ItsmReport::snoozed, details);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(campaign().snoozeUntil);
    EXPECT_EQ(campaign().snoozeCount, 3);
    EXPECT_GT(notified, 0);
    EXPECT_TRUE(engine->message("c-1"));
    bool shown = false;
    for (const ItsmMessage& message : engine->visible()) shown = shown || message.rendering.id == "c-1";
    EXPECT_TRUE(shown);
}

TEST_F(ItsmOutboxTest, AcceptedSnoozeRaisesTheCount) {
    backend.campaigns.setVerdict("c-1", ItemVerdict{ItemVerdict::Kind::ok, {}, json{{"snooze_count", 4}}});
    ReportDetails details;
    details.snoozeSeq = 1;
    engine->_enqueue(campaign(), ItsmReport::snoozed, details);
    ASSERT_TRUE(settle());
    EXPECT_EQ(campaign().snoozeCount, 4);
}

TEST_F(ItsmOutboxTest, ReportsBeforeLoginBelongToTheFirstAccount) {
    rig = nullptr;
    rig = std::make_unique<EngineRig>(&standIn);
    engine = &rig->start();
    rig->store.state().enabled = true;
    rig->store.state().campaigns.put(record(rendering("c-1", "notice"), kT0));
    enqueue(2);
    ASSERT_TRUE(settle());
    EXPECT_EQ(backend.callCount(), 0);  // no session
    rig->signIn(std::pair{3LL, 4LL});
    for (const OutboxEntry& entry : outbox()) EXPECT_EQ(entry.account, QString("3:4"));
    ASSERT_TRUE(drainAndSettle());
    EXPECT_EQ(backend.taken().size(), 2u);
    EXPECT_TRUE(outbox().empty());
}

TEST_F(ItsmOutboxTest, ReportsOfASessionWithoutAccountAreNeverSent) {
    rig->signIn(std::nullopt, QStringLiteral("anonymous"));
    enqueue(1);
    ASSERT_TRUE(settle());
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_EQ(outbox().front().account, QString("?"));
    ASSERT_TRUE(drainAndSettle());
    EXPECT_EQ(backend.callCount(), 0);
    rig->signIn(std::pair{7LL, 12LL}, QStringLiteral("back"));
    ASSERT_TRUE(drainAndSettle());
    EXPECT_EQ(backend.callCount(), 0);
    EXPECT_EQ(outbox().size(), 1u);
}

TEST_F(ItsmOutboxTest, ReportsOfAnotherAccountWait) {
    OutboxEntry other;
    other.eventId = newEventId();
    other.campaignId = QStringLiteral("c-1");
    other.occurredAt = kT0;
    other.account = QStringLiteral("7:99");
    rig->store.state().outbox.push_back(other);
    enqueue(1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(backend.batchSizes(), std::vector<std::size_t>{1});
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_EQ(outbox().front().eventId, other.eventId);
    EXPECT_EQ(outbox().front().attempts, 0);
}

TEST_F(ItsmOutboxTest, EventIdsAreVersionFourAndDistinct) {
    const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString id = newEventId();
        ASSERT_EQ(id.size(), 36);
        EXPECT_EQ(id[14], u'4');
        EXPECT_TRUE(QStringLiteral("89ab").contains(id[19])) << id.toStdString();
        EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000);
    const QString fixed = newEventId([](unsigned char* into, std::size_t count) { std::fill(into, into + count, 0xff); });
    EXPECT_EQ(fixed, "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST_F(ItsmOutboxTest, DrainRequestsDuringAPassGiveOneMorePass) {
    Reply held = results({json{{"status", 200}}});  // answers "ok" once released
    held.stall = true;
    backend.campaigns.queueRespondReplies({held});
    enqueue(1);
    ASSERT_TRUE(waitUntil([&] { return standIn.stalledCount() == 1; }));
    const std::size_t passes = engine->_drainPasses;
    const QFuture<void> running = engine->drainOutbox();
    engine->drainOutbox();
    engine->drainOutbox();
    EXPECT_EQ(engine->_drainPasses, passes);
    standIn.releaseStalled();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(running.isFinished());
    EXPECT_EQ(engine->_drainPasses, passes + 1);
}

TEST_F(ItsmOutboxTest, EnqueueWritesAtOnceAndDrainsAtTheEndOfTheTurn) {
    backend.campaigns.queueRespondReplies({Reply::stalled()});
    enqueue(1);
    EXPECT_FALSE(engine->_draining);  // not inside the caller's turn
    const QByteArray written = rig->folder()->files()->readBytes(ItsmStore::kStateName).result();
    EXPECT_TRUE(written.contains(outbox().front().eventId.toUtf8()));
    EXPECT_TRUE(waitUntil([&] { return backend.callCount() == 1; }));
    standIn.releaseStalled();
    ASSERT_TRUE(settle());
}

TEST_F(ItsmOutboxTest, AFailureInsideTheDrainEndsItAndReachesNoLoop) {
    backend.campaigns.queueRespondReplies({Reply::json(408, "{}")});
    engine->log.info = [](const QString&) { throw std::runtime_error("log sink broke"); };
    int notified = 0;
    engine->addListener([&] { ++notified; });
    enqueue(2);
    ASSERT_TRUE(settle());
    EXPECT_EQ(backend.callCount(), 1);
    EXPECT_EQ(outbox().size(), 2u);
    EXPECT_GT(notified, 0);  // marked and told
    // The engine drains again afterwards.
    engine->log.info = [](const QString&) {};
    ASSERT_TRUE(drainAndSettle());
    EXPECT_TRUE(outbox().empty());
}

// Replies a broken or hostile backend might send: none of them drops a report.
TEST_F(ItsmOutboxTest, HostileRepliesKeepTheEntries) {
    struct Row {
        const char* name;
        Reply reply;
        std::size_t kept;  // of 2
    };
    std::string deep = std::string(100, '[') + std::string(100, ']');
    const Row rows[] = {
        {"not an object", Reply::json(200, "[1,2]"), 2},
        {"results not a list", Reply::json(200, R"({"results":{"0":{"status":200}}})"), 2},
        {"index out of range", Reply::json(200, R"({"results":[{"index":2,"status":200},{"index":-1,"status":200}]})"), 2},
        {"index repeated", Reply::json(200, R"({"results":[{"index":0,"status":200},{"index":0,"status":200}]})"), 1},
        {"status of the wrong type", Reply::json(200, R"({"results":[{"status":"200"},{"status":true}]})"), 2},
        {"over the cap", Reply::json(200, R"({"results":[],"pad":")" + std::string(2200000, 'x') + "\"}"), 2},
        {"nested deeper than 64", Reply::json(200, R"({"results":)" + deep + "}"), 2},
        {"cut", Reply::json(200, R"({"results":[{"index":0,"status":200},{"ind)"), 2},
        {"empty", Reply::json(200, ""), 2},
        {"not JSON", Reply::text(200, "<html>ok</html>"), 2},
        {"dropped connection", Reply::dropped(), 2},
    };
    for (const Row& row : rows) {
        rig->store.state().outbox.clear();
        backend.campaigns.queueRespondReplies({row.reply});
        enqueue(2);
        ASSERT_TRUE(settle()) << row.name;
        EXPECT_EQ(outbox().size(), row.kept) << row.name;
        EXPECT_TRUE(rig->warnings.isEmpty()) << row.name << ": " << rig->warnings.join(" | ").toStdString();
    }
}

}  // namespace

// ---- kill -9: a fresh engine over the same folder sends every report the killed one made, and
// the backend takes each event id exactly once.

namespace {

class ItsmOutboxCrashTest : public ::testing::Test {
public:
    ItsmOutboxCrashTest() {
        const QString pem = root.path() + "/stand-in-root.pem";
        QFile file(pem);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(standIn.rootCaPem()));
        file.close();
        pemPath = pem.toStdString();
    }

    std::unique_ptr<zeph::testing::ChildProcess> run(const char* mode) {
        return std::make_unique<zeph::testing::ChildProcess>(zeph::testing::ChildProcess::Options{
            .args = {ITSM_OUTBOX_CHILD, mode, std::to_string(standIn.port()), pemPath},
            .env = {"VARN_ROOT=" + root.path().toStdString(), "HOME=" + root.home().toStdString()}});
    }

    // The event id the child said it made, once it has said so.
    std::string madeBy(const zeph::testing::ChildProcess& child) {
        std::string id;
        zeph::testing::ChildProcess::waitFor(
            [&] {
                const std::string out = child.stdoutText();
                const auto at = out.find("enqueued ");
                if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
                id = out.substr(at + 9, out.find('\n', at) - at - 9);
                return true;
            },
            20s);
        return id;
    }

    void killHard(zeph::testing::ChildProcess& child) {
        child.signal(SIGKILL);
        const zeph::testing::ExitStatus status = child.wait(20s);
        EXPECT_EQ(status.signal, SIGKILL);
    }

    // A fresh engine over the folder the child used sends what is pending.
    void restartAndDrain() {
        standIn.releaseStalled();
        EngineRig rig(&standIn);
        ItsmEngine& engine = rig.start();
        rig.signIn(std::pair{7LL, 12LL});
        engine.drainOutbox();
        // A start, a sign-in and a TLS round trip: on a loaded machine under the sanitizers that can
        // take far longer than the default wait, and the wait still ends as soon as the outbox is empty.
        ASSERT_TRUE(waitUntil([&] { return !engine._draining && rig.store.state().outbox.empty(); }, 120s));
    }

    AppTestRoot root;
    zeph::testing::BackendStandIn standIn;
    RespondView backend{standIn};
    std::string pemPath;
};

TEST_F(ItsmOutboxCrashTest, KilledWhileTheRespondCallStalls) {
    backend.campaigns.queueRespondReplies({Reply::stalled()});
    auto child = run("stall");
    const std::string id = madeBy(*child);
    ASSERT_FALSE(id.empty()) << child->stderrText();
    ASSERT_TRUE(standIn.waitForRequest("POST", zeph::testing::kCampaignRespondPath, 1, 20s));
    killHard(*child);
    restartAndDrain();
    EXPECT_EQ(backend.taken(), (std::map<std::string, int>{{id, 1}}));
}

TEST_F(ItsmOutboxCrashTest, KilledRightAfterAReportMadeWhileOff) {
    auto child = run("off");
    const std::string id = madeBy(*child);
    ASSERT_FALSE(id.empty()) << child->stderrText();
    const zeph::testing::ExitStatus status = child->wait(20s);
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_EQ(backend.callCount(), 0);
    restartAndDrain();
    EXPECT_EQ(backend.taken(), (std::map<std::string, int>{{id, 1}}));
}

TEST_F(ItsmOutboxCrashTest, KilledAfterTheVerdictBeforeItsWrite) {
    auto child = run("settled");
    const std::string id = madeBy(*child);
    ASSERT_FALSE(id.empty()) << child->stderrText();
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return child->stdoutText().find("settled") != std::string::npos; }, 20s))
        << child->stderrText();
    killHard(*child);
    restartAndDrain();
    // Sent twice under the same event id, taken once: the second arrival was a repeat.
    EXPECT_EQ(backend.taken(), (std::map<std::string, int>{{id, 1}}));
    EXPECT_EQ(backend.arrivals(), (std::map<std::string, int>{{id, 2}}));
}

// A user action on a card that never reported its paint, killed as the action returns: a fresh
// load holds every report the action made (and a dismissal's close), and each is taken once.
struct ActionRow {
    const char* mode;
    std::vector<ItsmReport> reports;
    bool completed;
    std::optional<ClosedReason> closed;
};

class ItsmActionCrashTest : public ItsmOutboxCrashTest, public ::testing::WithParamInterface<ActionRow> {};

TEST_P(ItsmActionCrashTest, EveryReportOfTheActionIsOnDiskWhenItReturns) {
    const ActionRow& row = GetParam();
    auto child = run(row.mode);
    const zeph::testing::ExitStatus status = child->wait(20s);
    ASSERT_EQ(status.signal, SIGKILL) << child->stderrText();
    EXPECT_EQ(backend.callCount(), 0);

    std::set<std::string> made;
    {
        EngineRig fresh;
        QFuture<ItsmLoadReport> loading = fresh.store.load();
        ASSERT_TRUE(waitUntil([&] { return loading.isFinished(); }));
        EXPECT_FALSE(loading.result().reason);
        std::vector<ItsmReport> reports;
        for (const OutboxEntry& entry : fresh.store.state().outbox) {
            reports.push_back(entry.report);
            made.insert(entry.eventId.toStdString());
        }
        EXPECT_EQ(reports, row.reports);
        const CampaignRecord* record = fresh.store.state().campaigns.find(QStringLiteral("c-1"));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->completedAt.has_value(), row.completed);
        EXPECT_EQ(record->closed, row.closed);
    }
    restartAndDrain();
    std::map<std::string, int> once;
    for (const std::string& id : made) once[id] = 1;
    EXPECT_EQ(backend.taken(), once);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, ItsmActionCrashTest,
    ::testing::Values(ActionRow{"acknowledge", {ItsmReport::displayed, ItsmReport::acknowledged}, true, std::nullopt},
                      ActionRow{"poll", {ItsmReport::displayed, ItsmReport::submitted}, true, std::nullopt},
                      ActionRow{"quiz-finish", {ItsmReport::displayed, ItsmReport::quizFinished}, true, std::nullopt},
                      ActionRow{"dismiss", {ItsmReport::dismissed}, false, ClosedReason::dismissed}),
    [](const auto& info) {
        std::string name = info.param.mode;
        std::erase(name, '-');
        return name;
    });

}  // namespace
