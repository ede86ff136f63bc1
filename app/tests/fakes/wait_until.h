#pragma once
// Turns the main loop until `condition` holds or `limit` passes; true when it holds.

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Turns the main loop for `span` (to show that something does not happen).
inline void turnLoopFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}
