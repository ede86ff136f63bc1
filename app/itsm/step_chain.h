#pragma once
// Serial asynchronous steps of one owner on the event loop: each step starts when the one before
// it has finished, a failed step (a throw, or a failed future) is reported and the chain goes on.
// The owner's writes, drains and polls go through one chain each so that they never interleave.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

#include "app/service/stack_trace.h"

// Where a caught failure goes: `reportFailure` unless a caller gives another.
using FailureReport = std::function<void(const QString& context, const std::exception_ptr& error, const StackTrace& stack)>;

class StepChain {
public:
    using Step = std::function<QFuture<void>()>;

    // Steps run with `owner` as their context: when it is gone, the steps left never run.
    StepChain(QObject* owner, QString context, FailureReport report = {});
    StepChain(const StepChain&) = delete;
    StepChain& operator=(const StepChain&) = delete;

    // Appends `step`; the answer finishes when the step has finished, failed or was dropped. A
    // failed step is reported under the chain's context and never fails the answer.
    QFuture<void> add(Step step);

    bool idle() const { return !running_ && queue_.empty(); }

private:
    struct Pending {
        Step step;
        std::shared_ptr<QPromise<void>> done;
    };

    void runNext();
    void finishCurrent(const std::shared_ptr<QPromise<void>>& done);
    void report(const std::exception_ptr& error) const;

    QPointer<QObject> owner_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // continuations of a chain gone do nothing
    QString context_;
    FailureReport report_;
    std::deque<Pending> queue_;
    bool running_ = false;
};

// Hands a failure caught by a guarded callback to `report`, or to `reportFailure` without one.
void reportGuardedFailure(const FailureReport& report, const QString& context, const std::exception_ptr& error) noexcept;

// A callback for a timer, signal or listener that reports whatever it throws instead of letting
// it reach the event loop (which would end the process).
template <class Callback>
auto guarded(QString context, Callback callback, FailureReport report = {}) {
    return [context = std::move(context), callback = std::move(callback), report = std::move(report)](auto&&... args) {
        try {
            callback(std::forward<decltype(args)>(args)...);
        } catch (...) {
            reportGuardedFailure(report, context, std::current_exception());
        }
    };
}

// A finished future holding what `work` answered, or what it threw: synchronous work offered
// through an asynchronous interface.
template <class Work>
auto completedFuture(Work&& work) -> QFuture<std::invoke_result_t<Work>> {
    using Result = std::invoke_result_t<Work>;
    QPromise<Result> promise;
    QFuture<Result> future = promise.future();
    promise.start();
    try {
        if constexpr (std::is_void_v<Result>) {
            work();
        } else {
            promise.addResult(work());
        }
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
    return future;
}

// Runs `then` once `future` has finished: now when it already has, else on `context`'s loop
// (never when `context` is gone first).
template <class T, class Then>
void whenFinished(QObject* context, const QFuture<T>& future, Then then) {
    if (future.isFinished()) {
        then();
        return;
    }
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)]() mutable {
        watcher->deleteLater();
        then();
    });
    watcher->setFuture(future);
}

// A finished future holding `error`.
template <class T>
QFuture<T> failedFuture(std::exception_ptr error) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(error);
    promise.finish();
    return future;
}

namespace step_chain_detail {
template <class T>
struct FutureValue;
template <class T>
struct FutureValue<QFuture<T>> {
    using type = T;
};
}  // namespace step_chain_detail

// The future of `call`, a synchronous throw being its failure.
template <class Call>
auto guardedCall(Call&& call) -> decltype(call()) {
    using Future = decltype(call());
    try {
        return call();
    } catch (...) {
        return failedFuture<typename step_chain_detail::FutureValue<Future>::type>(std::current_exception());
    }
}
