#pragma once
// A whole surface appearing and disappearing: the card in the card window and the shell's main
// window content fade, travel and scale in and out on request of a controller. The controller
// works with or without its view: without one it only records the phase, which the next view
// starts from. While it animates the content is drawn from one snapshot, so no child repaints.
// Content that enters takes input at once: a press or key aimed at it ends the entrance.

#include <QFuture>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QPromise>
#include <QWidget>

#include <memory>

#include "app/itsm/ui/foundation/animation_clock.h"

class ItsmEntranceInput;

enum class ItsmPresencePhase { concealed, entering, shown, exiting };
enum class ItsmPresenceKind { card, window };

class ItsmPresence;

class ItsmPresenceController {
public:
    explicit ItsmPresenceController(ItsmPresencePhase phase = ItsmPresencePhase::shown) : phase_(phase) {}
    ~ItsmPresenceController();
    ItsmPresenceController(const ItsmPresenceController&) = delete;
    ItsmPresenceController& operator=(const ItsmPresenceController&) = delete;

    ItsmPresencePhase phase() const { return phase_; }
    ItsmPresence* state() const { return state_; }

    // Finish when the run ends (at once without a view or when already there).
    QFuture<void> enter();
    QFuture<void> exit();
    void reveal();
    void conceal();

private:
    friend class ItsmPresence;
    ItsmPresencePhase phase_;
    ItsmPresence* state_ = nullptr;
};

class ItsmPresence : public QWidget {
public:
    // `direction`: unit travel direction while entering, e.g. (0, 1) for a card rising from
    // below; `alignment`: the point (fractions of the size) the content scales about.
    ItsmPresence(ItsmPresenceController* controller, QWidget* child, ItsmPresenceKind kind, QPointF direction,
                 QPointF alignment = QPointF(0.5, 0.5), QWidget* parent = nullptr);
    ~ItsmPresence() override;

    void setController(ItsmPresenceController* controller);
    ItsmPresenceController* controller() const { return controller_; }
    QWidget* child() const { return child_; }
    ItsmPresencePhase phase() const { return phase_; }
    double value() const { return t_.value(); }

    // What is drawn for the present value: opacity, scale and offset of the content.
    struct Frame {
        double opacity = 1;
        double scale = 1;
        QPointF offset;
    };
    Frame frame() const;

    // Durations for this presence's kind under its theme.
    ItsmAnimationClock::Ms enterDuration() const;
    static constexpr ItsmAnimationClock::Ms kExitDuration{150};

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class ItsmPresenceController;
    void attach(ItsmPresenceController* controller);
    void detach();
    void set(ItsmPresencePhase phase);
    QFuture<void> enter();
    QFuture<void> exit();
    QFuture<void> run(ItsmPresencePhase during, ItsmPresencePhase after, double target, ItsmAnimationClock::Ms duration);
    void jump(double value);
    void tick();
    void settleChild();
    void takeSnapshot();
    // Input reached the content while it entered: shown at once.
    void settleEntrance();
    QPointF toContent(QPointF point) const;

    ItsmPresenceController* controller_ = nullptr;
    QWidget* child_;
    ItsmPresenceKind kind_;
    QPointF direction_;
    QPointF alignment_;
    ItsmPresencePhase phase_ = ItsmPresencePhase::shown;
    ItsmTween<double> t_;
    int generation_ = 0;
    ItsmPresencePhase after_ = ItsmPresencePhase::shown;
    std::shared_ptr<QPromise<void>> running_;
    QPixmap snapshot_;
    bool ticking_ = false;
    ItsmEntranceInput* input_;
};
