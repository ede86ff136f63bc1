// The removal record on a manual clock: how it becomes removed (sign-in, ITSM route, stored
// value), the uninstall-flag ladder and its limit, what is written to the store, and a sender
// that fails, throws or answers later.
#include <gtest/gtest.h>

#include <QPromise>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/itsm/data/device_removal.h"
#include "app/itsm/step_chain.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

using namespace std::chrono_literals;
using Instant = DeviceRemoval::Instant;

namespace {

// Binding the log and sender, and attaching the store, are separate steps, because the tests vary
// their order or leave one out. What the object does is observed through the recorded lines, send
// times and store writes.
class DeviceRemovalTest : public ::testing::Test {
protected:
    // The sender notes its offset from the start of the test, so a schedule can be compared as
    // plain durations.
    void connect() {
        removal.connect([this](const QString& line) { lines << line; },
                        [this] {
                            sentAt.push_back(clock.now() - start);
                            return completedFuture([this] { return answer; });
                        });
    }
    // An empty optional in the written list stands for a cleared record, which differs from no
    // write at all.
    void attach(std::optional<Instant> stored) {
        removal.attachStore([this](const std::optional<Instant>& value) { written.push_back(value); }, stored);
    }
    // Cast to the precision of the stored instants, so that times can be compared for exact
    // equality.
    Instant now() const { return std::chrono::time_point_cast<std::chrono::microseconds>(clock.now()); }
    // Advances the clock one second at a time (each due timer fires in its second).
    void advanceSeconds(int seconds) {
        for (int i = 0; i < seconds; ++i) clock.advance(1s);
    }
    QStringList linesWith(const QString& part) const { return lines.filter(part); }

    // Must stay ahead of the two members below: start reads the clock while being initialised, and
    // members are destroyed in reverse, so the clock outlives the removal object.
    ManualTickSource clock;
    const ManualTickSource::Clock::time_point start = clock.now();
    DeviceRemoval removal;
    QStringList lines;
    std::vector<ManualTickSource::Clock::duration> sentAt;
    std::vector<std::optional<Instant>> written;
    bool answer = true;
};

TEST_F(DeviceRemovalTest, TheLadderSendsSixTimesThenStopsAndSaysSo) {
    connect();
    attach(std::nullopt);
    removal.markRemoved();
    ASSERT_TRUE(removal.removed());
    EXPECT_TRUE(removal.resend());
    EXPECT_EQ(written, (std::vector<std::optional<Instant>>{now()}));
    // value(0) gives an empty string when nothing was logged, so a missing line fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(lines.value(0), "Varn: this computer was removed from Varn (login error 143): no notifications, the uninstall flag is "
                              "sent again on a back-off");

    advanceSeconds(8000);
    // The waits between sends are 60, 300, 900 and then three times 1800 seconds; the sums are 60,
    // 360, 1260, 3060, 4860 and 6660.
    const std::vector<ManualTickSource::Clock::duration> expected{60s, 360s, 1260s, 3060s, 4860s, 6660s};
    EXPECT_EQ(sentAt, expected);
    EXPECT_EQ(removal.resendCount(), 6);
    EXPECT_FALSE(removal.resendPending());
    for (int n = 1; n <= 6; ++n) {
        EXPECT_EQ(linesWith(QStringLiteral("Varn: uninstall flag sent again (#%1, service took it: true)").arg(n)).size(), 1) << n;
    }
    EXPECT_EQ(lines.last(), "Varn: uninstall flag re-sent 6 times; no more re-sends in this process");
    // A seventh send after another 1800 seconds would fall at 8460; this goes on to 12000, well
    // past it.
    advanceSeconds(4000);
    EXPECT_EQ(sentAt.size(), 6u);
}

TEST_F(DeviceRemovalTest, AFailingOrThrowingSenderIsLoggedFalseAndTheLadderGoesOn) {
    struct Row {
        const char* name;
        std::function<QFuture<bool>()> sender;
    };
    // Five ways of not getting a yes: a plain no, a throw before any future exists, a future
    // holding an exception, a default-constructed future, and a cancelled one. Each must be logged
    // as false and still use up its step.
    const Row rows[] = {
        {"answers false", [] { return completedFuture([] { return false; }); }},
        {"throws", []() -> QFuture<bool> { throw std::runtime_error("no agent"); }},
        {"its answer fails", [] { return completedFuture([]() -> bool { throw std::runtime_error("link down"); }); }},
        {"answers nothing", [] { return QFuture<bool>(); }},
        {"is cancelled", [] {
             // Finished without a result, so there is no value to read; the state has to be
             // checked before asking for one.
             QPromise<bool> promise;
             promise.start();
             promise.future().cancel();
             promise.finish();
             return promise.future();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new object for each row, so numbering starts at #1 again although the clock keeps
        // running from row to row.
        DeviceRemoval subject;
        QStringList heard;
        int calls = 0;
        subject.connect([&heard](const QString& line) { heard << line; }, [&] {
            ++calls;
            return row.sender();
        });
        subject.markRemoved();
        // Just past the second step: sends fall at 60 and 360 seconds after the removal, and the
        // third is left pending.
        advanceSeconds(361);
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(heard.filter("Varn: uninstall flag sent again (#1, service took it: false)").size(), 1) << heard.join(" | ").toStdString();
        EXPECT_EQ(heard.filter("Varn: uninstall flag sent again (#2, service took it: false)").size(), 1);
        EXPECT_TRUE(subject.resendPending());
    }
}

TEST_F(DeviceRemovalTest, AnAnswerThatComesLaterIsLoggedThenTheNextStepIsArmed) {
    std::shared_ptr<QPromise<bool>> pending;
    removal.connect([this](const QString& line) { lines << line; }, [&pending] {
        // Each send replaces the promise, so the test always holds the one for the latest send and
        // can answer it when it chooses.
        pending = std::make_shared<QPromise<bool>>();
        pending->start();
        return pending->future();
    });
    removal.markRemoved();
    clock.advance(60s);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(removal.resendPending());  // waiting for the agent
    pending->addResult(true);
    pending->finish();
    ASSERT_TRUE(waitUntil([&] { return !linesWith("(#1, service took it: true)").isEmpty(); }));
    EXPECT_TRUE(removal.resendPending());

    // A clear while the next answer is on its way ends the ladder.
    clock.advance(300s);
    removal.clear();
    // The late answer is still logged under its number, #2, but it must neither arm a new step nor
    // bring back the count that clear() reset.
    pending->addResult(true);
    pending->finish();
    ASSERT_TRUE(waitUntil([&] { return !linesWith("(#2, service took it: true)").isEmpty(); }));
    EXPECT_FALSE(removal.resendPending());
    EXPECT_EQ(removal.resendCount(), 0);
}

TEST_F(DeviceRemovalTest, AStoredRemovalIsQuietUntilTheSignInSees143) {
    connect();
    // Five hours back, so that the kept time cannot be confused with the current one.
    const Instant stored = now() - std::chrono::hours(5);
    attach(stored);
    EXPECT_EQ(removal.removedAt(), stored);
    EXPECT_FALSE(removal.resend());
    EXPECT_TRUE(written.empty());  // not written again
    EXPECT_EQ(lines.value(0), "Varn: this computer was removed from Varn (stored before a restart; quiet only, no flag re-sends): no "
                              "notifications");
    // Long enough for the steps at 60 and 360 seconds, had a ladder been running.
    advanceSeconds(400);
    EXPECT_TRUE(sentAt.empty());

    // A sign-in that sees 143 turns the quiet removal into a re-sending one. The original removal
    // time stays, while the ladder counts from this call.
    removal.markRemoved();
    EXPECT_TRUE(removal.resend());
    EXPECT_EQ(removal.removedAt(), stored);
    EXPECT_EQ(lines.last(), "Varn: login error 143 seen in this process: the uninstall flag is sent again on a back-off");
    advanceSeconds(60);
    EXPECT_EQ(sentAt.size(), 1u);
    removal.markRemoved();  // already re-sending: nothing
    // The three lines are the stored notice, the 143 notice and the first re-send; the repeated
    // call added none.
    EXPECT_EQ(lines.size(), 3);
}

TEST_F(DeviceRemovalTest, ASignInBeforeTheStoreIsAttachedDropsTheStoredRemoval) {
    connect();
    // Nothing is removed yet, so this logs nothing, but the successful login is remembered. When
    // the store arrives with an older removal, that value is overwritten with an empty one instead
    // of being taken over.
    removal.clear();
    attach(now() - 1h);
    EXPECT_FALSE(removal.removed());
    EXPECT_EQ(written, (std::vector<std::optional<Instant>>{std::nullopt}));
    EXPECT_EQ(lines, QStringList{"Varn: a stored \"removed\" state was dropped: a login already succeeded"});
}

TEST_F(DeviceRemovalTest, ARemovalBeforeTheStoreIsWrittenWhenItIsAttached) {
    connect();
    removal.markRemoved();
    const Instant at = *removal.removedAt();
    // Moves the clock so that the written value must be the time of the removal, not the time of
    // attaching.
    clock.advance(5s);
    attach(std::nullopt);
    EXPECT_EQ(written, (std::vector<std::optional<Instant>>{at}));
    written.clear();
    DeviceRemoval same;
    same.markQuiet("x");
    // The store already holds the object's own removal time, so there is nothing to write.
    same.attachStore([this](const std::optional<Instant>& value) { written.push_back(value); }, same.removedAt());
    EXPECT_TRUE(written.empty());
}

TEST_F(DeviceRemovalTest, MarkQuietOnARemovedComputerChangesNothing) {
    connect();
    attach(std::nullopt);
    int heard = 0;
    removal.addListener([&heard] { ++heard; });
    removal.markQuiet("ITSM route /zephapp/campaigns answered 143");
    EXPECT_TRUE(removal.removed());
    EXPECT_FALSE(removal.resend());
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(lines.value(0), "Varn: this computer was removed from Varn (ITSM route /zephapp/campaigns answered 143): no notifications");
    const auto at = removal.removedAt();
    // With the clock moved, a second report that replaced the first would show as a changed time.
    // Listeners, log and store must also stay as they were.
    clock.advance(10s);
    removal.markQuiet("ITSM route /zephapp/campaigns/respond answered 143");
    EXPECT_EQ(removal.removedAt(), at);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(lines.size(), 1);
    EXPECT_EQ(written.size(), 1u);
    advanceSeconds(120);
    EXPECT_TRUE(sentAt.empty());
}

TEST_F(DeviceRemovalTest, ConfirmationSendsTheFlagAndStartsTheLadder) {
    connect();
    removal.markQuiet("ITSM route /feed answered 143");
    removal.confirmedByLogin();
    // The confirmation sends at once, at offset 0, and the ladder's first step follows 60 seconds
    // later as a second send.
    EXPECT_EQ(sentAt, (std::vector<ManualTickSource::Clock::duration>{0s}));
    EXPECT_TRUE(removal.resend());
    EXPECT_EQ(lines.value(1), "Varn: the Varn login confirmed error 143: uninstall flag sent (service took it: true)");
    EXPECT_EQ(lines.value(2), "Varn: login error 143 seen in this process: the uninstall flag is sent again on a back-off");
    removal.confirmedByLogin();  // already re-sending
    EXPECT_EQ(sentAt.size(), 1u);
    advanceSeconds(60);
    EXPECT_EQ(sentAt.size(), 2u);

    // Without a sender the confirmation logs false, and no ladder runs.
    DeviceRemoval unbound;
    unbound.confirmedByLogin();
    EXPECT_TRUE(unbound.resend());
    EXPECT_FALSE(unbound.resendPending());
}

TEST_F(DeviceRemovalTest, ClearCancelsThePendingReSendAndALaterRemovalGetsTheWholeLadder) {
    connect();
    attach(std::nullopt);
    int heard = 0;
    removal.addListener([&heard] { ++heard; });
    removal.markRemoved();
    advanceSeconds(360);
    EXPECT_EQ(sentAt.size(), 2u);
    EXPECT_TRUE(removal.resendPending());
    removal.clear();
    EXPECT_FALSE(removal.removed());
    EXPECT_FALSE(removal.resend());
    EXPECT_FALSE(removal.resendPending());
    EXPECT_EQ(removal.resendCount(), 0);
    // Listeners hear both changes, becoming removed and being cleared.
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(written.back(), std::nullopt);
    EXPECT_EQ(lines.last(), "Varn: a login succeeded; this computer is no longer treated as removed");
    // The cancelled third step was due 900 seconds after the second, so 2000 seconds would have
    // shown it.
    advanceSeconds(2000);
    EXPECT_EQ(sentAt.size(), 2u);

    sentAt.clear();
    const auto again = clock.now();
    removal.markRemoved();
    // The ladder starts over: a send after 60 seconds is the first step, where a continued ladder
    // would have waited 900.
    advanceSeconds(60);
    ASSERT_EQ(sentAt.size(), 1u);
    EXPECT_EQ(clock.now() - again, 60s);
}

TEST_F(DeviceRemovalTest, ConnectArmsAReSendThatIsDue) {
    removal.markRemoved();  // nothing bound yet
    EXPECT_FALSE(removal.resendPending());
    // Without a sender no timer is armed, although the removal calls for re-sends; binding one has
    // to make up for that.
    connect();
    EXPECT_TRUE(removal.resendPending());
}

TEST_F(DeviceRemovalTest, OnRemovedCallbacksRunInOrderAndOneThatThrowsIsSkipped) {
    std::vector<int> ran;
    removal.addOnRemoved([&ran] { ran.push_back(1); });
    removal.addOnRemoved([] { throw std::runtime_error("toast layer gone"); });
    removal.addOnRemoved([&ran] { ran.push_back(3); });
    removal.markQuiet("ITSM route /feed answered 143");
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    // The callbacks belong to the change into the removed state, not to each report. After clear()
    // the next removal is such a change again, and markRemoved() triggers them just as markQuiet()
    // did.
    removal.markQuiet("again");  // not becoming removed again
    EXPECT_EQ(ran.size(), 2u);
    removal.clear();
    removal.markRemoved();
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 1, 3}));
}

}  // namespace
