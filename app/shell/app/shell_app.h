#pragma once
// The tray shell's one coordinator: it owns the shell window, the tray menu, the inbox of agent
// notices and campaigns and the toasts, and publishes one immutable view record that every
// screen reads. Changes coalesce into one rebuild per turn of the event loop; the tray is handed
// a new view only when it differs from the last applied one.

#include <QDateTime>
#include <QFuture>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/itsm/change_notifier.h"
#include "app/itsm/step_chain.h"
#include "app/model/message_model.h"
#include "app/model/observable.h"
#include "app/process/tick_source.h"
#include "app/shell/app/shell_data.h"
#include "app/shell/app/shell_launch.h"
#include "app/shell/app/shell_notices.h"
#include "app/shell/app/shell_popups.h"
#include "app/shell/app/shell_toasts.h"
#include "app/shell/app/shell_window_controller.h"
#include "app/shell/model/service_messages.h"
#include "app/shell/model/tray.h"
#include "app/shell/model/ztna.h"

class DeviceRemoval;
class ItsmEngine;
class ItsmReachability;
class ItsmSessionHolder;
class WindowModeController;

// What the shell reads from and asks of the rest of the app: facts of the device and of secure
// access, the log, the clipboard, the website, the connect button and the VPN's streams.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    virtual ShellFacts readFacts() = 0;
    virtual void log(const QString& line, bool warning = false) = 0;
    virtual void copy(const QString& text) = 0;
    virtual void clearServiceMessages() = 0;
    virtual QFuture<bool> openWebsite(const QString& address) = 0;
    virtual void userConnect() = 0;
    virtual QString vpnStatus() = 0;
    // Replaces the listener of toast clicks; it gets the clicked toast's launch text.
    virtual void setToastActivation(std::function<void(const QString& launch)> listener) = 0;

    Broadcast<QString> vpnStatuses;                 // status words of the tunnel
    Broadcast<bool> vpnFlags;                       // the organisation's switch or the user-stopped flag moved
    Broadcast<QMap<QString, QString>> vpnStatistics;  // {"download", "upload"}
};

// The tray as the shell drives it (the real one is `SystemTrayPort`).
class ShellTrayPort {
public:
    using RowChosen = std::function<void(const ShellTrayRow& row)>;
    virtual ~ShellTrayPort() = default;
    virtual QFuture<void> apply(const ShellTrayView& view, RowChosen onRow) = 0;
};

// The unread count and enabled flag of the support page.
class ShellSupportRail {
public:
    virtual ~ShellSupportRail() = default;
    virtual bool enabled() const = 0;
    virtual qint64 unread() const = 0;
    ChangeNotifier changes{QStringLiteral("ShellSupportRail")};
};

using ShellSummarySource = std::function<std::optional<ProtectionSummary>()>;

// The services the coordinator is built on; the process's by default, fakes in tests.
struct ShellAppParts {
    Observable<ItsmEngine*>* engines = nullptr;
    Observable<WindowModeController*>* itsmWindow = nullptr;
    ShellHost* host = nullptr;
    ShellToastPort* toastPort = nullptr;
    ShellWindowPort* windowPort = nullptr;
    DeviceRemoval* removal = nullptr;
    ItsmSessionHolder* sessions = nullptr;
    ItsmReachability* signIn = nullptr;
    // The running engine's reachability record (none without a runtime).
    std::function<ItsmReachability*(ItsmEngine&)> engineReachability;
    std::function<bool()> loginSucceeded;  // the sign-in manager's success flag
    std::function<void()> pollCurrent;     // the ITSM runtime's poll, at once
    std::function<bool()> setupHolds;      // the setup screen holds the window
    std::function<void()> showItsmMessage;  // the tray's "Show message"
    std::function<QDateTime()> now;         // local time; default: the tick source's clock
    QString websiteAddress;
};

class ShellApp {
public:
    // The process's coordinator, made on first use over the app's services.
    static ShellApp& instance();

    explicit ShellApp(ShellAppParts parts);
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;
    ~ShellApp();

    // ---- set-up and feeds
    void attach(Broadcast<bool>* messageChanges, std::function<QList<std::shared_ptr<const MessageModel>>()> messages,
                ShellTrayPort* tray);
    void setSummarySource(ShellSummarySource source, const void* identity);
    void setSupport(ShellSupportRail* rail);
    void setFingerprintSource(ShellNoticeJudge::FingerprintSource source) { judge_.setFingerprintSource(std::move(source)); }
    std::function<std::optional<bool>()> tipSource;
    std::function<bool(const QString&)> launchHandler;
    void refresh() { _changed(); }

    Observable<std::optional<ShellData>>& data() { return data_; }
    ShellWindowController& window() { return *window_; }

    // ---- pop-ups and sign-in errors
    void handlePopup(const std::shared_ptr<const MessageModel>& message);
    void takeLoginError(const QString& text);
    bool handleLaunch(const QString& text);

    QFuture<QRectF> mainBounds() { return window_->mainBounds(); }
    QString mainTitle() const { return window_->mainTitle(); }

    // ---- navigation and user actions
    void openPage(ShellSurface surface);
    void openInbox() { openInboxFrom(); }
    void openInboxFrom(const std::optional<ShellLaunch>& launch = std::nullopt);
    void openSecureAccess();
    void openAbout();
    void back() { window_->back(); }
    void backToFlyout() { window_->backTo(); }
    // Finishes once the window is hidden (or was not the shell's to hide).
    QFuture<void> close();
    void openCampaign(const InboxItem& item);
    void closeCampaign();
    void markRead(const QStringList& ids);
    void clearMessages();
    void copy(const QString& text) { host_.copy(text); }
    void connect();
    void openLink(const QUrl& uri);
    void openWebsite();
    void measured(ShellSurface surface, double height) { window_->onMeasured(surface, height); }
    QFuture<void> showMain();
    void showSecondLaunch();
    void trayClick();
    void onTrayRow(const ShellTrayRow& row);

    bool secureAccessAllowed() const;
    bool secureAccessOffered();

    // ---- state, for the shell's own parts and tests
    bool offline() const { return offline_; }
    bool attached() const { return attached_; }
    bool hasTray() const { return hasTray_; }
    int rebuilds() const { return rebuilds_; }
    const std::optional<ShellTrayView>& trayView() const { return trayView_; }
    const std::optional<QString>& loginError() const { return loginError_; }
    bool loginSucceeded() const { return loginSucceeded_; }
    const std::optional<QString>& openCampaignId() const { return openCampaignId_; }
    std::vector<std::shared_ptr<const ShellOwnRow>> ownRows() const { return ownRows_; }
    std::size_t readIdCount() const { return readOrder_.size(); }
    bool trayIdle() const { return trayChain_.idle(); }
    bool judgeIdle() const { return judge_.idle(); }

    void _changed();
    void _rebuild();
    bool _offlineNow() const;
    void _onTick();
    void _repollIfOffline();
    QList<InboxItem> _serviceItems();
    // Presents the shell window for `surface`: at once, or through the card controller while a
    // card holds the native window.
    QFuture<void> _present(ShellSurface surface);

private:
    void ensureData();
    void refreshTray(const TrayMenuModel& menu, bool itsmEnabled);
    void onEngine();
    void onLoginSession();
    void onWindow();
    void onRemoval();
    void onItsmWindow();
    bool setupHolds() const;
    void reconsiderCards();
    void enterShell();
    void welcomeOnce();
    void forgetLoginErrorMark();
    ShellNoticeMemory& memory();
    void guarded(const QString& context, const std::function<void()>& body) const;
    void logLine(const QString& line, bool warning = false) const { host_.log(line, warning); }
    void addOwnRow(const QString& text, bool judged);
    void keepOwnRow(std::shared_ptr<const ShellOwnRow> row);
    std::chrono::milliseconds elapsed() const;
    QDateTime localNow() const;

    ShellAppParts parts_;
    ShellHost& host_;
    DeviceRemoval& removal_;
    bool removed_ = false;
    Observable<ItsmEngine*>& engines_;
    Observable<WindowModeController*>& itsmWindow_;
    std::chrono::milliseconds tickEvery_;
    TickSource::Monotonic::time_point startedAt_;
    qint64 seenOpenSerial_ = -1;
    std::optional<std::chrono::milliseconds> lastRepollAt_;

    QObject context_;
    std::unique_ptr<ShellWindowController> window_;
    Observable<std::optional<ShellData>> data_;
    ZtnaTracker ztna_;
    ServiceInboxMapper mapper_;
    QSet<QString> readIds_;
    std::deque<QString> readOrder_;  // the read ids, oldest first
    ShellSummarySource summarySource_;
    const void* summaryIdentity_ = nullptr;
    ShellSupportRail* support_ = nullptr;
    ChangeNotifier::Subscription supportSubscription_;
    std::unique_ptr<ShellToaster> toaster_;
    std::unique_ptr<ShellPopupToasts> toasts_;
    std::function<QList<std::shared_ptr<const MessageModel>>()> messages_;
    ShellTrayPort* tray_ = nullptr;
    bool hasTray_ = true;
    std::optional<ShellTrayView> trayView_;
    StepChain trayChain_;
    std::optional<QString> openCampaignId_;
    std::optional<QString> loginError_;
    bool loginSucceeded_ = false;
    std::optional<std::int64_t> loginPair_;  // the session's generation: one per signed-in session
    ItsmEngine* engine_ = nullptr;
    ItsmReachability* reachability_ = nullptr;
    std::shared_ptr<int> engineGeneration_ = std::make_shared<int>(0);  // drops an old engine's listeners
    ChangeNotifier::Subscription engineSubscription_;
    bool offline_ = false;
    bool attached_ = false;
    bool rebuildQueued_ = false;
    int rebuilds_ = 0;
    std::vector<Broadcast<bool>::Subscription> flagSubscriptions_;
    std::vector<Broadcast<QString>::Subscription> textSubscriptions_;
    std::vector<Broadcast<QMap<QString, QString>>::Subscription> statSubscriptions_;
    std::vector<Broadcast<ItsmEngine*>::Subscription> engineSubscriptions_;
    std::vector<Broadcast<WindowModeController*>::Subscription> itsmWindowSubscriptions_;
    std::vector<ChangeNotifier::Subscription> changeSubscriptions_;
    std::vector<std::shared_ptr<const ShellOwnRow>> ownRows_;
    ShellNoticeMemory localMemory_;
    ShellNoticeMemory engineMemory_;
    ShellNoticeJudge judge_;
    std::unique_ptr<PeriodicTimer> tickTimer_;
    int removalListener_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
