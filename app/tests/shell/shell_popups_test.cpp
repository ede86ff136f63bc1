// Which agent notices are news, on virtual time: repeats, policy fingerprints, re-checks and the
// blind period.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>
#include <QStringList>

#include <memory>

#include "app/shell/app/shell_async.h"
#include "app/shell/app/shell_popups.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"

using namespace std::chrono_literals;

namespace {

// This wording counts as a policy update, so its notices are judged by the fingerprint and not by
// the text alone.
const QString kPolicy = QStringLiteral("Your administrator has updated the security policy on this device.");

InboxItem itemOf(const QString& text) {
    InboxItem item;
    item.title = QStringLiteral("Varn");
    item.body = text;
    return item;
}

// Runs the judge on scripted hooks and a clock moved by hand. The hooks point back into the
// fixture, so the judge is declared last: it is then destroyed first, while the memory, the clock
// and the lists it uses still exist.
class ShellNoticeJudgeTest : public ::testing::Test {
protected:
    ShellNoticeJudgeTest() {
        ShellNoticeJudge::Hooks hooks;
        hooks.memory = [this]() -> ShellNoticeMemory& { return memory; };
        hooks.fingerprint = [this]() -> QFuture<QString> {
            // Counted before the modes are told apart, so silent and failing probes count as well.
            ++probes;
            if (silent) {
                // A probe that never answers. The promise is kept in the fixture because
                // destroying an unfinished QPromise cancels its future, and the judge would then
                // see an end instead of silence.
                auto promise = std::make_shared<QPromise<QString>>();
                promise->start();
                kept.push_back(promise);
                return promise->future();
            }
            // Thrown by the hook itself, not delivered through a future, so the judge has to cope
            // with a probe that fails before it returns anything.
            if (failing) throw AppError::platformChannel("POLICY", "holder gone");
            return readyFuture(fingerprint);
        };
        hooks.toastText = [this](const QString& text) { toasts << text; };
        hooks.changed = [this] { ++rebuilds; };
        hooks.log = [this](const QString& line) { lines << line; };
        // Takes the time from the manual clock, so the 30-minute rule and the re-checks run on the
        // same virtual time.
        hooks.now = [this] { return QDateTime::fromSecsSinceEpoch(std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count(), Qt::UTC); };
        judge = std::make_unique<ShellNoticeJudge>(std::move(hooks));
    }
    void pump() {
        // Handling one event may post the next, so several rounds are run to let a chain of
        // continuations finish.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    void advance(std::chrono::milliseconds span) {
        // Moves on by at most a second at a time and handles events in between; 1.5 s becomes 1 s
        // and 0.5 s. In one big step, a re-check armed on the way would start from the end of the
        // span and come too late.
        for (auto passed = 0ms; passed < span; passed += 1000ms) {
            clock.advance(std::min(1000ms, span - passed));
            pump();
        }
    }
    std::shared_ptr<ShellNotice> notice(const QString& text, bool popup = true) {
        // A new object for each call makes each call a new notice, even for the same text. The
        // fixture keeps them all alive, so that no two notices share an identity.
        auto object = std::make_shared<int>(0);
        objects.push_back(object);
        auto judged = judge->judge(object, itemOf(text), popup);
        pump();
        return judged;
    }

    ManualTickSource clock;
    // Has neither reader nor saver, so the marks stay inside the object and each test starts with
    // none.
    ShellNoticeMemory memory;
    QString fingerprint;
    bool silent = false;
    bool failing = false;
    int probes = 0;
    int rebuilds = 0;
    QStringList toasts;
    QStringList lines;
    std::vector<std::shared_ptr<int>> objects;
    std::vector<std::shared_ptr<QPromise<QString>>> kept;
    std::unique_ptr<ShellNoticeJudge> judge;
};

TEST_F(ShellNoticeJudgeTest, TheSameTextTwiceIsOneRowAndOneToast) {
    const auto first = notice("A USB drive was blocked by policy.");
    const auto second = notice("A USB drive was blocked by policy.");
    EXPECT_EQ(first->verdict, true);
    EXPECT_EQ(second->verdict, false);
    EXPECT_EQ(toasts, QStringList{"A USB drive was blocked by policy."});
    EXPECT_EQ(lines, QStringList{"Shell: a repeated service message (nothing changed): no new row"});
    // One notice per object, however often it is judged.
    EXPECT_EQ(judge->judge(objects.front(), itemOf("other")), first);
}

TEST_F(ShellNoticeJudgeTest, TheFirstPolicyNoticeIsNewsAndStoresTheFingerprint) {
    fingerprint = "fp-1";
    EXPECT_EQ(notice(kPolicy)->verdict, true);
    EXPECT_EQ(memory.policySeen(), "fp-1");
    // The same policy again: a repeat, and a re-check is armed.
    EXPECT_EQ(notice(kPolicy)->verdict, false);
    EXPECT_TRUE(judge->recheckArmed());
}

TEST_F(ShellNoticeJudgeTest, APolicyThatMovesWithinTheRecheckPeriodShowsTheNoticeThen) {
    fingerprint = "fp-1";
    notice(kPolicy);
    toasts.clear();
    // The fingerprint is still the stored one, so this is a repeat for now. The notice may have
    // come before the new policy could be read, which is what the later check finds out.
    const auto repeat = notice(kPolicy);
    ASSERT_EQ(repeat->verdict, false);
    fingerprint = "fp-2";
    // The re-check comes 70 s after the notice: nothing has changed at 69 s, and one second more
    // turns the same notice object into news.
    advance(69s);
    EXPECT_EQ(repeat->verdict, false);
    advance(1s);
    EXPECT_EQ(repeat->verdict, true);
    EXPECT_EQ(toasts, QStringList{kPolicy});
    EXPECT_EQ(memory.policySeen(), "fp-2");
}

TEST_F(ShellNoticeJudgeTest, AnUnreadableFingerprintRunsTheBlindPeriod) {
    fingerprint = "fp-1";
    notice(kPolicy);  // told, fingerprint stored
    fingerprint.clear();  // unreadable from now on
    probes = 0;
    const auto repeat = notice(kPolicy);
    EXPECT_EQ(repeat->verdict, false);
    EXPECT_TRUE(judge->blindArmed());
    // Re-checks after 70, 140 and 280 s.
    advance(70s);
    // The notice itself took the first probe, so the re-check at 70 s makes two.
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(judge->blindRechecks(), 1);
    // Each wait counts from the re-check before it and is twice as long, so the second falls 210 s
    // after the notice and the third 490 s after it.
    advance(140s);
    EXPECT_EQ(probes, 3);
    advance(279s);
    EXPECT_EQ(probes, 3);
    EXPECT_EQ(repeat->verdict, false);
    advance(1s);
    EXPECT_EQ(probes, 4);
    // All failed, and no blind notice was ever shown: news now, and its time is stored.
    EXPECT_EQ(repeat->verdict, true);
    EXPECT_FALSE(judge->blindArmed());
    ASSERT_TRUE(memory.policyBlindAt());
    // From now on a repeated policy notice is judged at once by the 30-minute rule.
    EXPECT_EQ(notice(kPolicy)->verdict, false);
    // The gap is counted from the stored blind time, and its end is included, so exactly 30
    // minutes are enough.
    advance(30min);
    EXPECT_EQ(notice(kPolicy)->verdict, true);
}

TEST_F(ShellNoticeJudgeTest, AFingerprintReadDuringTheBlindPeriodEndsIt) {
    fingerprint = "fp-1";
    notice(kPolicy);
    fingerprint.clear();
    const auto repeat = notice(kPolicy);
    // The first re-check reads a fingerprint that differs from the stored fp-1. That makes the
    // waiting notice news, and the count of blind re-checks goes back to 0.
    fingerprint = "fp-2";
    advance(70s);
    EXPECT_EQ(repeat->verdict, true);
    EXPECT_EQ(judge->blindRechecks(), 0);
    EXPECT_EQ(memory.policySeen(), "fp-2");
}

TEST_F(ShellNoticeJudgeTest, AFailedOrSilentProbeCountsAsUnreadable) {
    failing = true;
    // With nothing told before, an unreadable policy is news at once, and its time is stored for
    // the gap rule.
    const auto first = notice(kPolicy);
    EXPECT_EQ(first->verdict, true);  // not told yet
    EXPECT_TRUE(memory.policyBlindAt());
    EXPECT_FALSE(lines.filter("Shell: policy summary not read for a notice").isEmpty());
    failing = false;
    silent = true;
    const auto second = notice(kPolicy);
    // This tests for an empty optional: no verdict has been reached yet. The comparison with false
    // after the wait means something else, a verdict that the notice is a repeat.
    EXPECT_FALSE(second->verdict);  // waiting for the probe
    // The probe is still unanswered after 20 s and is given up; the judge is idle again although
    // the promise never finishes.
    advance(20s);
    EXPECT_EQ(second->verdict, false);  // told: the blind period starts
    EXPECT_TRUE(judge->blindArmed());
    EXPECT_TRUE(judge->idle());
}

class RecordingToastPort final : public ShellToastPort {
public:
    QFuture<bool> show(const ShellToast& toast) override {
        // The refusal comes through the future and is not thrown, so the caller has to look at the
        // result to notice it.
        if (fail) return failedFuture<bool>(std::make_exception_ptr(AppError::platformChannel("TOAST", "refused")));
        shown << toast.body;
        return readyFuture(true);
    }
    QFuture<bool> removeGroup(const QString&) override { return readyFuture(true); }
    QStringList shown;
    bool fail = false;
};

TEST(ShellPopupToastsTest, NothingWhileRemovedButTheLinkProblemAndFailuresAreReported) {
    ManualTickSource clock;
    RecordingToastPort port;
    ShellToaster toaster([] { return std::chrono::milliseconds(0); }, port);
    DeviceRemoval removal;
    QStringList log;
    ShellPopupToasts toasts(toaster, removal, [&log](const QString& line) { log << line; });
    InboxItem event;
    event.id = "e1";
    event.kind = InboxKind::security;
    event.title = "USB drive blocked";
    event.body = QStringLiteral("A USB drive was blocked.");
    event.eventKind = SecurityEventKind::usbBlocked;
    event.time = QDateTime::currentDateTimeUtc();
    toasts.security(event, {}, nullptr);
    toasts.text("Policy updated.");
    // One toast for the security event and one for the text, which shows that both get through
    // before the removal.
    EXPECT_EQ(port.shown.size(), 2);
    // From here the same two calls show nothing. The link problem still does, as it answers
    // something the user has just done.
    removal.markRemoved();
    port.shown.clear();
    toasts.security(event, {}, nullptr);
    toasts.text("Another notice.");
    toasts.openProblem("The link could not be opened.");
    EXPECT_EQ(port.shown, QStringList{"The link could not be opened."});
    port.fail = true;
    toasts.openProblem("The link could not be opened again.");
    // The failure is reported by a continuation of the future, so pending events are handled
    // before the log is read.
    QCoreApplication::processEvents();
    EXPECT_FALSE(log.filter("Shell: link problem toast not shown").isEmpty());
}

TEST(ShellPopupTextTest, Rows) {
    struct Row {
        const char* command;
        const char* text;
        std::optional<QString> previous;
        const char* expected;
    };
    // Only a change to 1 gives a text. Both values are trimmed first, so " 1" before "1" is no
    // change, while an unknown previous value counts as one. Turning the feature off gives an
    // empty text, and the re_login text passes through as it is.
    const std::vector<Row> rows{
        {"ztna_feature", "1", QStringLiteral("0"), "Secure access was turned on for this device."},
        {"ztna_feature", " 1 ", std::nullopt, "Secure access was turned on for this device."},
        {"ztna_feature", "1", QStringLiteral(" 1"), ""},
        {"ztna_feature", "0", QStringLiteral("1"), ""},
        {"re_login", "Please sign in again.", std::nullopt, "Please sign in again."},
    };
    for (const Row& row : rows) EXPECT_EQ(shellPopupText(row.command, row.text, row.previous), row.expected) << row.command << row.text;
}

TEST(ShellLoginErrorRowTest, OneRowPerFailureStreak) {
    ShellNoticeMemory memory;
    // The row is a heading line and the trimmed error. The call also stores the error, which is
    // why the next one, equal apart from its blanks, gives no row.
    EXPECT_EQ(shellLoginErrorRow(memory, "  Device not registered "), "Varn can't sign in\nDevice not registered");
    EXPECT_FALSE(shellLoginErrorRow(memory, "Device not registered"));  // every retry repeats it
    EXPECT_FALSE(shellLoginErrorRow(memory, "   "));
    // Without a stored error the same text starts a new streak and gets its row again.
    memory.setLoginErrorToasted(std::nullopt);  // a successful sign-in forgets it
    EXPECT_TRUE(shellLoginErrorRow(memory, "Device not registered"));
}

}  // namespace
