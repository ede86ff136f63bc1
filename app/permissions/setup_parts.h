#pragma once
// The setup screen's own controls: the small spinner, the progress bar, the primary button
// (`_Pressable`) and one permission row (`_PermissionRow`). Each reads the screen's fixed
// palette and whether motion is reduced where it is placed.

#include <QWidget>

#include <functional>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/glyph.h"
#include "app/itsm/ui/foundation/pressable.h"

class PermissionsController;
struct PermissionItem;
class ShellLabel;

// Whether the setup screen's animations jump where `context` lies: the platform's (or the
// reduced-motion scope's) disable-animations flag.
bool setupMotionReduced(const QWidget* context);

// A small turning ring; it stands still under reduced motion.
class _SetupSpinner : public QWidget {
public:
    _SetupSpinner(QColor color, int size, QWidget* parent = nullptr);
    void setColor(QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleFrame();
    QColor color_;
    bool frameQueued_ = false;
};

// The header's progress bar: a fully rounded track with the filled fraction animated towards
// each new value (600 ms, ease-out cubic), from 0 when it first appears.
class _SetupProgressBar : public QWidget {
public:
    explicit _SetupProgressBar(QWidget* parent = nullptr);
    // `fraction` is clamped to 0..1; `animate` false (reduced motion) jumps.
    void setFraction(double fraction, bool animate);
    double target() const { return fill_.target(); }
    double shown() const { return fill_.value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ItsmTween<double> fill_;
    bool frameQueued_ = false;
};

// The primary button of a row: the label, or a white spinner while busy. Busy, it has no action:
// the pointer stays the arrow and assistive technology reports it disabled. Pressed it shrinks to
// 97 %; hovered it darkens and its shadow grows (140 ms each).
class _Pressable : public ItsmPressable {
public:
    explicit _Pressable(QString label, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    QString label() const { return label_; }
    // `onPress` empty: busy.
    void setBusy(bool busy, std::function<void()> onPress);
    bool busy() const { return busy_; }
    QSize sizeHint() const override;
    double scaleNow() const { return scale_.value(); }

protected:
    void paintContent(QPainter& painter, const ItsmPressState& state) override;
    void pressStateChanged() override;
    bool animating() const override { return scale_.running() || hover_.running(); }

private:
    QString label_;
    bool busy_ = false;
    _SetupSpinner* spinner_;
    ItsmTween<double> scale_;
    ItsmTween<double> hover_;
};

// One permission: icon tile, title and description, and the trailing part by its state. The
// whole row selects itself; its button selects it and then acts on the item.
class _PermissionRow : public ItsmPressable {
public:
    enum class Trailing { granted, preparing, button, locked };
    enum class Tone { success, grey, accent };

    _PermissionRow(PermissionsController& controller, int index, bool last, QWidget* parent = nullptr);
    // Reads the item and the controller again.
    void refresh();

    Trailing trailing() const { return trailing_; }
    Tone tone() const { return tone_; }
    bool selectedRow() const { return selected_; }
    _Pressable* button() const { return button_; }
    QString trailingText() const;
    const PermissionItem& item() const;

    // The trailing state and tone rules, for one item of `controller`.
    static Trailing trailingFor(const PermissionsController& controller, const PermissionItem& item);
    static Tone toneFor(const PermissionsController& controller, const PermissionItem& item);
    static const ItsmGlyph& iconFor(const PermissionItem& item);

protected:
    void paintContent(QPainter& painter, const ItsmPressState& state) override;
    void pressStateChanged() override { update(); }

private:
    PermissionsController& controller_;
    int index_;
    bool last_;
    Trailing trailing_ = Trailing::locked;
    Tone tone_ = Tone::grey;
    bool selected_ = false;
    ShellLabel* title_;
    ShellLabel* description_;
    QWidget* trailingBox_;
    _Pressable* button_;
    _SetupSpinner* spinner_;
    ShellLabel* trailingLabel_;
    class TrailingIcon;
    TrailingIcon* trailingIcon_;
};
