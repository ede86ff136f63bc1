#pragma once
// The one clock every animation and hover delay of the views runs on. By default it is the
// steady clock with real timers; tests switch it to manual and step it, which fires the due
// callbacks in order, so animations and delays are checked without waiting.

#include <QColor>
#include <QEasingCurve>
#include <QPointer>

#include <chrono>
#include <functional>
#include <type_traits>

#include "app/itsm/ui/theme/itsm_colors.h"

class QObject;

class ItsmAnimationClock {
public:
    using Ms = std::chrono::milliseconds;

    static Ms now();
    // Runs `callback` once after `delay` unless `context` is gone by then.
    static void singleShot(Ms delay, QObject* context, std::function<void()> callback);

    // Manual mode (tests): time stands until `advance`.
    static void setManual(bool manual);
    static bool manual();
    static void advance(Ms step);
};

class QPixmap;
class QWidget;
// A picture of `widget` and its children on a transparent ground, at its device pixel ratio:
// what moving content is drawn from while it animates.
QPixmap itsmSnapshot(QWidget* widget);

// One value moving from `from` to `to` between two clock instants along a curve.
template <typename T>
class ItsmTween {
public:
    // Starts from the present value towards `to`; a zero duration jumps.
    void retarget(const T& to, ItsmAnimationClock::Ms duration, QEasingCurve curve = QEasingCurve(QEasingCurve::Linear)) {
        if (started_ && to == to_) return;
        from_ = started_ ? value() : to;
        to_ = to;
        start_ = ItsmAnimationClock::now();
        duration_ = started_ ? duration : ItsmAnimationClock::Ms(0);
        curve_ = std::move(curve);
        started_ = true;
    }
    T value() const;
    bool running() const { return started_ && ItsmAnimationClock::now() - start_ < duration_; }
    const T& target() const { return to_; }

private:
    T from_{};
    T to_{};
    ItsmAnimationClock::Ms start_{0};
    ItsmAnimationClock::Ms duration_{0};
    QEasingCurve curve_;
    bool started_ = false;
};



template <typename T>
T ItsmTween<T>::value() const {
    if (!started_ || duration_.count() <= 0) return to_;
    const double elapsed = static_cast<double>((ItsmAnimationClock::now() - start_).count()) / static_cast<double>(duration_.count());
    if (elapsed >= 1) return to_;
    const double t = curve_.valueForProgress(std::max(0.0, elapsed));
    if constexpr (std::is_same_v<T, QColor>) {
        return itsmLerpColor(from_, to_, t);
    } else {
        return from_ + (to_ - from_) * t;
    }
}
