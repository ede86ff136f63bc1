#pragma once
// "Remind me later…": the snooze icon button and its menu of times. The menu is a child of the
// card's own window (that window is frameless and translucent, so no popup window of its own),
// placed under the button; a press outside both closes it, Up/Down walk its items, Escape and
// Tab close it and give focus back to the button.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/itsm/agent/snooze_options.h"
#include "app/itsm/ui/foundation/buttons.h"

class SnoozeMenu;

class _SnoozeItem : public ItsmPressable {
public:
    static constexpr int kHeight = 36;
    _SnoozeItem(SnoozeOption option, std::function<void()> onSelect, QWidget* parent = nullptr);
    const SnoozeOption& option() const { return option_; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const ItsmPressState& state) override;

private:
    SnoozeOption option_;
};

class SnoozeMenu : public QWidget {
public:
    static constexpr int kWidth = 248;
    static constexpr int kPadding = 4;

    SnoozeMenu(const std::vector<SnoozeOption>& options, int remainingAfter, std::function<void(const SnoozeOption&)> onSelect,
               QWidget* parent = nullptr);

    // "Last snooze remaining", "1 snooze remaining", "n snoozes remaining".
    static QString remainingText(int n);

    const std::vector<_SnoozeItem*>& items() const { return items_; }
    // Escape or Tab inside the menu.
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    QString footerText() const { return footer_; }
    // The panel inside this widget (the rest is room for its shadow).
    QRect panelRect() const { return rect().adjusted(reach_, reach_, -reach_, -reach_); }
    int shadowReach() const { return reach_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void moveFocus(int step);

    std::vector<_SnoozeItem*> items_;
    QString footer_;
    std::function<void()> onClose_;
    int reach_ = 0;
};

class SnoozeMenuAnchor : public ItsmIconButton {
public:
    SnoozeMenuAnchor(std::vector<SnoozeOption> options, int remainingAfter, std::function<void(const SnoozeOption&)> onSnooze,
                     QWidget* parent = nullptr);
    ~SnoozeMenuAnchor() override;

    void open();
    void close();
    bool isOpen() const { return menu_ != nullptr; }
    SnoozeMenu* menu() const { return menu_; }
    void setOptions(std::vector<SnoozeOption> options);
    const std::vector<SnoozeOption>& options() const { return options_; }
    void _toggle();
    void _select(const SnoozeOption& option);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void place();

    std::vector<SnoozeOption> options_;
    int remainingAfter_;
    std::function<void(const SnoozeOption&)> onSnooze_;
    QPointer<SnoozeMenu> menu_;
};
