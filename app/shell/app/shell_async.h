#pragma once
// Waiting on the native window's answers without ever waiting for good: a bounded wait on the
// tick source, and a promise settled from another future's outcome. Main loop only.

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "app/itsm/step_chain.h"
#include "app/process/one_shot_timer.h"
#include "app/service/app_error.h"

// A native answer that was dropped before it came (its promise went unfulfilled).
class ShellCallDropped : public std::runtime_error {
public:
    ShellCallDropped() : std::runtime_error("the native call was dropped before it answered") {}
};

// Hands `from`'s value or failure to `to` and finishes it; a cancelled `from` fails it.
template <class T>
void settlePromise(QPromise<T>& to, QFuture<T> from) {
    try {
        if constexpr (std::is_void_v<T>) {
            from.waitForFinished();  // rethrows the failure
            if (from.isCanceled()) throw ShellCallDropped();
        } else {
            if (from.resultCount() == 0) {
                from.waitForFinished();  // rethrows the failure
                throw ShellCallDropped();
            }
            to.addResult(from.result());
        }
    } catch (...) {
        to.setException(std::current_exception());
    }
    to.finish();
}

// The value of a finished `future`; rethrows its failure, and a cancelled one is `ShellCallDropped`.
template <class T>
T takeResult(QFuture<T> future) {
    future.waitForFinished();  // rethrows the failure
    if constexpr (std::is_void_v<T>) {
        if (future.isCanceled()) throw ShellCallDropped();
    } else {
        if (future.resultCount() == 0) throw ShellCallDropped();
        return future.result();
    }
}

// `future`, unless it has not finished within `limit` on the tick source: then it fails with
// `AppError::timeout`. `context` is where the answer is heard (nothing is settled once it is gone).
template <class T>
QFuture<T> withTimeout(QObject* context, const QFuture<T>& future, std::chrono::milliseconds limit) {
    if (future.isFinished()) return future;
    struct State {
        QPromise<T> promise;
        bool settled = false;
        OneShotTimer timer;
    };
    auto state = std::make_shared<State>();
    state->promise.start();
    QFuture<T> answer = state->promise.future();
    state->timer.start(limit, [weak = std::weak_ptr<State>(state), limit] {
        const auto state = weak.lock();
        if (!state || state->settled) return;
        state->settled = true;
        state->promise.setException(std::make_exception_ptr(AppError::timeout(limit)));
        state->promise.finish();
    });
    whenFinished(context, future, [state, future] {
        if (state->settled) return;
        state->settled = true;
        state->timer.cancel();
        settlePromise(state->promise, future);
    });
    return answer;
}

// A finished future holding `value`.
template <class T>
QFuture<T> readyFuture(T value) {
    return completedFuture([&value] { return std::move(value); });
}
inline QFuture<void> readyFuture() {
    return completedFuture([] {});
}
