#pragma once
// A soft light following the pointer over a card, painted under the card's content. Positions
// are published at most `motion.sheen_fps` times a second through one gate timer and always
// end on the last position; the light fades in and out over 250 ms. Off in high contrast,
// under reduced motion and with software rendering.

#include <QPointF>
#include <QWidget>

#include <optional>

#include "app/itsm/ui/foundation/animation_clock.h"

class PointerSheen : public QWidget {
public:
    explicit PointerSheen(QWidget* child = nullptr, double radius = 240, QWidget* parent = nullptr);
    ~PointerSheen() override;

    void setEnabled(bool enabled);
    bool active() const;
    // Pointer positions in this widget's coordinates (the event filter feeds them).
    void pointerMoved(QPointF position);
    void pointerLeft();

    std::optional<QPointF> published() const { return published_; }
    int publishCount() const { return publishes_; }
    double fade() const { return fade_.value(); }
    QColor color() const;
    // 1 000 000 / fps microseconds, rounded up to whole milliseconds of the animation clock.
    static ItsmAnimationClock::Ms gateInterval();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void publish(QPointF position);
    void gateClosed();
    void repaintSheen(const std::optional<QPointF>& before);
    void animateFade();

    QWidget* child_ = nullptr;
    double radius_;
    bool enabled_ = true;
    std::optional<QPointF> published_;
    QPointF latest_;
    bool gateOpen_ = false;
    int publishes_ = 0;
    ItsmTween<double> fade_;
    bool fading_ = false;
};
