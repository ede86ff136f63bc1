#pragma once
// What a click on the tray icon shows: a 380 px card summing up protection (hero, offline
// banner, secure access, update and cloud rows, the latest security event, the tip of the day)
// with the way into the main window, and the device line below. Escape anywhere in it closes.

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/shell/model/inbox.h"
#include "app/shell/model/protection.h"
#include "app/shell/model/tip_of_day.h"
#include "app/shell/model/ztna.h"

class ItsmCard;
class StatusHero;
class BadgedIconButton;

struct FlyoutCallbacks {
    std::function<void()> openInbox;
    std::function<void()> openAbout;
    std::function<void()> openMain;
    std::function<void()> openSecureAccess;
    std::function<void()> close;
};

struct FlyoutInputs {
    std::optional<Tip> tip;
    ProtectionSnapshot snapshot;
    ZtnaState ztna;
    DeviceInfo device;
    InboxModel inbox;
    QDateTime now;
    FlyoutCallbacks callbacks;
    ItsmTimeFormat timeFormat;
    double maxHeight = 600;
};

class ShellMainFlyout : public QWidget {
public:
    explicit ShellMainFlyout(FlyoutInputs inputs, QWidget* parent = nullptr);

    ItsmCard* card() const { return card_; }
    StatusHero* hero() const { return hero_; }
    BadgedIconButton* inboxButton() const { return inbox_; }
    // The body's rows in order (tests read their kinds and texts).
    const QList<QWidget*>& rows() const { return rows_; }
    QStringList footerLines() const { return footer_; }
    int waiting() const { return waiting_; }

private:
    FlyoutInputs inputs_;
    ItsmCard* card_ = nullptr;
    StatusHero* hero_ = nullptr;
    BadgedIconButton* inbox_ = nullptr;
    QList<QWidget*> rows_;
    QStringList footer_;
    int waiting_ = 0;
};
