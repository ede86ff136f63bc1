#pragma once
// A bordered surface around one child: with a handler it is a pressable (focus, spoken label and
// hint, button or link role) drawn by its press state; without one it is an inert surface that
// takes no focus, hides its content from assistive technology and is announced by its label.
// An optional dashed outline replaces the solid border.

#include <QMargins>

#include <functional>
#include <optional>

#include "app/itsm/ui/foundation/pressable.h"

struct ShellSurfaceStyle {
    QColor fill;
    QColor border;
    std::optional<QColor> hoverFill;    // else the theme's hover overlay over `fill`
    std::optional<QColor> pressedFill;  // else the theme's pressed overlay over `fill`
    QMargins insets;
    int minHeight = 0;
    bool dashed = false;
};

class ShellSurfaceButton : public ItsmPressable {
public:
    ShellSurfaceButton(QWidget* child, std::function<void()> onPressed, ShellSurfaceStyle style, QString semanticsLabel,
                       QString semanticsHint = {}, bool link = false, QWidget* parent = nullptr);

    void setSurfaceStyle(ShellSurfaceStyle style);
    const ShellSurfaceStyle& surfaceStyle() const { return style_; }
    QWidget* child() const { return child_; }
    // Puts `child` in place of the present one, which is deleted on the next turn.
    void setChild(QWidget* child);
    // The fill and border drawn now.
    QColor currentFill() const { return fill_.value(); }
    QColor currentBorder() const;
    // How many times the dashed outline was drawn afresh (tests: it is kept while its colour stays).
    int dashedRepaints() const { return dashedRepaints_; }

    static constexpr double kRadius = 6;
    // The dashed outline: dashes of this length starting every `kDashPeriod` along the outline.
    static constexpr double kDash = 4;
    static constexpr double kDashPeriod = 7;

protected:
    void paintContent(QPainter& painter, const ItsmPressState& state) override;
    void pressStateChanged() override;
    bool animating() const override { return fill_.running(); }

private:
    QColor targetFill() const;
    void paintDashed(QPainter& painter, const QColor& colour);

    QWidget* child_;
    ShellSurfaceStyle style_;
    ItsmTween<QColor> fill_;
    QPixmap dashed_;
    QColor dashedColour_;
    QSize dashedSize_;
    int dashedRepaints_ = 0;
};
