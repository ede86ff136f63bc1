#pragma once
// The frame of the shell's main window: a 40 px title bar (optional leading control, brand mark,
// title, close button) above the page body, a soft gradient and the pointer sheen behind it, a
// hairline border above it, all clipped to the window's rounded corners (hard edges under
// software rendering). Escape that no control or page inside took reaches `onDismiss`.

#include <QPainter>
#include <QWidget>

#include <functional>

#include "app/itsm/ui/foundation/pressable.h"
#include "app/shell/ui/components/focus_on_open.h"
#include "app/shell/ui/components/shell_accessible.h"

class ItsmTooltip;
class ShellLabel;

// The window's close button: a 46 × 40 target with a 10 px cross.
class CaptionButton : public ItsmPressable, public ShellFocusSkipped {
public:
    CaptionButton(QString label, std::function<void()> onPressed, QWidget* parent = nullptr);
    QColor currentFill() const { return fill_.value(); }
    QColor glyphColor() const;
    bool colourAnimating() const { return fill_.running(); }
    QSize sizeHint() const override { return QSize(46, 40); }
    ItsmTooltip* tooltip() const { return tooltip_; }

    static constexpr int kInset = 3;
    static constexpr int kGlyph = 10;

protected:
    void paintContent(QPainter& painter, const ItsmPressState& state) override;
    void pressStateChanged() override;
    bool animating() const override { return fill_.running(); }

private:
    ItsmTween<QColor> fill_;
    ItsmTooltip* tooltip_;
};

class MicaWindow : public QWidget, public ShellAccessibleNode {
public:
    // `leading` (optional) and `body` are taken over.
    MicaWindow(QString title, QWidget* body, std::function<void()> onClose, std::function<void()> onDismiss, QWidget* leading = nullptr,
               QWidget* parent = nullptr);
    ~MicaWindow() override;

    void setTitle(const QString& title);
    // Shows or hides the leading control (the mark then starts 14 px in).
    void setLeadingShown(bool shown);
    ShellLabel* titleLabel() const { return title_; }
    CaptionButton* closeButton() const { return close_; }
    QWidget* mark() const { return mark_; }
    QWidget* body() const { return body_; }
    // The render hints the corners are clipped with (no anti-aliasing under software rendering).
    QPainter::RenderHints clipHints() const;

    QAccessible::Role shellRole() const override { return QAccessible::Window; }
    QString shellName() const override;
    bool shellLeaf() const override { return false; }

    static constexpr int kTitleBar = 40;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Border;
    std::function<void()> onDismiss_;
    ShellLabel* title_;
    CaptionButton* close_;
    QWidget* mark_;
    QWidget* body_;
    Border* border_;
    QWidget* leadingBox_ = nullptr;
    QWidget* leadingGap_ = nullptr;
    QWidget* plainGap_ = nullptr;
};
