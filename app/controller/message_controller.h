#pragma once
// The receiving side of the daemon's pushes: subscribes to them (re-subscribing every 500 ms,
// at most 20 times, until the native host confirms the listener), dispatches each push by its
// command word, keeps the inbox list, and closes the app when the daemon asks or is gone.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/controller/controller_registry.h"
#include "app/model/message_model.h"
#include "app/native/host_channel.h"
#include "app/process/tick_source.h"

class AppLogger;
class AppShutdown;

class MessageController : public Controller {
public:
    static constexpr std::chrono::milliseconds kRetryPeriod{500};
    static constexpr int kMaxAttempts = 20;
    static constexpr std::chrono::seconds kCloseLimit{5};

    MessageController(AppLogger& logger, AppShutdown& shutdown, ControllerRegistry& registry);
    ~MessageController() override;

    // Subscribes and copies the app icon into the documents folder.
    void onInit() override;
    // Stops the retries and the subscription.
    void onClose() override;

    void startXpcNotifications();
    void _subscribeXpcOnce();
    void _handleNotification(const QVariantMap& push);
    void _handleBackendUnavailable();
    void _closeFrontend(const QString& reason);

    const MessageModel& current() const { return current_; }
    // Newest first. Each message is one shared object for its life in the list, so the shell can
    // remember what it made of it without keeping it alive.
    const QList<std::shared_ptr<const MessageModel>>& messages() const { return messages_; }
    bool confirmed() const { return confirmed_; }
    int attempts() const { return attempts_; }
    bool retrying() const { return retryTimer_ != nullptr; }
    bool closing() const { return closing_; }
    const QString& iconPath() const { return iconPath_; }

    // Empties the list of messages (the shell's "Clear").
    void clearMessages();

    // Where pop-ups go: the shell coordinator installs itself before the controller starts. A `notify_to_user` pop-up is handed the very object at the list's head.
    using PopupHandler = std::function<void(const std::shared_ptr<const MessageModel>& message)>;
    static void setPopupHandler(PopupHandler handler);

    // Called after `current` or `messages` changed.
    void addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

private:
    void dispatch(const QVariantMap& push);
    void onUpdateAppJson(const QVariantMap& push);
    void onZtnaFeature(const QString& word);
    void onItsmFeature(const QString& word);
    void retryTick();
    void stopRetries();
    // Drops a timer on the next turn of the loop, never inside its own tick.
    void retire(std::unique_ptr<PeriodicTimer> timer);
    void finishClose(bool timedOut);
    void copyIcon();
    void changed();

    AppLogger& logger_;
    AppShutdown& shutdown_;
    ControllerRegistry& registry_;
    MessageModel current_;
    QList<std::shared_ptr<const MessageModel>> messages_;
    qsizetype messageUnits_ = 0;  // the listed messages' texts together
    std::unique_ptr<EventSubscription> subscription_;
    std::unique_ptr<PeriodicTimer> retryTimer_;
    std::vector<std::unique_ptr<PeriodicTimer>> retired_;  // stopped timers, dropped on the next turn
    int retryGeneration_ = 0;  // ticks of a stopped timer are ignored
    bool confirmed_ = false;
    int attempts_ = 0;
    bool closing_ = false;
    bool closeFinished_ = false;
    std::unique_ptr<PeriodicTimer> closeLimit_;
    QString iconPath_ = QStringLiteral("null");
    std::vector<std::function<void()>> listeners_;
    QObject context_;  // for work deferred to the main loop; it goes with the controller
};
