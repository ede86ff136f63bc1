#pragma once
// The ITSM runtime: after the app's first frame it builds every ITSM service in a fixed order
// inside the user's locked ITSM folder, wires their callbacks and starts feed polling; at exit it
// undoes that in order. One runtime per process (the `running` check) and per user folder (the
// instance lock). All on the event loop.

#include <QFuture>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/itsm/data/feed_poller.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/model/observable.h"
#include "app/service/removal_confirm.h"

class CampaignApi;
class DeviceRemoval;
class ItsmEngine;
class ItsmSessionHolder;
class ItsmStore;
class ItsmSwitch;
class ItsmWindow;
class MainWindowPort;
class WindowModeController;
class WindowModeHandle;

struct ItsmBackendConfig {
    QString address;  // host name or full address of the backend
    int port = 443;
    QString fallbackIp;
};

// An ITSM line on the app's log: a warning goes through `itsmWarn`, anything else is information.
void itsmLog(const QString& text, bool warning = false);

// The sign-in body the removal confirmation posts: the hardware identity and the enrolment key.
// Failures of the key read pass to the caller.
nlohmann::json _loginBody();

// The removal confirmation's poster: `body` goes to `loginUrl` only when that is an https
// address; any other scheme answers no answer and a warning naming the scheme (never the body).
RemovalConfirm::PostFunction httpsOnlyPoster(QString loginUrl, std::function<void(const QString&)> warn = {});

// The app's lifecycle as the runtime hears it: an exit request, which waits for every listener's
// answer before the exit goes on, and a detach, which cannot wait.
class ItsmLifecycle {
public:
    using ExitListener = std::function<QFuture<void>()>;
    using DetachListener = std::function<void()>;

    static ItsmLifecycle& app();

    int listen(ExitListener onExit, DetachListener onDetach);
    void remove(int id);
    // Runs `proceed` once every exit listener's answer has finished (failures are reported).
    void requestExit(std::function<void()> proceed);
    void detach();

private:
    struct Entry {
        int id;
        ExitListener onExit;
        DetachListener onDetach;
    };
    std::vector<Entry> entries_;
    int nextId_ = 1;
};

// Builds and initialises the window-mode controller over a detected card window (the widget
// libraries install it; the runtime itself sees no widgets).
using ItsmCardWindowBuilder = std::function<QFuture<std::shared_ptr<WindowModeController>>(
    ItsmEngine& engine, std::shared_ptr<MainWindowPort> mainWindow, std::function<void()> openInboxFrom, ItsmWindow& window)>;

// What the runtime takes from the process; each unset part is the app's own.
struct ItsmRuntimeParts {
    using PollFunction = std::function<QFuture<PollReport>(ItsmEngine& engine)>;
    using LogSink = std::function<void(const QString& text, bool warning)>;

    std::optional<PosixSecureDir> folders;          // PosixSecureDir::mac()
    ItsmSessionHolder* sessions = nullptr;          // ItsmSessionHub::app()
    ItsmSwitch* itsmSwitch = nullptr;               // ItsmSwitch::instance()
    DeviceRemoval* removal = nullptr;               // DeviceRemoval::instance()
    ItsmLifecycle* lifecycle = nullptr;             // ItsmLifecycle::app()
    std::function<QFuture<bool>(const QUrl&)> launcher;  // the host's URL opener
    PollFunction poll;                              // the engine's poll
    RemovalConfirm::PostFunction post;              // https-only poster to the sign-in address
    RemovalConfirm::BodySource loginBody;           // _loginBody
    ItsmHttpSetup http;
    std::optional<std::uint64_t> pollSeed;          // the system's entropy
    LogSink log;                                    // itsmLog
    ItsmWindow* cardWindow = nullptr;               // ItsmWindow::instance()
    ItsmCardWindowBuilder cardWindowBuilder;        // ItsmRuntime::cardWindowBuilder()
};

class ItsmRuntime {
public:
    // Called with the store once its folder is open; the start waits for its answer.
    using KeptAppJsonHook = std::function<QFuture<void>(ItsmStore& store)>;
    // Opens the main window's inbox.
    using OpenInboxFrom = std::function<void()>;
    using PollFunction = ItsmRuntimeParts::PollFunction;
    using LogSink = ItsmRuntimeParts::LogSink;

    using Parts = ItsmRuntimeParts;

    // The runtime, or null when ITSM did not start (already running, no folder, the lock held
    // elsewhere, or a failure, which is reported).
    static QFuture<ItsmRuntime*> start(ItsmBackendConfig config, KeptAppJsonHook keptAppJsonHook,
                                       std::shared_ptr<MainWindowPort> mainWindow, OpenInboxFrom openInboxFrom,
                                       Parts parts = {});

    // Once only: listeners off, poller stopped, engine shut down, client closed, lock and folder
    // released, "ITSM: stopped".
    QFuture<void> stop();
    static QFuture<void> stopCurrent();
    // A poll now, unless ITSM is effectively off.
    QFuture<void> pollNow();
    static QFuture<void> pollCurrent();

    // The running engine (null until a start succeeds) and the card-window controller.
    static Observable<ItsmEngine*>& running();
    static Observable<WindowModeController*>& window();
    // The same controller as code without the widget libraries calls it (set with `window`).
    static Observable<WindowModeHandle*>& windowHandle();
    // The process's builder of the card window's controller (empty until the app installs it).
    static ItsmCardWindowBuilder& cardWindowBuilder();
    static ItsmRuntime* current();

    ItsmEngine& engine() const;
    FeedPoller& poller() const;
    ItsmHttpClient& client() const;
    bool stopped() const { return stopped_; }

    // Tests: forgets the current runtime, the notifiers' values and what is held (the runtime's
    // services are kept alive for the life of the process, as in the app).
    static void _forgetForTests();

    ~ItsmRuntime();
    ItsmRuntime(const ItsmRuntime&) = delete;
    ItsmRuntime& operator=(const ItsmRuntime&) = delete;

private:
    struct Build;
    struct Services;

    explicit ItsmRuntime(std::unique_ptr<Services> services);
    static void openedFolder(const std::shared_ptr<Build>& build, const QFuture<std::shared_ptr<SecureFolder>>& opening);
    static void buildServices(const std::shared_ptr<Build>& build);
    static void finishStart(const std::shared_ptr<Build>& build);
    static void publish(const std::shared_ptr<Build>& build);
    void startRule();
    void onRemovalChange();
    void onSessionChange();

    std::unique_ptr<Services> services_;
    bool stopped_ = false;
    bool hadSession_ = false;
};
