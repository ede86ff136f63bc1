#pragma once
// The shell's surfaces plug-in: it joins the support centre and the protection feature pages to
// the tray shell. It registers the shell's "support" and "protection/<feature>" routes, hands
// the coordinator the support rail, the policy summary, fingerprint and tip flag and the launch
// handler, and follows the ITSM engine: every engine gets its own support API, files and centre,
// and the old centre is disposed of before the next one is built.
//
// One plug-in lives for the app's lifetime; everything runs on the event loop.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/itsm/change_notifier.h"
#include "app/model/observable.h"
#include "app/platform/macos/macos_shell_setup.h"
#include "app/shell/data/protection_words.h"
#include "app/shell/data/support_gate.h"
#include "app/shell/data/support_page_data.h"

class AppJsonPolicy;
class ItsmEngine;
class ItsmReachability;
class ItsmSessionHolder;
class QWidget;
class ShellApp;
class ShellToastPort;
class SupportApi;
class SupportFiles;
struct SupportAttachment;
struct ShellPageContext;

class ShellSurfacesPlugin : public ShellPolicyReaders {
public:
    // What the plug-in reads from the platform; the process's unless a test gives its own.
    struct Platform {
        AppJsonPolicy* policy = nullptr;  // the app's policy holder by default
        // The application cache folder; none when the platform has none.
        std::function<std::optional<QString>()> cacheFolder;
        // Where failures go: `reportFailure` by default.
        std::function<void(const QString& context, std::exception_ptr error)> report;
        SupportCenter::Options centerOptions;
    };

    // Makes the plug-in with a fresh rail, takes the file picker installed at this moment and
    // starts it. The coordinator, the engine source and the toast port must outlive it.
    static std::unique_ptr<ShellSurfacesPlugin> attach(ShellApp& app, Observable<ItsmEngine*>& engines,
                                                       ShellToastPort& toasts);
    static std::unique_ptr<ShellSurfacesPlugin> attach(ShellApp& app, Observable<ItsmEngine*>& engines,
                                                       ShellToastPort& toasts, Platform platform);
    ~ShellSurfacesPlugin();
    ShellSurfacesPlugin(const ShellSurfacesPlugin&) = delete;
    ShellSurfacesPlugin& operator=(const ShellSurfacesPlugin&) = delete;

    // True when the text was a support launch, also when support is off and nothing opened.
    bool handleLaunch(const QString& text);

    // ---- inside the plug-in (open to its tests)
    QWidget* _supportPage(QWidget* parent, const ShellPageContext& page);
    QFuture<QStringList> _attach(SupportCenter& center, const QString& target);
    QFuture<bool> _openVideo(SupportCenter& center, const SupportAttachment& attachment);
    std::optional<QString> _playerFolder() const;
    SupportGate& _gate();
    SupportViewing& _viewing();

    SupportCenter* center() const;
    const _SupportRail& rail() const { return rail_; }
    const std::optional<QString>& launchedTicket() const { return launched_; }

private:
    class Rail;
    struct Stack;

    ShellSurfacesPlugin(ShellApp& app, Observable<ItsmEngine*>& engines, ShellToastPort& toasts, Platform platform);
    void _start();
    void _onEngine();
    void _onFeed();
    void _onReach();
    void _onWindow();
    bool supportOnScreen() const;
    void dropEngine();

    ShellApp& app_;
    Observable<ItsmEngine*>& engines_;
    ShellToastPort& toasts_;
    Platform platform_;
    FilePickerHook picker_;
    _SupportRail rail_;
    std::unique_ptr<Rail> shellRail_;
    ItsmEngine* engine_ = nullptr;
    ItsmReachability* reach_ = nullptr;
    ItsmSessionHolder* signIn_ = nullptr;
    // The support stack of the current engine; the centre goes first.
    std::shared_ptr<Stack> stack_;
    std::optional<QString> launched_;
    std::optional<SupportGate> gate_;
    std::optional<SupportViewing> viewing_;
    std::vector<ChangeNotifier::Subscription> engineWatch_;
    ChangeNotifier::Subscription windowWatch_;
    Broadcast<ItsmEngine*>::Subscription sourceWatch_;
    QObject context_;  // continuations of a plug-in that is gone never run
    // Listeners that cannot be removed (reachability, policy) check this before acting.
    std::shared_ptr<ShellSurfacesPlugin*> life_;
};
