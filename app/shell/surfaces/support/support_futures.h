#pragma once
// Waiting on futures from the support views: the answer arrives on the widget's thread, and
// never after the widget is gone (Qt 6.4's `then` with a context asserts in that case).

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <optional>

namespace support_ui {

// Runs `onDone` on `owner`'s thread once `future` ends, unless `owner` is gone by then (the
// watcher dies with it). Futures hand over their outcome through `outcomeOf`.
template <typename T, typename Done>
void whenDone(QObject* owner, QFuture<T> future, Done onDone) {
    auto* watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, onDone = std::move(onDone)]() mutable {
        watcher->deleteLater();
        onDone(watcher->future());
    });
    watcher->setFuture(std::move(future));
}

// The value of an ended future; its failure is thrown; nothing when it was cancelled.
template <typename T>
std::optional<T> outcomeOf(QFuture<T> future) {
    future.waitForFinished();  // throws the stored failure
    if (future.resultCount() == 0) return std::nullopt;
    return future.result();
}

}  // namespace support_ui
