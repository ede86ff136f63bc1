#pragma once
// Staggered list entrances: one clock per screen (`ItsmEntranceScope`), played only where an
// `ItsmEntrancesOn` marker lies above; each `StaggeredEntrance` row takes its interval of that
// clock, rising 6 px into place as it fades in (rows 7 and later move together). While a row
// animates it is drawn from a snapshot and stays in the accessibility tree.

#include <QPixmap>
#include <QVariant>
#include <QWidget>

#include <functional>

#include "app/itsm/ui/foundation/animation_clock.h"

struct ItsmMotion;

// Marks a subtree where entrances may play.
class ItsmEntrancesOn : public QWidget {
public:
    explicit ItsmEntrancesOn(QWidget* child = nullptr, QWidget* parent = nullptr);
    static bool of(const QWidget* context);
};

class ItsmEntranceScope : public QWidget {
public:
    explicit ItsmEntranceScope(QWidget* child = nullptr, QVariant serial = {}, QWidget* parent = nullptr);
    // A new serial replays the entrance.
    void setSerial(const QVariant& serial);
    double value() const { return clock_.value(); }
    bool running() const { return clock_.running(); }
    // The nearest scope whose entrances are on, else none.
    static ItsmEntranceScope* of(const QWidget* context);
    // The total length: itemEnter + 7 x stagger (0 under reduced motion).
    static ItsmAnimationClock::Ms total(const ItsmMotion& motion);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void play();
    void tick();

    QVariant serial_;
    bool played_ = false;
    ItsmTween<double> clock_;
    int generation_ = 0;
};

struct StaggerInterval {
    double begin = 0;
    double end = 1;
    bool curved = false;  // the enter curve (false: linear)
    double transform(double v, const ItsmMotion& motion) const;
};

class StaggeredEntrance : public QWidget {
public:
    StaggeredEntrance(int index, QWidget* child, QWidget* parent = nullptr);
    // A list that keeps its rows across rebuilds moves a row to its new place.
    void setIndex(int index) { index_ = index; }
    int index() const { return index_; }
    static StaggerInterval intervalFor(int index, const ItsmMotion& motion);
    // The row's progress now (1 without a playing scope above).
    double progress() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class ItsmEntranceScope;
    void frame();

    int index_;
    QWidget* child_;
    QPixmap snapshot_;
};

// A badge popping in once, where entrances are on: fading in and growing from 0.6 to full size
// about its centre over the theme's pop-in time (no growing under reduced motion).
class ItsmPopIn : public QWidget {
public:
    explicit ItsmPopIn(QWidget* child, QWidget* parent = nullptr);
    double value() const { return clock_.value(); }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();

    QWidget* child_;
    bool started_ = false;
    ItsmTween<double> clock_;
    QPixmap snapshot_;
};

// A number that rises 5 px into place as it fades in when it changes (replaced at once under
// reduced motion, and when rebuilt with the same value nothing moves).
class AnimatedCount : public QWidget {
public:
    using Builder = std::function<QWidget*(int value)>;
    AnimatedCount(int value, Builder builder, QWidget* parent = nullptr);
    void setValue(int value);
    int value() const { return value_; }
    bool running() const { return clock_.running(); }
    QWidget* view() const { return view_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();

    int value_;
    Builder builder_;
    QWidget* view_ = nullptr;
    ItsmTween<double> clock_;
    QPixmap snapshot_;
};
