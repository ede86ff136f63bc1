#pragma once
// The tray app's root view, built once by the start-up and kept for the whole process: the one
// place where the shell meets the platform. It creates the tray icon and routes its events, hands
// the agent's messages and the tray to the shell, forwards sign-in errors to it, starts the
// sign-in and certificate tickers, completes the first-frame signal ITSM waits for, and runs the
// orderly clean-up when the window is closed, the app is detached or the root goes. Its content is
// the permission gate around the shell's root view, inside the reduced-motion scope, the app-wide
// focus keys and the ITSM window switch.

#include <QFuture>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/permissions/permission_gate.h"

class AppLogger;
class AppShell;
class TrayFacility;

struct MyAppParts {
    AppShell* shell = nullptr;     // createAppShell() when null
    TrayFacility* tray = nullptr;  // the host's tray when null
    AppLogger* logger = nullptr;   // the process's when null
    std::function<void()> startSignIn;             // the sign-in manager's ticker
    std::function<void()> startCertificateChecks;  // the root-certificate check
    // The orderly clean-up (runs once per process; `done` runs when this call is finished).
    std::function<void(const QString& reason, std::function<void()> done)> cleanup;
    // Ends the process once the window is gone after a close.
    std::function<void()> exitProcess;
    // The shell's root view, shown whenever setup is not required.
    std::function<QWidget*()> makeShellRoot;
    // Lets an ITSM card take the window's content (the ITSM window switch when empty).
    std::function<QWidget*(QWidget* page)> windowBuilder;
    PermissionGateParts gate;
};

class MyApp : public QWidget {
public:
    enum class LifecycleState { resumed, inactive, hidden, paused, detached };

    static inline const QString kTrayIcon = QStringLiteral("assets/icon/icon.png");
    static inline const QString kTrayToolTip = QStringLiteral("VARN");

    // Starts at once, in the root's fixed order.
    explicit MyApp(MyAppParts parts = {}, QWidget* parent = nullptr);
    ~MyApp() override;

    PermissionGate* gate() const { return gate_; }
    // Whether the tray attempt has finished, and with an icon.
    std::optional<bool> trayResult() const { return trayResult_; }

    void didChangeAppLifecycleState(LifecycleState state);
    QFuture<void> onWindowClose();
    QFuture<bool> _initSystemTray();
    void _takeError(const QString& text);
    void dispose();

private:
    void trayEvent(const QString& event);
    QWidget* build();
    void cleanup(const QString& reason, std::function<void()> done = {});

    MyAppParts parts_;
    AppShell* shell_;
    TrayFacility* tray_;
    AppLogger& logger_;
    PermissionGate* gate_ = nullptr;
    std::optional<bool> trayResult_;
    std::optional<int> lifecycleListener_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool disposed_ = false;
};
