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

class BadgedIconButton;
class EventPeekRow;
class ItsmCard;
class OfflineBanner;
class QVBoxLayout;
class SecureAccessTile;
class StatusHero;
class StatusRowCard;
class TipOfDayRow;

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

    // New data in place: rows whose values did not change stay as they are (focus, an expanded
    // tip, a shown badge); a changed row takes its new values or, when its kind of look
    // changed, a new row takes its place and the focus it had.
    void setInputs(FlyoutInputs inputs);

    ItsmCard* card() const { return card_; }
    StatusHero* hero() const { return hero_; }
    BadgedIconButton* inboxButton() const { return inbox_; }
    // The body's rows in order (tests read their kinds and texts).
    const QList<QWidget*>& rows() const { return rows_; }
    QStringList footerLines() const { return footer_; }
    int waiting() const { return waiting_; }

private:
    void apply();
    void applyFooter();
    QString heroSubline() const;
    // Puts `made` where `held` was (or nowhere yet), handing over the focus.
    template <typename T>
    void replace(T*& held, T* made);

    FlyoutInputs inputs_;
    ItsmCard* card_ = nullptr;
    StatusHero* hero_ = nullptr;
    BadgedIconButton* inbox_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* footerBand_ = nullptr;
    OfflineBanner* banner_ = nullptr;
    SecureAccessTile* tile_ = nullptr;
    StatusRowCard* update_ = nullptr;
    StatusRowCard* cloud_ = nullptr;
    EventPeekRow* peek_ = nullptr;
    QString peekKey_;
    TipOfDayRow* tip_ = nullptr;
    QWidget* tipEntrance_ = nullptr;
    QList<QWidget*> rows_;
    QStringList footer_;
    int waiting_ = 0;
};
