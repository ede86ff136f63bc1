#pragma once
// The outermost views inside the shell window. `ShellWindowFrame` paints the window's ground
// (the shell's backdrop behind main-window pages, the card ground behind the flyout) and plays
// the window's entrance and exit as a slide from the taskbar edge, driven by the window
// controller's presence controller. `ShellMorphView` cross-fades the surface being left and the
// one arriving while the native window changes size: each is laid out once at its own final
// size and drawn from a picture of that layout, so neither is drawn squeezed and an opacity
// step repaints no content.

#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/shell/app/shell_window.h"
#include "app/itsm/ui/foundation/tick_gate.h"
#include "app/shell/app/shell_window_controller.h"

class ItsmPresence;

// Where the window slides in from and the point it grows about, by taskbar edge.
struct ShellWindowSlide {
    QPointF offset;  // in window sizes, the direction the window comes from
    QPointF anchor;  // fractions of the window's size
    Qt::Alignment alignment;
    bool operator==(const ShellWindowSlide&) const = default;
};
ShellWindowSlide shellWindowSlide(TaskbarEdge edge);
// The controller's taskbar edge: that of its work area, `bottom` when none is known.
TaskbarEdge shellTaskbarEdge(const ShellWindowController& controller);

class ShellWindowFrame : public QWidget, public ItsmTickGate {
public:
    ShellWindowFrame(ShellWindowController& controller, ShellSurface surface, QWidget* child, QWidget* parent = nullptr);
    ~ShellWindowFrame() override;

    // A rebuild: the surface now shown (its ground) and the controller's present state.
    void setSurface(ShellSurface surface);
    ShellSurface surface() const { return surface_; }
    QWidget* child() const { return child_; }
    ItsmPresence* presence() const { return presence_; }
    const ShellWindowSlide& slide() const { return slide_; }
    QColor ground() const;

    // Whether animations inside may run: only while the controller reports the window on screen.
    bool ticking() const { return ticking_; }
    bool ticksBelow(const QWidget*) const override { return ticking_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    ShellWindowController& controller_;
    ShellSurface surface_;
    QWidget* child_;
    ItsmPresence* presence_ = nullptr;
    ShellWindowSlide slide_;
    bool ticking_ = false;
    ChangeNotifier::Subscription subscription_;
};

// Builds a slot's view, or brings `existing` (made by an earlier build of the same slot) up to
// date in place and returns it; a different widget replaces the old one.
using ShellMorphSource = std::function<QWidget*(QWidget* existing)>;

class _MorphSlot;

class ShellMorphView : public QWidget, public ItsmPausableAnimation {
public:
    explicit ShellMorphView(QWidget* parent = nullptr);
    ~ShellMorphView() override;

    // One build. `live` shows `surface` (the morph's `to` while one runs); `previous` shows the
    // surface being left, only while a morph runs. A new morph id restarts the cross-fade.
    void setInputs(const std::optional<ShellMorph>& morph, ShellSurface surface, const ShellMorphSource& live,
                   const ShellMorphSource& previous, Qt::Alignment alignment);

    // The cross-fade's position, 0 to 1 (1 without a morph).
    double value() const;
    bool running() const { return running_; }
    const std::optional<ShellMorph>& morph() const { return morph_; }
    // The slots in paint order (the leaving one first); each holds its view.
    std::vector<_MorphSlot*> morphSlots() const;
    _MorphSlot* entering() const { return entering_; }
    _MorphSlot* leaving() const { return leaving_; }
    QWidget* liveView() const;

    // "main" for every main-window surface, else the surface's own name.
    static QString slotKey(ShellSurface surface);
    // Opacity of the arriving surface: hidden for the first quarter, then fading in.
    static double inOpacity(double t);
    // Opacity of the surface being left: gone within the first 40 %.
    static double outOpacity(double t);

    // Starts the paused cross-fade again (the window is back on screen).
    void resume();
    void resumeTicking() override { resume(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class _MorphSlot;
    void restart(const std::optional<ShellMorph>& morph);
    void tick();
    void finish();
    _MorphSlot* takeSlot(const QString& key);
    void place();

    std::optional<ShellMorph> morph_;
    bool started_ = false;
    std::chrono::milliseconds duration_{0};
    std::chrono::milliseconds elapsed_{0};
    std::chrono::milliseconds lastTick_{0};
    bool running_ = false;
    bool ticking_ = false;
    int generation_ = 0;
    Qt::Alignment alignment_ = Qt::AlignBottom | Qt::AlignRight;
    _MorphSlot* entering_ = nullptr;
    _MorphSlot* leaving_ = nullptr;
};

// One surface in the morph's stack, clipped to the window: its view laid out at the slot's size
// (or filling the window), drawn from a picture of that layout while the cross-fade runs.
class _MorphSlot : public QWidget {
public:
    _MorphSlot(ShellMorphView* owner, QString key, QWidget* parent);
    ~_MorphSlot() override;

    const QString& key() const { return key_; }
    QWidget* view() const { return view_; }
    bool leaving() const { return leaving_; }
    const std::optional<QSizeF>& size() const { return size_; }
    double opacity() const;
    // Whether the picture stands in for the view now.
    bool pictured() const { return !picture_.isNull(); }

    void setView(QWidget* view);
    void setRole(bool leaving, std::optional<QSizeF> size, Qt::Alignment alignment);
    // The picture of the view's layout, taken once per morph; dropped when the view goes live.
    void picture();
    void goLive();
    void place();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShellMorphView* owner_;
    QString key_;
    QWidget* view_ = nullptr;
    bool leaving_ = false;
    std::optional<QSizeF> size_;
    Qt::Alignment alignment_ = Qt::AlignBottom | Qt::AlignRight;
    QPixmap picture_;
};
