/*
 * Drives the ITSM runtime through start, polling, stop and restart against a real folder under a
 * test root, with polling, posting, launching and time replaced by fakes. A start takes the
 * folder's lock, loads the stored state, publishes the engine and lets the poller run on the
 * manual clock, which moves only when a test advances it. The runtime works on objects the fixture
 * owns, so it has to be stopped and forgotten before they are replaced or destroyed. Child
 * processes stand in for other instances that hold the lock, and the last tests cover the poster
 * that refuses addresses without https.
 */
#include "app/itsm/itsm_runtime.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <csignal>
#include <memory>

#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/data/device_removal.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/step_chain.h"
#include "app/service/app_error.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "testing/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Every descriptor of this process that points into `directory`.
int descriptorsInto(const QString& directory) {
    int count = 0;
    QDir fds(QStringLiteral("/proc/self/fd"));
    // `QDir::System` is needed because descriptors may point to sockets, pipes and other things
    // that are not plain files.
    for (const QString& name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(name));
        // The slash keeps siblings out: for a directory ".../itsm", ".../itsm/state.json" counts
        // and ".../itsm2/x" does not.
        if (target == directory || target.startsWith(directory + QLatin1Char('/'))) ++count;
    }
    return count;
}

// Owns everything the runtime is given by pointer, together with the log and the poll count the
// tests look at. Each test has its own root, so stored state passes between the starts of one test
// only.
class ItsmRuntimeTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the runtime is stopped while the session holder,
    // switch, removal record and lifecycle it points to still exist.
    ~ItsmRuntimeTest() override { forget(); }

    // Takes the raw pointers of the switch and removal record as they are now, so it has to be
    // called again after `restartProcess()` has replaced them.
    ItsmRuntime::Parts parts() {
        ItsmRuntime::Parts parts;
        parts.sessions = &sessions;
        parts.itsmSwitch = itsmSwitch.get();
        parts.removal = removal.get();
        parts.lifecycle = &lifecycle;
        parts.launcher = [](const QUrl&) { return completedFuture([] { return true; }); };
        // Stands in for the engine's poll: it counts the call and answers at once, asking for the
        // next poll in 300 s.
        parts.poll = [this](ItsmEngine&) {
            ++polls;
            return completedFuture([] { return PollReport{PollOutcome::ok, false, 300s, std::nullopt}; });
        };
        parts.post = [](const Json&, RemovalConfirmDone done) { done({RemovalConfirmAnswer{200, std::nullopt}, std::nullopt}); };
        parts.loginBody = [] { return Json{{"key_value", "12_secret"}}; };
        // A fixed seed makes the jitter of the poll times the same in each run.
        parts.pollSeed = 5;
        parts.log = [this](const QString& text, bool warning) { log << (warning ? QStringLiteral("W ") : QString()) + text; };
        return parts;
    }

    // Starts with the given parts, or with `parts()` if there are none, and waits for the outcome;
    // null means the start was refused. The check is an EXPECT because gtest's ASSERT cannot be
    // used in a function that returns a value.
    ItsmRuntime* start(ItsmRuntime::KeptAppJsonHook hook = {}, std::optional<ItsmRuntime::Parts> given = std::nullopt) {
        const QFuture<ItsmRuntime*> started = ItsmRuntime::start(
            ItsmBackendConfig{QStringLiteral("backend.example.test"), 443, QString()}, std::move(hook), nullptr, [] {},
            given ? std::move(*given) : parts());
        EXPECT_TRUE(waitUntil([&] { return started.isFinished(); }));
        return started.result();
    }

    void stop(ItsmRuntime* runtime) {
        const QFuture<void> stopped = runtime->stop();
        ASSERT_TRUE(waitUntil([&] { return stopped.isFinished(); }));
    }

    // Stops and forgets the runtime: the next start is a new process's.
    void forget() {
        // The stop has to finish first, since forgetting only clears the record of the current
        // runtime and would leave the folder locked for the next start.
        if (ItsmRuntime* runtime = ItsmRuntime::current()) stop(runtime);
        ItsmRuntime::_forgetForTests();
    }

    // The switch and the removal record of a new process.
    void restartProcess() {
        // The old runtime points to the old switch and removal record, so it must be gone before
        // they are replaced. The folder on disk stays, so whatever the next start knows of the
        // past was read from there.
        forget();
        itsmSwitch = std::make_unique<ItsmSwitch>();
        removal = std::make_unique<DeviceRemoval>();
    }

    QString folder() const { return root.home() + QStringLiteral("/Library/Application Support/VarnSecure/itsm"); }

    // Declared first and so destroyed last, after the objects that may use its folders.
    AppTestRoot root;
    ManualTickSource clock;
    ItsmLifecycle lifecycle;
    ItsmSessionHolder sessions;
    std::unique_ptr<ItsmSwitch> itsmSwitch = std::make_unique<ItsmSwitch>();
    std::unique_ptr<DeviceRemoval> removal = std::make_unique<DeviceRemoval>();
    QStringList log;
    int polls = 0;
};

TEST_F(ItsmRuntimeTest, StartsPublishesTheEngineAndPollsAtOnce) {
    ItsmRuntime* runtime = start();
    ASSERT_NE(runtime, nullptr) << log.join("\n").toStdString();
    EXPECT_EQ(ItsmRuntime::current(), runtime);
    EXPECT_EQ(ItsmRuntime::running().value(), &runtime->engine());
    EXPECT_EQ(ItsmRuntime::window().value(), nullptr);
    EXPECT_TRUE(log.contains("ITSM: backend https://backend.example.test:443")) << log.join("\n").toStdString();
    EXPECT_TRUE(log.contains("ITSM: no native card window here (macos); messages go to the Inbox in the main window"));
    // The first poll is due at once but still waits for a tick; advancing by nothing lets it run.
    clock.advance(0ms);
    EXPECT_EQ(polls, 1);
    // A tenth off 300 s gives 270 s as the earliest second poll, so 269 s must show none. The 62 s
    // that follow lead to 331 s, past the interval even with a tenth added, and too early for a
    // third poll.
    clock.advance(269s);  // the backend's 300 s, less at most 10 % jitter
    EXPECT_EQ(polls, 1);
    clock.advance(62s);
    EXPECT_EQ(polls, 2);
}

TEST_F(ItsmRuntimeTest, ASecondStartWhileRunningReturnsNullAndChangesNothing) {
    ItsmRuntime* runtime = start();
    ASSERT_NE(runtime, nullptr);
    // The copy shows that the refused start does not write a single line, not even the backend
    // address.
    const QStringList before = log;
    EXPECT_EQ(start(), nullptr);
    EXPECT_EQ(ItsmRuntime::current(), runtime);
    EXPECT_EQ(ItsmRuntime::running().value(), &runtime->engine());
    EXPECT_EQ(log, before);
}

TEST_F(ItsmRuntimeTest, WithTheLockHeldByAnotherProcessItWarnsAndHoldsNothing) {
    zeph::testing::ChildProcess child({.args = {ITSM_FOLDER_CHILD, "hold-lock"},
                                       .env = {"VARN_ROOT=" + root.path().toStdString(), "HOME=" + root.home().toStdString()}});
    // Waits until the child says it has the lock; starting sooner could let this process win it.
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return child.stdoutText() == "locked\n"; }, 20s))
        << child.stdoutText() << child.stderrText();

    EXPECT_EQ(start(), nullptr);
    EXPECT_TRUE(log.contains("W ITSM: not started: another Varn (another signed-in user) runs it: the lock is held"))
        << log.join("\n").toStdString();
    EXPECT_EQ(ItsmRuntime::running().value(), nullptr);
    // A refused start must close whatever it opened while trying, or each retry would leak a
    // descriptor.
    EXPECT_EQ(descriptorsInto(folder()), 0);

    // A failed start may be tried again once the other process is gone.
    child.signal(SIGKILL);
    // SIGKILL leaves the child no chance to unlock, so the lock goes with the process. Waiting for
    // its end keeps the next start from meeting a lock still held.
    child.wait(20s);
    EXPECT_NE(start(), nullptr) << log.join("\n").toStdString();
    EXPECT_GT(descriptorsInto(folder()), 0);
    forget();
    EXPECT_EQ(descriptorsInto(folder()), 0);
}

// The child keeps writing to its store while this process tries to start a hundred times. Each
// refusal must leave the folder alone, which is checked by loading what the child wrote after it
// is killed.
TEST_F(ItsmRuntimeTest, StartsBesideAWritingInstanceNeverTouchItsFolder) {
    zeph::testing::ChildProcess writer({.args = {ITSM_FOLDER_CHILD, "store"},
                                        .env = {"VARN_ROOT=" + root.path().toStdString(), "HOME=" + root.home().toStdString()}});
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return writer.stdoutText() == "started\n"; }, 20s))
        << writer.stdoutText() << writer.stderrText();

    const QString held = QStringLiteral("W ITSM: not started: another Varn (another signed-in user) runs it: the lock is held");
    // The loop variable hides the fixture's method, hence `this->start()` below. The many rounds
    // give refused starts a chance to fall into the middle of a write.
    for (int start = 0; start < 100; ++start) {
        log.clear();
        ASSERT_EQ(this->start(), nullptr) << start;
        // Compares the whole log, so an extra line about loading or moving the state would fail as
        // well.
        ASSERT_EQ(log, QStringList{held}) << start;
        ASSERT_EQ(descriptorsInto(folder()), 0);
        // Makes the next round the first start of a new process again.
        forget();
    }
    writer.signal(SIGKILL);
    writer.wait(20s);
    // The child has printed nothing since its first line, so it reported no trouble during the
    // starts.
    EXPECT_EQ(writer.stdoutText(), "started\n") << writer.stderrText();
    // Looks one level up, where a folder moved aside or created anew would stand beside "itsm".
    const QStringList siblings = QDir(folder() + QStringLiteral("/..")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    EXPECT_EQ(siblings, QStringList{"itsm"});

    // What the writer flushed loads whole: its records and its reports, the newest last.
    const std::shared_ptr<SecureFolder> opened = PosixSecureDir::mac().open({}).result();
    ASSERT_TRUE(opened);
    // Reads the folder directly, without a runtime, so the load report can be checked field by
    // field.
    ItsmStore store(opened->directory(), opened->files(), {});
    const QFuture<ItsmLoadReport> loading = store.load();
    ASSERT_TRUE(waitUntil([&] { return loading.isFinished(); }));
    EXPECT_FALSE(loading.result().reason);
    EXPECT_FALSE(loading.result().quarantinedTo);
    EXPECT_TRUE(loading.result().dropped.empty());
    EXPECT_FALSE(store.state().campaigns.empty());
    const std::vector<OutboxEntry>& outbox = store.state().outbox;
    ASSERT_FALSE(outbox.empty());
    // The writer's event ids are "e-<pid>-<number>", so the prefix also proves that the reports
    // are this child's.
    const QString prefix = QStringLiteral("e-%1-").arg(writer.pid());
    // Numbers must rise by one from entry to entry: after "e-41-7" comes "e-41-8". A lost,
    // repeated or reordered report breaks the chain. The first number is left open.
    for (std::size_t i = 0; i < outbox.size(); ++i) {
        ASSERT_TRUE(outbox[i].eventId.startsWith(prefix)) << outbox[i].eventId.toStdString();
        if (i > 0) {
            EXPECT_EQ(outbox[i].eventId.mid(prefix.size()).toInt(), outbox[i - 1].eventId.mid(prefix.size()).toInt() + 1);
        }
    }
    opened->release();
}

TEST_F(ItsmRuntimeTest, TwoStartsAtOnceLeaveOneRunningThatKeepsItsLock) {
    const ItsmBackendConfig config{QStringLiteral("backend.example.test"), 443, QString()};
    const QFuture<ItsmRuntime*> first = ItsmRuntime::start(config, {}, nullptr, [] {}, parts());
    // Called before the first start is awaited, so it meets a start that may still be under way
    // and not yet a current runtime.
    const QFuture<ItsmRuntime*> second = ItsmRuntime::start(config, {}, nullptr, [] {}, parts());
    ASSERT_TRUE(waitUntil([&] { return first.isFinished() && second.isFinished(); }));
    ASSERT_NE(first.result(), nullptr);
    EXPECT_EQ(second.result(), nullptr);

    // The refused start released only its own: another process still cannot take the lock.
    zeph::testing::ChildProcess child({.args = {ITSM_FOLDER_CHILD, "hold-lock"},
                                       .env = {"VARN_ROOT=" + root.path().toStdString(), "HOME=" + root.home().toStdString()}});
    // The child prints "refused" when it cannot get the lock; had the second start released the
    // first one's lock, it would print "locked".
    EXPECT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return child.stdoutText() == "refused\n"; }, 20s))
        << child.stdoutText() << child.stderrText();
    child.signal(SIGKILL);
    child.wait(20s);
}

TEST_F(ItsmRuntimeTest, NoLockableFolderWarnsWithTheCandidates) {
    ItsmRuntime::Parts given = parts();
    // The only candidate lies under the test root, so its path can be looked for in the warning,
    // which has to say which folders were tried.
    const QString candidate = root.path() + QStringLiteral("/nowhere");
    given.folders = PosixSecureDir([candidate] { return std::vector<PosixFolderSpec>{PosixFolderSpec::macUser(candidate, "/")}; },
                                   [] { return std::shared_ptr<PosixOps>(); }, QStringLiteral("the signed-in user (0700)"));
    EXPECT_EQ(start({}, std::move(given)), nullptr);
    ASSERT_FALSE(log.filter("W ITSM: not started: no folder could be locked to the signed-in user (0700) (").isEmpty())
        << log.join("\n").toStdString();
    EXPECT_TRUE(log.filter("not started").first().contains(candidate)) << log.join("\n").toStdString();
}

// The hook runs before the start completes and can fail in two ways: by throwing when called, or
// by returning a future that holds an exception. Either one has to become a warning and let the
// start go on.
TEST_F(ItsmRuntimeTest, AKeptAppJsonHookThatFailsDoesNotStopTheStart) {
    struct Row {
        const char* name;
        ItsmRuntime::KeptAppJsonHook hook;
    };
    const std::vector<Row> rows{
        {"throws", [](ItsmStore&) -> QFuture<void> { throw AppError(AppErrorKind::FileSystem, QStringLiteral("unreadable")); }},
        {"fails its answer",
         [](ItsmStore&) {
             return failedFuture<void>(std::make_exception_ptr(AppError(AppErrorKind::FileSystem, QStringLiteral("unreadable"))));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        ItsmStore* seen = nullptr;
        ItsmRuntime* runtime = start([&](ItsmStore& store) {
            seen = &store;
            return row.hook(store);
        });
        ASSERT_NE(runtime, nullptr) << log.join("\n").toStdString();
        // The hook gets the same store the engine later works on, so what it writes there is not
        // lost.
        EXPECT_EQ(seen, &runtime->engine().store());
        EXPECT_FALSE(log.filter("W ITSM: the kept app.json was not read before the start").isEmpty()) << log.join("\n").toStdString();
        // Without this the second row would be refused as a start beside a running one.
        forget();
    }
}

TEST_F(ItsmRuntimeTest, AStoredRemovalKeepsItQuietUntilItIsCleared) {
    ItsmRuntime* first = start();
    ASSERT_NE(first, nullptr);
    // Written through the engine into the stored state; the fixture's own removal record is
    // replaced by the restart, so `removed()` below can be true only through loading.
    first->engine().saveDeviceRemoved(ItsmEngine::_now());
    restartProcess();

    ItsmRuntime* runtime = start();
    ASSERT_NE(runtime, nullptr) << log.join("\n").toStdString();
    EXPECT_TRUE(removal->removed());
    EXPECT_FALSE(removal->resend());
    EXPECT_FALSE(runtime->poller().running());
    // An hour covers many 300 s intervals, so a poller that was merely delayed would show up.
    clock.advance(1h);
    EXPECT_EQ(polls, 0);
    EXPECT_FALSE(removal->resendPending());

    // Clearing starts the poller within the call, but the poll itself comes with the next tick,
    // hence the advance by 0 ms.
    removal->clear();  // a sign-in succeeded
    EXPECT_TRUE(runtime->poller().running());
    clock.advance(0ms);
    EXPECT_EQ(polls, 1);
}

TEST_F(ItsmRuntimeTest, ARemovalWhileRunningStopsPollingAndAClearStartsItAgain) {
    ItsmRuntime* runtime = start();
    ASSERT_NE(runtime, nullptr);
    clock.advance(0ms);
    ASSERT_EQ(polls, 1);
    removal->markQuiet(QStringLiteral("test"));
    EXPECT_TRUE(log.contains("ITSM: this computer was removed from Varn; polling stopped"));
    // The poller stops within the call to `markQuiet`, with no tick in between.
    EXPECT_FALSE(runtime->poller().running());
    clock.advance(1h);
    EXPECT_EQ(polls, 1);
    removal->clear();
    clock.advance(0ms);
    EXPECT_EQ(polls, 2);
}

TEST_F(ItsmRuntimeTest, StoredOffWithASilentAgentPollsFirstAfterTheGrace) {
    ItsmRuntime* first = start();
    ASSERT_NE(first, nullptr);
    // Has to be told to the switch while a runtime is running, so that the value gets stored; the
    // restart then throws away the switch itself.
    itsmSwitch->noteFeed(false);  // stored off by this run
    restartProcess();

    for (const bool agentSpeaks : {false, true}) {
        SCOPED_TRACE(agentSpeaks ? "the agent says 1 after 10 s" : "the agent stays silent");
        ItsmRuntime* runtime = start();
        ASSERT_NE(runtime, nullptr);
        // Checked in each round, since the second round relies on the stored value having outlived
        // the first one's poll and restart.
        ASSERT_TRUE(itsmSwitch->off());
        polls = 0;
        if (agentSpeaks) {
            clock.advance(10s);
            EXPECT_EQ(polls, 0);
            QString problems;
            // The agent's word ends the wait at once: the poll happens inside this call, 10 s into
            // the grace and without a tick.
            itsmSwitch->noteServiceMessage(QStringLiteral("1"), problems);
            EXPECT_EQ(polls, 1);
        } else {
            // The grace is 60 s: nothing happens at 59,999 ms and the poll comes with the last
            // millisecond.
            clock.advance(59999ms);
            EXPECT_EQ(polls, 0);
            clock.advance(1ms);
            EXPECT_EQ(polls, 1);
        }
        restartProcess();
    }
}

TEST_F(ItsmRuntimeTest, OffByTheAgentOrTheCampaignsFlagDoesNotPoll) {
    QString problems;
    itsmSwitch->noteServiceMessage(QStringLiteral("0"), problems);
    ASSERT_NE(start(), nullptr);
    clock.advance(1h);
    EXPECT_EQ(polls, 0);
    restartProcess();

    // The second way of being off: the campaigns flag alone, on a new switch, with the other flag
    // unset.
    itsmSwitch->noteAppFeatures(ItsmSwitch::Tri::Off, ItsmSwitch::Tri::Unset);
    ASSERT_NE(start(), nullptr);
    clock.advance(1h);
    EXPECT_EQ(polls, 0);
}

TEST_F(ItsmRuntimeTest, ASessionArrivingPollsAtOnceAndOneGoingAwayOnlyLogs) {
    ItsmRuntime* runtime = start();
    ASSERT_NE(runtime, nullptr);
    clock.advance(0ms);
    ASSERT_EQ(polls, 1);
    // The poll is made inside the call, without a tick, so a user who signs in need not wait out
    // the interval.
    ASSERT_TRUE(sessions.setFromLogin("tok", QStringLiteral("7:9"), Json::array({"usersessionid=s1; Path=/"})));
    EXPECT_EQ(polls, 2);
    // Dropping the session tells the same listeners as a sign-in, so the runtime has to tell the
    // two apart: this one writes a line and does not poll.
    ASSERT_TRUE(sessions.invalidate(*sessions.session()));
    EXPECT_EQ(polls, 2);
    EXPECT_TRUE(log.contains("ITSM: session refused; waiting for the app to log in again"));
}

TEST_F(ItsmRuntimeTest, StoppingTwiceLogsStoppedOnceAndPollingEnds) {
    ItsmRuntime* runtime = start();
    ASSERT_NE(runtime, nullptr);
    const QFuture<void> first = runtime->stop();
    // Called while the first stop may still be under way; both futures have to finish, yet the
    // work and its log line happen once.
    const QFuture<void> second = runtime->stop();
    ASSERT_TRUE(waitUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(log.count("ITSM: stopped"), 1);
    EXPECT_TRUE(runtime->stopped());
    EXPECT_FALSE(runtime->poller().running());
    EXPECT_TRUE(runtime->client().closed());
    EXPECT_EQ(descriptorsInto(folder()), 0);
    // The session listener and the published engine stay as they are.
    EXPECT_EQ(ItsmRuntime::running().value(), &runtime->engine());
    clock.advance(1h);
    EXPECT_EQ(polls, 0);
    // The stopped runtime is still the current one, so this is a third stop of the same object and
    // adds no line.
    const QFuture<void> third = ItsmRuntime::stopCurrent();
    ASSERT_TRUE(waitUntil([&] { return third.isFinished(); }));
    EXPECT_EQ(log.count("ITSM: stopped"), 1);
}

TEST_F(ItsmRuntimeTest, AnExitRequestStopsTheRuntimeBeforeTheExitGoesOnAndADetachStopsIt) {
    ItsmRuntime* runtime = start();
    ASSERT_NE(runtime, nullptr);
    QStringList order;
    // The list is built when the exit callback runs: the "stopped" lines logged by then, followed
    // by "exit". Had the exit gone first, it would hold "exit" alone.
    lifecycle.requestExit([&] { order = log.filter("ITSM: stopped") << QStringLiteral("exit"); });
    ASSERT_TRUE(waitUntil([&] { return !order.isEmpty(); }));
    EXPECT_EQ(order, (QStringList{"ITSM: stopped", "exit"}));
    // The exit has already stopped the runtime, so it only needs forgetting to let the next start
    // through.
    ItsmRuntime::_forgetForTests();

    log.clear();
    runtime = start();
    ASSERT_NE(runtime, nullptr);
    // A detach has no callback to wait for, so the log line is the sign that the stop is complete.
    lifecycle.detach();
    ASSERT_TRUE(waitUntil([&] { return log.contains("ITSM: stopped"); }));
    EXPECT_TRUE(runtime->stopped());
}

TEST_F(ItsmRuntimeTest, PollCurrentPollsOnlyWhileItsmIsOn) {
    // With no runtime the caller still gets a finished future, so it can wait on the result
    // without asking first.
    const QFuture<void> none = ItsmRuntime::pollCurrent();  // nothing running
    EXPECT_TRUE(none.isFinished());
    ItsmRuntime* runtime = start();
    ASSERT_NE(runtime, nullptr);
    clock.advance(0ms);
    ASSERT_EQ(polls, 1);
    // Polls at once and outside the timetable, with no tick needed.
    ItsmRuntime::pollCurrent();
    EXPECT_EQ(polls, 2);
    QString problems;
    itsmSwitch->noteServiceMessage(QStringLiteral("0"), problems);
    ItsmRuntime::pollCurrent();
    EXPECT_EQ(polls, 2);
}

// Each row is an address the poster has to refuse by itself, and `scheme` is the word its warning
// must quote. An address without a scheme is reported as "none".
TEST(ItsmRemovalPoster, TheEnrolmentKeyGoesOnlyToAnHttpsAddress) {
    struct Row {
        const char* url;
        const char* scheme;
    };
    const std::vector<Row> rows{{"http://login.example.test/api/login", "http"},
                                {"ftp://login.example.test/login", "ftp"},
                                {"login.example.test/login", "none"},
                                {"https:///login", "https"}};  // https without a host
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        QStringList warnings;
        std::optional<RemovalConfirmReply> reply;
        // The refusal calls back before the call returns, which is why the reply can be checked
        // straight away without waiting.
        httpsOnlyPoster(QString::fromLatin1(row.url), [&](const QString& line) { warnings << line; })(
            Json{{"key_value", "12_topsecret"}}, [&](RemovalConfirmReply answer) { reply = std::move(answer); });
        ASSERT_TRUE(reply);
        // The reply carries an error and no answer, so a refusal cannot be mistaken for a status
        // from the backend.
        EXPECT_FALSE(reply->answer);
        ASSERT_TRUE(reply->error);
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings[0].contains(QStringLiteral("\"%1\"").arg(QString::fromLatin1(row.scheme)))) << warnings[0].toStdString();
        // The key is part of the body handed to the poster, so both the warning and the error text
        // are searched for it.
        EXPECT_FALSE(warnings[0].contains("topsecret"));
        EXPECT_FALSE(QString::fromUtf8(reply->error->what()).contains("topsecret"));
    }
}

TEST(ItsmRemovalPoster, ARefusedAddressGivesTheConfirmationNoAnswer) {
    DeviceRemoval removal;
    QStringList lines;
    // The poster and the confirmation write into the same list, so the search for the key at the
    // end covers the lines of both.
    RemovalConfirm confirm([] { return Json{{"key_value", "12_topsecret"}}; },
                           httpsOnlyPoster(QStringLiteral("http://login.example.test/login"), [&](const QString& line) { lines << line; }),
                           removal, [&](const QString& line) { lines << line; }, [] { return RemovalConfirm::Clock::now(); });
    std::optional<RemovalConfirmResult> result;
    confirm.trigger(QStringLiteral("an ITSM route"), [&](RemovalConfirmResult answer) { result = answer; });
    // No answer is not proof of a removal, so the record has to stay unset.
    EXPECT_EQ(result, RemovalConfirmResult::noAnswer);
    EXPECT_FALSE(removal.removed());
    EXPECT_FALSE(lines.join("\n").contains("topsecret"));
}

}  // namespace
