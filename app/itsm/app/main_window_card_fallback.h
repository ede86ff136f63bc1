#pragma once
// Without a native card window, a campaign that becomes due brings the main window forward with
// its Inbox open: once per campaign and process, however often it becomes current again.

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include "app/itsm/change_notifier.h"

class ItsmEngine;

class MainWindowCardFallback {
public:
    using CurrentId = std::function<std::optional<QString>()>;
    using ShowMain = std::function<QFuture<void>()>;
    using OpenInbox = std::function<void()>;
    using Warn = std::function<void(const QString&)>;

    // The current id is that of `ItsmEngine::current`.
    static std::unique_ptr<MainWindowCardFallback> forEngine(ItsmEngine& engine, OpenInbox openInbox, ShowMain showMain);

    MainWindowCardFallback(ItsmEngine& engine, CurrentId currentId, ShowMain showMain, OpenInbox openInbox);
    MainWindowCardFallback(const MainWindowCardFallback&) = delete;
    MainWindowCardFallback& operator=(const MainWindowCardFallback&) = delete;

    // Listens to the engine and looks at once.
    void attach();
    // Shows the main window, then opens its Inbox; a failure of either is reported, never thrown.
    QFuture<void> showNow();

    const QSet<QString>& announced() const { return announced_; }
    // Where expected failures are warned (`itsmWarn` when empty; tests).
    Warn warn;

private:
    void onChange();

    ItsmEngine& engine_;
    CurrentId currentId_;
    ShowMain showMain_;
    OpenInbox openInbox_;
    QSet<QString> announced_;  // only grows
    ChangeNotifier::Subscription listening_;
    QObject context_;
};
