#pragma once
// The shell's main window: the frame with a navigation rail on the left and the current page on
// the right. At 960 px and wider the rail stays open with labels; narrower, a 56 px icon rail
// that the "Navigation" button expands over the page (behind a scrim). Page changes fade
// through and slide up or down by the rail order.

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/glyph.h"
#include "app/itsm/ui/foundation/pressable.h"
#include "app/shell/app/shell_window.h"
#include "app/shell/ui/components/focus_on_open.h"
#include "app/shell/ui/components/shell_accessible.h"

class CountBadge;
class FadeThroughSwitcher;
class ItsmIconButton;
class MicaWindow;

struct ShellNavItem {
    ShellSurface id = ShellSurface::home;
    QString label{};
    const ItsmGlyph* glyph = nullptr;
    int count = 0;
    QString noun = QStringLiteral("new");
    std::optional<QString> singularNoun{};

    // "Inbox", or "Inbox, 3 waiting" / "Support, 1 new reply".
    QString semanticLabel() const;
};

// Navigation controls that a surface's focus-first passes over.
class ShellNavChrome : public QWidget, public ShellFocusSkipped {
public:
    explicit ShellNavChrome(QWidget* child, QWidget* parent = nullptr);
};

// The page; while covered by the open rail it is hidden from assistive technology.
class ShellNavCoveredPage : public QWidget, public ShellAccessibleNode {
public:
    explicit ShellNavCoveredPage(QWidget* child, QWidget* parent = nullptr);
    void setCovered(bool covered);
    bool covered() const { return covered_; }
    QWidget* child() const { return child_; }
    void setChild(QWidget* child);
    QAccessible::Role shellRole() const override { return covered_ ? QAccessible::NoRole : QAccessible::Grouping; }
    QString shellName() const override { return {}; }
    bool shellLeaf() const override { return covered_; }

private:
    QWidget* child_ = nullptr;
    bool covered_ = false;
};

class _RailItem : public ItsmPressable {
public:
    _RailItem(ShellNavItem item, std::function<void()> onPressed, QWidget* parent = nullptr);
    void setItem(const ShellNavItem& item);
    void setSelectedItem(bool selected);
    void setExpanded(bool expanded, std::chrono::milliseconds duration);
    const ShellNavItem& item() const { return item_; }
    // The badge shown now (compact on the glyph, or full after the label), if any.
    CountBadge* badge() const { return badge_; }
    bool compactBadge() const;
    double labelOpacity() const { return label_.value(); }

    static constexpr int kHeight = 40;
    static constexpr int kFullBadgeWidth = 110;

protected:
    void paintContent(QPainter& painter, const ItsmPressState& state) override;
    void pressStateChanged() override;
    bool animating() const override { return fill_.running() || label_.running(); }
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBadge();

    ShellNavItem item_;
    bool selected_ = false;
    bool expanded_ = false;
    CountBadge* badge_ = nullptr;
    ItsmTween<QColor> fill_;
    ItsmTween<double> label_;
};

class _Rail : public QWidget, public ShellAccessibleNode {
public:
    _Rail(std::function<void(ShellSurface)> onSelect, QWidget* parent = nullptr);
    void setItems(const std::vector<ShellNavItem>& items, ShellSurface selected);
    // Width target: 56 collapsed, 220 expanded, 280 when overlaying with large text.
    void setState(bool expanded, bool wide, std::chrono::milliseconds duration);
    int currentWidth() const;
    int targetWidth() const { return static_cast<int>(width_.target()); }
    bool overlaying() const { return expanded_ && !wide_; }
    const std::vector<_RailItem*>& items() const { return items_; }

    QAccessible::Role shellRole() const override { return QAccessible::Grouping; }
    QString shellName() const override { return QStringLiteral("Navigation"); }
    bool shellLeaf() const override { return false; }

    static constexpr int kCollapsed = 56;
    static constexpr int kExpanded = 220;
    static constexpr int kExpandedLarge = 280;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(ShellSurface)> onSelect_;
    std::vector<_RailItem*> items_;
    QWidget* column_;
    bool expanded_ = false;
    bool wide_ = false;
    ItsmTween<double> width_;
};

struct ShellMainWindowInputs {
    QString title;
    std::vector<ShellNavItem> items;
    ShellSurface selected = ShellSurface::home;
    std::function<void(ShellSurface)> onSelect;
    QWidget* page = nullptr;  // taken over
    std::function<void()> onClose;
    std::function<void()> onBack;
    bool visible = true;
};

class ShellMainWindow : public QWidget {
public:
    explicit ShellMainWindow(ShellMainWindowInputs inputs, QWidget* parent = nullptr);

    void setInputs(ShellMainWindowInputs inputs);
    void _toggle();
    void _select(ShellSurface key);

    bool expanded() const { return expanded_; }
    bool wide() const { return width() >= 960; }
    bool overlay() const { return expanded_ && !wide(); }
    QPointF slide() const { return slide_; }
    _Rail* rail() const { return rail_; }
    ItsmIconButton* navigationButton() const { return navButton_; }
    MicaWindow* frame() const { return frame_; }
    ShellNavCoveredPage* coveredPage() const { return covered_; }
    QWidget* scrim() const { return scrim_; }
    int pageLeft() const;
    // The room a page gets: right of the rail, below the title bar and its divider.
    QSize pageSize() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Stage;
    void arrange();
    std::chrono::milliseconds railDuration() const;

    ShellMainWindowInputs inputs_;
    bool expanded_ = false;
    QPointF slide_{0, 1};
    MicaWindow* frame_ = nullptr;
    Stage* stage_ = nullptr;
    _Rail* rail_ = nullptr;
    ShellNavChrome* railChrome_ = nullptr;
    QWidget* railEdge_ = nullptr;
    ShellNavCoveredPage* covered_ = nullptr;
    FadeThroughSwitcher* switcher_ = nullptr;
    QWidget* scrim_ = nullptr;
    ItsmIconButton* navButton_ = nullptr;
    ShellNavChrome* navChrome_ = nullptr;
    bool lastWide_ = false;
    bool arranged_ = false;
};
