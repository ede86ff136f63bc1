#pragma once
// A vertical scroll view whose mouse-wheel notches glide to their target: a wheel step of 20
// logical pixels or more eases over the theme's wheel-notch time from the pending target (so
// quick notches add up), smaller steps (trackpads) scroll at once, and a drag or a jump ends
// the glide. Under software rendering or reduced motion every step is immediate and the view
// shows a plain scrollbar that is always visible.

#include <QScrollArea>

#include <optional>

#include "app/itsm/ui/foundation/animation_clock.h"

namespace WheelScrollPlan {
inline bool eases(double delta) { return std::abs(delta) >= 20; }
}  // namespace WheelScrollPlan

class SmoothScrollPosition {
public:
    explicit SmoothScrollPosition(QAbstractScrollArea& view) : view_(view) {}

    // One wheel event's delta in logical pixels (positive: towards the end).
    void pointerScroll(double delta);
    // Any scroll activity other than the glide itself (a drag, a jump) ends the glide.
    void beginActivity();
    ItsmAnimationClock::Ms _notch() const;

    std::optional<int> pendingTarget() const { return pending_; }
    int offset() const;
    int maxExtent() const;

private:
    void tick(int generation);

    QAbstractScrollArea& view_;
    std::optional<int> pending_;
    ItsmTween<double> glide_;
    int generation_ = 0;
};

class SmoothScrollView : public QScrollArea {
public:
    // `width`, when known, is the width the view will be given: the content is measured at it
    // first, not at a new widget's default width (which lays every text inside out once for nothing).
    explicit SmoothScrollView(QWidget* child = nullptr, QMargins padding = {}, QWidget* parent = nullptr, int width = 0);
    SmoothScrollPosition& position() { return position_; }
    // Jumps to `offset` (ends a glide).
    void jumpTo(int offset);
    // A wheel event's delta in logical pixels: its pixel delta when the device gives one, else
    // its notches x the platform's wheel lines x 20; positive towards the end.
    static double wheelDelta(const QWheelEvent& event);
    // Whether the plain, always-visible scrollbar is shown (software rendering).
    bool plainScrollbar() const { return plain_; }

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The scrollbar takes its colours from the theme (the platform's palette knows no dark card).
    void applyTheme();

    SmoothScrollPosition position_;
    bool plain_ = false;
};
