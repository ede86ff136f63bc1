#pragma once
// "Remind me later…": the snooze icon button and its menu of times. The menu is a child of the
// card's own window (that window is frameless and translucent, so no popup window of its own),
// placed under the button; a press outside both closes it, Up/Down walk its items, Escape and
// Tab close it and give focus back to the button. The times are read from the clock each time
// the menu opens, each time the clock is announced, and again at the press.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/itsm/agent/snooze_options.h"
#include "app/itsm/ui/foundation/buttons.h"

class SnoozeMenu;
struct ItsmMessage;

// A card's snooze choices under its policy, on the clock of the object that shows them. A card
// may stay on screen for hours: an end is never taken from when the card was built.
struct SnoozeChoices {
    SnoozePolicy policy;

    // The choices on `context`'s clock now.
    std::vector<SnoozeOption> at(const QObject* context) const;
    // `chosen` as pressed now: the choice of the same label on the clock now; when that is no
    // longer offered, `chosen` itself while its end is still ahead; else none.
    std::optional<SnoozeOption> pressed(const QObject* context, const SnoozeOption& chosen) const;
    // The first choice ("Remind me later"), its end one interval after now.
    SnoozeOption firstPressed(const QObject* context) const;
    // "Snoozes in 1 hour".
    QString firstHint() const;
};

// Whether the message is snoozed on `context`'s clock now (a card that stays on screen after a
// snooze, as in the Inbox, offers no second one).
bool snoozedNow(const QObject* context, const ItsmMessage& message);

class _SnoozeItem : public ItsmPressable {
public:
    static constexpr int kHeight = 36;
    _SnoozeItem(SnoozeOption option, std::function<void()> onSelect, QWidget* parent = nullptr);
    const SnoozeOption& option() const { return option_; }
    // The same choice at a later time (its times moved on).
    void setOption(SnoozeOption option);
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
    // New times for the same choices, in place (focus stays); false when the choices differ.
    bool retime(const std::vector<SnoozeOption>& options);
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
    SnoozeMenuAnchor(SnoozePolicy policy, int remainingAfter, std::function<void(const SnoozeOption&)> onSnooze,
                     QWidget* parent = nullptr);
    ~SnoozeMenuAnchor() override;

    void open();
    void close();
    bool isOpen() const { return menu_ != nullptr; }
    SnoozeMenu* menu() const { return menu_; }
    // The choices as last read from the clock (built, opened, clock announced).
    const std::vector<SnoozeOption>& options() const { return options_; }
    // Reads the choices from the clock again; an open menu shows them in place.
    void refreshOptions();
    void _toggle();
    void _select(const SnoozeOption& option);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool event(QEvent* event) override;

private:
    void place();
    void showMenu(int focusIndex);

    SnoozeChoices choices_;
    std::vector<SnoozeOption> options_;
    int remainingAfter_;
    std::function<void(const SnoozeOption&)> onSnooze_;
    QPointer<SnoozeMenu> menu_;
};
