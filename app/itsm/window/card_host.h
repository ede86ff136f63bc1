#pragma once
// What the card window shows: the current campaign's card at the card window's width, inside
// the window's hotkey scope, entering and leaving through the controller's presence, with each
// new height reported to the controller and the first paint of every new campaign. While the
// card leaves, or while no message is current but the card window is still up, the last card
// stays as it was; with nothing current and the card window down the host is empty and forgets
// its card.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include "app/itsm/change_notifier.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/presence.h"
#include "app/itsm/window/itsm_campaign_view.h"

class WindowModeController;

class ItsmCardHost : public QWidget {
public:
    static constexpr int kCardWidth = 380;
    static constexpr int kDefaultInset = 12;

    explicit ItsmCardHost(WindowModeController& controller, QWidget* parent = nullptr);
    ~ItsmCardHost() override;

    // The card of the last build (null when the host is empty).
    ItsmCampaignView* card() const { return view_; }
    // The box the card stands in: 380 wide, bottom centre inside the insets.
    QRect cardBox() const;
    const std::optional<QString>& lastPaintedId() const { return lastPaintedId_; }

    // Rebuilds from the engine and the controller now (they also ask for it on every change).
    void rebuild();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void forget();
    void relayout();
    int cardHeight() const;

    WindowModeController& controller_;
    QPointer<MeasureSize> measure_;
    QPointer<ItsmPresence> presence_;
    QPointer<ItsmCampaignView> view_;
    std::optional<QString> lastPaintedId_;
    std::optional<QString> paintPending_;
    bool reportQueued_ = false;
    ChangeNotifier::Subscription controllerWatch_;
    ChangeNotifier::Subscription engineWatch_;
};
