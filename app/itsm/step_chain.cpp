/*
 * Runs queued steps one at a time on the owner's event loop. A step that finishes at once is
 * followed by the next in the same loop; a pending one is watched, and its end resumes the queue.
 * Failures go to the report and not to the answer, so one bad step does not stop those behind it.
 */
#include "app/itsm/step_chain.h"

#include <QFutureWatcher>

#include "app/itsm/itsm_warn.h"

void reportGuardedFailure(const FailureReport& report, const QString& context, const std::exception_ptr& error) noexcept {
    // The function is noexcept, so a throw from the stack capture or the report would end the
    // process if it got past this block.
    try {
        const StackTrace stack = StackTrace::here();
        if (report) {
            report(context, error, stack);
        } else {
            reportFailure(context, error, stack);
        }
    } catch (...) {
        // A report that fails is lost; the event loop goes on.
    }
}

StepChain::StepChain(QObject* owner, QString context, FailureReport report)
    : owner_(owner), context_(std::move(context)), report_(std::move(report)) {}

QFuture<void> StepChain::add(Step step) {
    // A QPromise destroyed unfinished cancels its future, so a dropped step still releases whoever
    // waits for the answer.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> answer = done->future();
    queue_.push_back(Pending{std::move(step), std::move(done)});
    if (!running_) runNext();
    return answer;
}

void StepChain::report(const std::exception_ptr& error) const { reportGuardedFailure(report_, context_, error); }

void StepChain::finishCurrent(const std::shared_ptr<QPromise<void>>& done) {
    // Finished while running_ is still true: a continuation that adds a step only queues it, and
    // the caller's loop picks it up.
    done->finish();
    running_ = false;
}

void StepChain::runNext() {
    while (!queue_.empty() && !owner_.isNull()) {
        Pending next = std::move(queue_.front());
        queue_.pop_front();
        // Set before the step runs, so a step that calls add() queues behind itself instead of
        // starting a second loop.
        running_ = true;
        QFuture<void> future;
        try {
            future = next.step();
        } catch (...) {
            report(std::current_exception());
            finishCurrent(next.done);
            continue;
        }
        if (future.isFinished()) {
            // Finished already (a synchronous write): the next step runs now, never a turn later.
            try {
                future.waitForFinished();  // rethrows the step's failure
            } catch (...) {
                report(std::current_exception());
            }
            finishCurrent(next.done);
            continue;
        }
        auto* watcher = new QFutureWatcher<void>(owner_.data());
        // The connection lives as long as the owner, which may outlast the chain; the expired
        // token keeps the callback away from a dead `this`.
        const std::weak_ptr<int> life = life_;
        QObject::connect(watcher, &QFutureWatcherBase::finished, owner_.data(), [this, life, watcher, done = next.done] {
            watcher->deleteLater();
            if (life.expired()) return;
            try {
                watcher->future().waitForFinished();  // rethrows the step's failure
            } catch (...) {
                report(std::current_exception());
            }
            finishCurrent(done);
            runNext();
        });
        // Set after connecting, so the finished signal cannot be missed.
        watcher->setFuture(future);
        return;
    }
    running_ = false;
}
