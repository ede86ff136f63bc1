/*
 * Checks that a chain of asynchronous steps runs them one at a time, and that a failing step or
 * timer slot ends up as a reported line instead of an escaping exception. Each test holds steps
 * open with promises it finishes by hand, turns the event loop, and compares what ran with what
 * was reported. The fixture's lists are shared by the step lambdas and the recorder, both of which
 * refer back to the fixture.
 */
#include "app/itsm/step_chain.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "app/service/app_error.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

namespace {

class StepChainTest : public ::testing::Test {
protected:
    // Rethrowing is the only way to see what an exception_ptr holds. The handler captures this, so
    // the fixture must outlive any chain or guarded slot that was given it.
    FailureReport recorder() {
        return [this](const QString& context, const std::exception_ptr& error, const StackTrace&) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                reported << context + ": " + e.what();
            } catch (...) {
                reported << context + ": ?";
            }
        };
    }

    QObject owner;
    QStringList reported;
    QStringList ran;
};

TEST_F(StepChainTest, StepsRunOneAfterAnotherInOrder) {
    StepChain chain(&owner, "ITSM: store write", recorder());
    QPromise<void> first;
    first.start();
    chain.add([&] {
        ran << "first";
        return first.future();
    });
    QFuture<void> second = chain.add([&] {
        ran << "second";
        return QtFuture::makeReadyFuture();
    });
    // The first step has already run inside add, before any event loop turn.
    EXPECT_EQ(ran, QStringList{"first"});
    turnLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(ran, QStringList{"first"});  // the second waits for the first to finish

    first.finish();
    ASSERT_TRUE(waitUntil([&] { return second.isFinished(); }));
    EXPECT_EQ(ran, (QStringList{"first", "second"}));
    EXPECT_TRUE(chain.idle());
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(StepChainTest, AFailedStepIsReportedAndTheNextRuns) {
    StepChain chain(&owner, "ITSM: drain", recorder());
    chain.add([&]() -> QFuture<void> {
        ran << "throws";
        throw AppError::timeout();
    });
    chain.add([&] {
        ran << "fails later";
        // The promise dies when the step returns, but the future keeps the shared state and with
        // it the exception.
        QPromise<void> failing;
        failing.start();
        failing.setException(std::make_exception_ptr(std::logic_error("no record")));
        failing.finish();
        return failing.future();
    });
    QFuture<void> last = chain.add([&] {
        ran << "last";
        return QtFuture::makeReadyFuture();
    });
    ASSERT_TRUE(waitUntil([&] { return last.isFinished(); }));
    EXPECT_EQ(ran, (QStringList{"throws", "fails later", "last"}));
    EXPECT_EQ(reported, (QStringList{"ITSM: drain: TimeoutError: timed out", "ITSM: drain: no record"}));
}

TEST_F(StepChainTest, StepsLeftWhenTheOwnerGoesNeverRun) {
    auto owned = std::make_unique<QObject>();
    StepChain chain(owned.get(), "ITSM: poll", recorder());
    QPromise<void> first;
    first.start();
    chain.add([&] { return first.future(); });
    QFuture<void> second = chain.add([&] {
        ran << "second";
        return QtFuture::makeReadyFuture();
    });
    // The owner goes while the first step is still open, so finishing that step must start
    // nothing. The second future then stays unfinished, and code waiting on it without a limit
    // would hang.
    owned.reset();
    first.finish();
    turnLoopFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_FALSE(second.isFinished());
}

TEST_F(StepChainTest, AThrowingTimerSlotIsReportedInsteadOfReachingTheEventLoop) {
    bool after = false;
    QTimer::singleShot(0, &owner, guarded("ITSM: wake timer", [] { throw std::logic_error("bad wake"); }, recorder()));
    // Queued behind the throwing slot, so once this one has run the bad wake has been dealt with
    // too.
    QTimer::singleShot(0, &owner, [&] { after = true; });
    ASSERT_TRUE(waitUntil([&] { return after; }));
    EXPECT_EQ(reported, QStringList{"ITSM: wake timer: bad wake"});

    // A listener with arguments, and a non-standard throw.
    auto listener = guarded("ITSM: listener", [](int) { throw 7; }, recorder());
    listener(3);
    EXPECT_EQ(reported.last(), "ITSM: listener: ?");
}

}  // namespace
