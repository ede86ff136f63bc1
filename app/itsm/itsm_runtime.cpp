/*
 * Starts, publishes and stops the process's ITSM runtime. `start` runs as a chain of futures
 * sharing one `Build`: open and lock the folder, build the services, load the engine, wire the
 * poller, look for a card window, then `publish`. The steps run inside `guardedStep`, so a throw
 * ends the start with a null answer. Until `publish` the folder and lock belong to the `Build`,
 * afterwards to the static `held()`. `stop` takes off listeners, shuts the engine down, and only
 * then closes the client and lets folder and lock go.
 */
#include "app/itsm/itsm_runtime.h"

#include <QUrl>

#include "app/config/itsm_config.h"
#include "app/constants/constants.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/data/campaign_api.h"
#include "app/itsm/data/device_removal.h"
#include "app/itsm/data/itsm_endpoint.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/window/itsm_window.h"
#include "app/itsm/window/window_mode_controller.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/service/auth_service.h"
#include "app/service/stack_trace.h"

void itsmLog(const QString& text, bool warning) {
    if (warning) {
        itsmWarn(text);
    } else {
        AppLogger::instance().logInfo(text);
    }
}

// Loads the hardware id and key anew on every call. The key is trimmed, so a stored "abc" with a
// trailing newline is sent as "abc".
nlohmann::json _loginBody() {
    AuthService& auth = AuthService::instance();
    const auto [hardwareId, mac] = auth.loadHardwareId();
    const QString key = auth.loadApiKey();
    nlohmann::json body;
    body["os"] = 32;
    body["hardware_value"] = hardwareId.toStdString();
    body["key_value"] = key.trimmed().toStdString();
    body["mac_address"] = mac.toStdString();
    return body;
}

RemovalConfirm::PostFunction httpsOnlyPoster(QString loginUrl, std::function<void(const QString&)> warn) {
    return [loginUrl = std::move(loginUrl), warn = std::move(warn)](const nlohmann::json& body, RemovalConfirmDone done) {
        const QUrl url(loginUrl);
        if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
            // The body carries the enrolment key: it never leaves over a channel without TLS.
            const QString scheme = url.scheme().isEmpty() ? QStringLiteral("none") : url.scheme();
            const QString line =
                QStringLiteral("ITSM: the removal confirmation was not sent: the sign-in address's scheme is \"%1\", not https")
                    .arg(scheme);
            warn ? warn(line) : itsmWarn(line);
            done(RemovalConfirmReply{
                std::nullopt, AppError(AppErrorKind::HttpProtocol,
                                       QStringLiteral("the sign-in address's scheme \"%1\" is not https").arg(scheme))});
            return;
        }
        postRemovalConfirm(loginUrl, body, std::move(done));
    };
}

// ---- lifecycle

ItsmLifecycle& ItsmLifecycle::app() {
    static ItsmLifecycle lifecycle;
    return lifecycle;
}

// Ids only count up, so one that was removed is not given out again and a late `remove` with it
// does nothing.
int ItsmLifecycle::listen(ExitListener onExit, DetachListener onDetach) {
    const int id = nextId_++;
    entries_.push_back({id, std::move(onExit), std::move(onDetach)});
    return id;
}

void ItsmLifecycle::remove(int id) {
    std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
}

namespace {

// The context object for the `whenFinished` callbacks here. A `QObject` belongs to the thread that
// creates it, so the first call settles which thread that is.
QObject& loopContext() {
    static QObject context;
    return context;
}

QFuture<void> doneFuture() {
    return completedFuture([] {});
}

}  // namespace

// Runs `proceed` once, after every listener's answer has finished. The count starts one above the
// number of listeners, and the last line of this method takes that one off: with two listeners it
// starts at 3, so answers that finish at once cannot bring it to 0 inside the loop, and with none
// it goes from 1 to 0 right away.
void ItsmLifecycle::requestExit(std::function<void()> proceed) {
    auto left = std::make_shared<int>(0);
    auto go = std::make_shared<std::function<void()>>(std::move(proceed));
    const auto finishOne = [left, go] {
        // The function is taken out before it is called, so it cannot run a second time.
        if (--*left == 0 && *go) std::exchange(*go, nullptr)();
    };
    const std::vector<Entry> entries = entries_;  // a listener may remove itself
    *left = static_cast<int>(entries.size()) + 1;
    for (const Entry& entry : entries) {
        QFuture<void> answer;
        try {
            answer = entry.onExit ? entry.onExit() : doneFuture();
        } catch (...) {
            // A listener that throws counts as one whose future failed, so the count still comes
            // down.
            answer = failedFuture<void>(std::current_exception());
        }
        whenFinished(&loopContext(), answer, [answer, finishOne] {
            try {
                QFuture<void>(answer).waitForFinished();
            } catch (...) {
                // A failed stop is reported but does not hold up the exit; a future that never
                // finishes does.
                reportFailure(QStringLiteral("ITSM: stop at exit failed"), std::current_exception(), StackTrace::here());
            }
            finishOne();
        });
    }
    finishOne();
}

// Does not wait for what the listeners start. The copy is needed because `stop`, which `publish`
// registers here, removes its own entry.
void ItsmLifecycle::detach() {
    const std::vector<Entry> entries = entries_;
    for (const Entry& entry : entries) {
        if (!entry.onDetach) continue;
        try {
            entry.onDetach();
        } catch (...) {
            reportFailure(QStringLiteral("ITSM: stop on detach failed"), std::current_exception(), StackTrace::here());
        }
    }
}

// ---- the runtime's statics

namespace {

struct Held {
    std::shared_ptr<SecureFolder> folder;
    std::shared_ptr<ItsmHeldLock> lock;
};

Held& held() {
    static Held value;
    return value;
}

std::unique_ptr<ItsmRuntime>& currentRuntime() {
    static std::unique_ptr<ItsmRuntime> runtime;
    return runtime;
}

// Releases the instance lock (a refusal is only logged: closing the descriptor frees it), then
// the folder.
void releaseHeld(Held& what, const ItsmRuntime::LogSink& log) {
    // Both are moved out of `what` before use, so a second call finds nothing to release.
    if (what.lock) {
        // Shared, because the lock writes into it and the callback below may read it after this
        // function has returned.
        auto why = std::make_shared<QString>();
        const std::shared_ptr<ItsmHeldLock> lock = std::move(what.lock);
        what.lock.reset();
        try {
            const QFuture<bool> released = lock->release(*why);
            whenFinished(&loopContext(), released, [released, why, lock, log] {
                bool unlocked = false;
                try {
                    unlocked = QFuture<bool>(released).result();
                } catch (const std::exception& error) {
                    *why = describeError(error);
                }
                if (!unlocked) log(QStringLiteral("ITSM: the instance lock was not unlocked (closing frees it): ") + *why, false);
            });
        } catch (const std::exception& error) {
            log(QStringLiteral("ITSM: the instance lock was not unlocked (closing frees it): ") + describeError(error), false);
        }
    }
    if (what.folder) {
        const std::shared_ptr<SecureFolder> folder = std::move(what.folder);
        what.folder.reset();
        folder->release();
    }
}

QString describeCaught(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return describeError(caught);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The host's URL opener: answers whether the system opened the address.
QFuture<bool> openWithHost(const QUrl& url) {
    // Unlike in `openThroughDesktopShell`, a platform failure or a missing method becomes an
    // exception in the future, so whoever waits can tell it from a plain false.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> answer = promise->future();
    MethodChannel(channel_names::kItsmHost)
        .invoke(QStringLiteral("openUrl"), QVariantMap{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}},
                [promise](MethodReply reply) {
                    switch (reply.kind) {
                        case MethodReply::Kind::Value:
                            promise->addResult(reply.value.toBool());
                            break;
                        case MethodReply::Kind::PlatformError:
                            promise->setException(
                                std::make_exception_ptr(AppError::platformChannel(reply.errorCode, reply.errorMessage)));
                            break;
                        case MethodReply::Kind::NotImplemented:
                            promise->setException(std::make_exception_ptr(AppError::missingNativeSide(QStringLiteral("openUrl"))));
                            break;
                    }
                    promise->finish();
                });
    return answer;
}

}  // namespace

// Everything one start builds; the runtime owns it afterwards.
struct ItsmRuntime::Services {
    LogSink log;
    // Borrowed from `Parts` or the app-wide instances, like the three below, and not deleted here;
    // the unique pointers are owned.
    ItsmSessionHolder* sessions = nullptr;
    ItsmSwitch* itsmSwitch = nullptr;
    DeviceRemoval* removal = nullptr;
    ItsmLifecycle* lifecycle = nullptr;
    std::unique_ptr<RemovalConfirm> removalConfirm;
    std::unique_ptr<ItsmHttpClient> client;
    std::unique_ptr<ItsmStore> store;
    std::unique_ptr<CampaignApi> api;
    std::unique_ptr<ItsmEngine> engine;
    std::unique_ptr<FeedPoller> poller;
    std::unique_ptr<ItsmPollerGlue> glue;
    ChangeNotifier::Subscription sessionListener;
    ChangeNotifier::Subscription switchListener;
    std::optional<int> removalListener;
    std::optional<int> lifecycleListener;
    std::shared_ptr<WindowModeController> windowController;
};

// Carries one start from step to step. Each pending callback holds a shared pointer to it, so it
// lives until the last step is through.
struct ItsmRuntime::Build {
    ItsmBackendConfig config;
    KeptAppJsonHook hook;
    std::shared_ptr<MainWindowPort> mainWindow;
    OpenInboxFrom openInboxFrom;
    Parts parts;
    PosixSecureDir folders = PosixSecureDir::mac();
    QPromise<ItsmRuntime*> answer;
    // `finishStart` moves this into the runtime and leaves it null; later steps go through
    // `runtime->services_`.
    std::unique_ptr<Services> services = std::make_unique<Services>();
    QString lockDetails;
    Held mine;
    bool finished = false;
    LogSink log;
    std::unique_ptr<ItsmRuntime> runtime;  // built, not yet published

    void info(const QString& line) const { log(line, false); }
    ItsmWarningSink warn() const {
        return [log = log](const QString& line) { log(line, true); };
    }

    void finish(ItsmRuntime* runtime) {
        // The promise may be answered only once, and a step can still throw after the answer; this
        // turns the second `finish` into nothing.
        if (finished) return;
        finished = true;
        // A start holds its own folder and lock until it succeeds, so a failed start never
        // releases those of another.
        if (runtime == nullptr) releaseHeld(mine, log);
        answer.addResult(static_cast<ItsmRuntime*>(runtime));
        answer.finish();
    }
    void fail(const std::exception_ptr& error) {
        reportFailure(QStringLiteral("ITSM: not started"), error, StackTrace::here(), warn());
        finish(nullptr);
    }
};

namespace {

// Runs `step` for `build`; whatever it throws ends the start with its report.
template <class Build, class Step>
void guardedStep(const std::shared_ptr<Build>& build, Step step) {
    // Each callback needs a guard of its own: it runs later, so its exceptions do not pass through
    // the step that registered it.
    try {
        step();
    } catch (...) {
        build->fail(std::current_exception());
    }
}

}  // namespace

Observable<ItsmEngine*>& ItsmRuntime::running() {
    static Observable<ItsmEngine*> engine(nullptr);
    return engine;
}

// Shows the same controller as `windowHandle()`. Both are raw pointers; the runtime's services
// keep the controller alive.
Observable<WindowModeController*>& ItsmRuntime::window() {
    static Observable<WindowModeController*> controller(nullptr);
    return controller;
}

Observable<WindowModeHandle*>& ItsmRuntime::windowHandle() {
    static Observable<WindowModeHandle*> handle(nullptr);
    return handle;
}

ItsmCardWindowBuilder& ItsmRuntime::cardWindowBuilder() {
    static ItsmCardWindowBuilder builder;
    return builder;
}

ItsmRuntime* ItsmRuntime::current() { return currentRuntime().get(); }

ItsmRuntime::ItsmRuntime(std::unique_ptr<Services> services) : services_(std::move(services)) {}

ItsmRuntime::~ItsmRuntime() {
    // The glue and the poller go before the engine they poll; the client after everything that
    // sends through it.
    if (!services_) return;
    // The controller listens to the engine: it goes first.
    if (services_->windowController && window().value() == services_->windowController.get()) {
        // Cleared only when `window()` still shows this runtime's controller, and before it is
        // dropped, so observers are not left with a dangling pointer.
        window().set(nullptr);
        windowHandle().set(nullptr);
    }
    services_->windowController.reset();
    services_->glue.reset();
    services_->poller.reset();
    services_->engine.reset();
    services_->api.reset();
    services_->store.reset();
    services_->client.reset();
}

ItsmEngine& ItsmRuntime::engine() const { return *services_->engine; }
FeedPoller& ItsmRuntime::poller() const { return *services_->poller; }
ItsmHttpClient& ItsmRuntime::client() const { return *services_->client; }

QFuture<ItsmRuntime*> ItsmRuntime::start(ItsmBackendConfig config, KeptAppJsonHook keptAppJsonHook,
                                         std::shared_ptr<MainWindowPort> mainWindow, OpenInboxFrom openInboxFrom,
                                         Parts parts) {
    auto build = std::make_shared<Build>();
    build->answer.start();
    QFuture<ItsmRuntime*> answer = build->answer.future();
    // Tested against `running()`, which `publish` sets. The answer is null and is given before any
    // folder is touched, so the runtime already there keeps its own.
    if (running().value() != nullptr) {
        build->finished = true;
        build->answer.addResult(static_cast<ItsmRuntime*>(nullptr));
        build->answer.finish();
        return answer;
    }
    build->config = std::move(config);
    build->hook = std::move(keptAppJsonHook);
    build->mainWindow = std::move(mainWindow);
    build->openInboxFrom = std::move(openInboxFrom);
    // Has to come before `parts` is moved as a whole in the next line.
    if (parts.folders) build->folders = std::move(*parts.folders);
    build->parts = std::move(parts);
    build->log = build->parts.log ? build->parts.log : LogSink([](const QString& text, bool warning) { itsmLog(text, warning); });
    Services& services = *build->services;
    services.log = build->log;
    services.sessions = build->parts.sessions ? build->parts.sessions : &ItsmSessionHub::app();
    services.itsmSwitch = build->parts.itsmSwitch ? build->parts.itsmSwitch : &ItsmSwitch::instance();
    services.removal = build->parts.removal ? build->parts.removal : &DeviceRemoval::instance();
    services.lifecycle = build->parts.lifecycle ? build->parts.lifecycle : &ItsmLifecycle::app();

    guardedStep(build, [build] {
        const QFuture<std::shared_ptr<SecureFolder>> opening =
            build->folders.open(build->warn());
        whenFinished(&loopContext(), opening, [build, opening] { guardedStep(build, [&] { openedFolder(build, opening); }); });
    });
    return answer;
}

// Takes the folder, then asks for its instance lock. Without a folder it warns with the list of
// candidate paths, which `candidates` builds without opening anything.
void ItsmRuntime::openedFolder(const std::shared_ptr<Build>& build, const QFuture<std::shared_ptr<SecureFolder>>& opening) {
    const std::shared_ptr<SecureFolder> folder = QFuture<std::shared_ptr<SecureFolder>>(opening).result();
    if (!folder) {
        const QFuture<QStringList> candidates = build->folders.candidates();
        whenFinished(&loopContext(), candidates, [build, candidates] {
            guardedStep(build, [&] {
                build->warn()(QStringLiteral("ITSM: not started: no folder could be locked to %1 (%2)")
                                  .arg(build->folders.ownerText(),
                                       QFuture<QStringList>(candidates).result().join(QStringLiteral(", "))));
                build->finish(nullptr);
            });
        });
        return;
    }
    // Stored before the lock is asked for, so that `finish(nullptr)` releases the folder on the
    // failures that follow.
    build->mine.folder = folder;
    // `lockDetails` lives in the build, since the answer may arrive after this function has
    // returned.
    const QFuture<std::shared_ptr<ItsmHeldLock>> locking = folder->tryLockInstance(build->lockDetails);
    whenFinished(&loopContext(), locking, [build, locking] {
        guardedStep(build, [&] {
            const std::shared_ptr<ItsmHeldLock> lock = QFuture<std::shared_ptr<ItsmHeldLock>>(locking).result();
            if (!lock) {
                build->warn()(QStringLiteral("ITSM: not started: another Varn (another signed-in user) runs it: ") +
                              build->lockDetails);
                build->finish(nullptr);
                return;
            }
            build->mine.lock = lock;
            buildServices(build);
        });
    });
}

// Builds in order of use: the client on the session holder and switch, the API on the client, the
// engine on the API and the store. These are handed on as references, so each must exist before
// the next.
void ItsmRuntime::buildServices(const std::shared_ptr<Build>& build) {
    Services& services = *build->services;
    const ItsmEndpoint endpoint = ItsmEndpoint::production(build->config.address, build->config.fallbackIp, build->config.port);
    build->info(QStringLiteral("ITSM: backend ") + endpoint.toString());

    RemovalConfirm::BodySource body = build->parts.loginBody ? build->parts.loginBody : RemovalConfirm::BodySource(_loginBody);
    RemovalConfirm::PostFunction post =
        build->parts.post ? build->parts.post : httpsOnlyPoster(Constants::loginUrl(), build->warn());
    services.removalConfirm = std::make_unique<RemovalConfirm>(
        std::move(body), std::move(post), *services.removal, [log = build->log](const QString& line) { log(line, false); },
        [] { return RemovalConfirm::Clock::now(); });

    // Raw pointers stay good after `finishStart` moves the services into the runtime, because the
    // objects themselves do not move.
    RemovalConfirm* confirm = services.removalConfirm.get();
    DeviceRemoval* removal = services.removal;
    services.client = std::make_unique<ItsmHttpClient>(
        endpoint, *services.sessions, *services.itsmSwitch,
        [confirm, removal](const QString& path) {
            removal->markQuiet(QStringLiteral("ITSM route ") + path + QStringLiteral(" answered 143"));
            confirm->trigger(QStringLiteral("an ITSM route"), [](RemovalConfirmResult) {});
        },
        build->parts.http);

    const std::shared_ptr<SecureFolder> folder = build->mine.folder;
    services.store = std::make_unique<ItsmStore>(folder->directory(), folder->files(), [warn = build->warn()](const std::exception_ptr& error) {
        warn(QStringLiteral("ITSM: state write failed: ") + describeCaught(error));
    });
    services.api = std::make_unique<CampaignApi>(*services.client);
    ItsmEngine::Launcher launcher = build->parts.launcher ? build->parts.launcher : ItsmEngine::Launcher(openWithHost);
    services.engine = std::make_unique<ItsmEngine>(*services.api, std::move(launcher), *services.store, *services.itsmSwitch);
    services.engine->log = {[log = build->log](const QString& line) { log(line, false); },
                            [log = build->log](const QString& line) { log(line, true); }};

    // The hook gets the store before the engine loads it, so the load has to wait for the hook's
    // future. A hook that throws is turned into a failed future, and both kinds of failure end in
    // the one report below.
    QFuture<void> hooked = doneFuture();
    if (build->hook) {
        try {
            hooked = build->hook(*services.store);
        } catch (...) {
            hooked = failedFuture<void>(std::current_exception());
        }
    }
    whenFinished(&loopContext(), hooked, [build, hooked] {
        guardedStep(build, [&] {
            try {
                QFuture<void>(hooked).waitForFinished();
            } catch (...) {
                reportFailure(QStringLiteral("ITSM: the kept app.json was not read before the start"), std::current_exception(),
                              StackTrace::here(), build->warn());
            }
            // Outside the try above: a failed hook is reported and the start goes on, whereas a
            // failed load reaches `guardedStep` and ends it.
            const QFuture<ItsmLoadReport> loading = build->services->engine->load();
            whenFinished(&loopContext(), loading, [build, loading] {
                guardedStep(build, [&] {
                    QFuture<ItsmLoadReport>(loading).waitForFinished();
                    finishStart(build);
                });
            });
        });
    });
}

void ItsmRuntime::finishStart(const std::shared_ptr<Build>& build) {
    Services& services = *build->services;
    ItsmEngine* engine = services.engine.get();
    DeviceRemoval* removal = services.removal;
    // Needs the loaded state, as `deviceRemoved()` supplies the starting value; later changes are
    // saved through the engine.
    removal->attachStore([engine](const std::optional<ItsmEngine::Instant>& when) { engine->saveDeviceRemoved(when); },
                         engine->deviceRemoved());

    PollFunction pollOf = build->parts.poll;
    FeedPoller::PollFunction poll = [engine, removal, pollOf]() -> QFuture<PollReport> {
        // Asked before each poll, so a removed computer sends no poll and the poller just sees
        // `noSession`.
        if (removal->removed()) return completedFuture([] { return PollReport{PollOutcome::noSession}; });
        return pollOf ? pollOf(*engine) : engine->poll();
    };
    FeedPoller::Scheduled scheduled = [log = build->log](PollOutcome outcome, FeedPoller::Millis delay) {
        // These two outcomes are not logged. For others the delay is cut to whole seconds: 90500
        // ms is logged as "90 s".
        if (outcome == PollOutcome::ok || outcome == PollOutcome::noSession) return;
        log(QStringLiteral("ITSM: next poll in %1 s (%2)")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(delay).count())
                    .arg(pollOutcomeName(outcome)),
            false);
    };
    PollRandom random = build->parts.pollSeed ? PollRandom(*build->parts.pollSeed) : PollRandom::fromEntropy();
    services.poller = std::make_unique<FeedPoller>(std::move(poll), std::move(scheduled), PollPolicy(), std::move(random));

    build->runtime.reset(new ItsmRuntime(std::move(build->services)));
    ItsmRuntime* runtime = build->runtime.get();
    Services& kept = *runtime->services_;

    // Read before the listener is added, so the first change is compared with the state the start
    // found.
    runtime->hadSession_ = kept.sessions->session().has_value();
    kept.sessionListener = kept.sessions->listen(
        guarded(QStringLiteral("ITSM: session listener"), [runtime] { runtime->onSessionChange(); }));

    // The card window: with one, its controller is built, initialised and published first.
    ItsmWindow& cardWindow = build->parts.cardWindow != nullptr ? *build->parts.cardWindow : ItsmWindow::instance();
    const QFuture<bool> detected = cardWindow.detect();
    whenFinished(&loopContext(), detected, [build, detected, windowChannel = &cardWindow] {
        guardedStep(build, [&] {
            const ItsmCardWindowBuilder builder =
                build->parts.cardWindowBuilder ? build->parts.cardWindowBuilder : cardWindowBuilder();
            if (!QFuture<bool>(detected).result() || !builder) {
                build->info(QStringLiteral("ITSM: no native card window here (macos); messages go to the Inbox in the main window"));
                publish(build);
                return;
            }
            ItsmRuntime* runtime = build->runtime.get();
            const QFuture<std::shared_ptr<WindowModeController>> built =
                builder(runtime->engine(), build->mainWindow, build->openInboxFrom, *windowChannel);
            whenFinished(&loopContext(), built, [build, built] {
                guardedStep(build, [&] {
                    std::shared_ptr<WindowModeController> controller = QFuture<std::shared_ptr<WindowModeController>>(built).result();
                    // The services take the controller before the raw pointers are shown, and the
                    // handle is set before `window()`, so an observer of `window()` already finds
                    // it.
                    build->runtime->services_->windowController = controller;
                    windowHandle().set(controller.get());
                    window().set(controller.get());
                    publish(build);
                });
            });
        });
    });
}

// Makes the finished runtime visible and then wires what can stop or start its polling. `runtime`
// and `kept` stay good across the move of the unique pointer, as only the ownership changes hands.
void ItsmRuntime::publish(const std::shared_ptr<Build>& build) {
    ItsmRuntime* runtime = build->runtime.get();
    Services& kept = *runtime->services_;
    ItsmEngine* engine = kept.engine.get();
    DeviceRemoval* removal = kept.removal;

    // Leaves `mine` empty, so that nothing in the build can release the pair any more; from now on
    // `stop` does it.
    held() = std::exchange(build->mine, Held{});
    running().set(engine);
    currentRuntime() = std::move(build->runtime);

    // At exit `requestExit` waits for the future of `stop`; on detach it is started and its future
    // dropped.
    kept.lifecycleListener = kept.lifecycle->listen([runtime] { return runtime->stop(); }, [runtime] { runtime->stop(); });

    // The glue refers to the poller, and the switch listener to the glue, so they are made in this
    // order.
    kept.glue = std::make_unique<ItsmPollerGlue>(*kept.itsmSwitch, *kept.poller, [removal] { return removal->removed(); },
                                                 [log = build->log](const QString& line) { log(line, false); });
    ItsmPollerGlue* glue = kept.glue.get();
    kept.switchListener = kept.itsmSwitch->listen([glue] { glue->onChange(); });
    kept.removalListener = removal->addListener(
        guarded(QStringLiteral("ITSM: removal listener"), [runtime] { runtime->onRemovalChange(); }));

    // A computer already removed starts without polling; `onRemovalChange` starts it if the
    // removal is taken back.
    if (!removal->removed()) runtime->startRule();
    build->finish(runtime);
}

// Decides whether and when polling begins. A campaigns flag of false, or a switch that is off
// because the service said so, means no polling. A switch that is off for another reason, with no
// flag known, starts polling after `startGrace()`. Everything else starts at once.
void ItsmRuntime::startRule() {
    const ItsmSwitch& itsmSwitch = *services_->itsmSwitch;
    const std::optional<bool> campaigns = itsmSwitch.campaignsFlag();
    if (campaigns == false) return;
    if (itsmSwitch.off() && itsmSwitch.serviceSaid()) return;
    // Off from a refusal, a feed or the last run: the agent gets the grace to turn ITSM on first.
    const bool grace = itsmSwitch.off() && !itsmSwitch.serviceSaid() && !campaigns.has_value();
    services_->poller->start(grace ? std::chrono::duration_cast<FeedPoller::Millis>(ItsmConfig::startGrace())
                                   : FeedPoller::Millis::zero());
}

void ItsmRuntime::onRemovalChange() {
    // A late notice must not start the poller again after `stop`.
    if (stopped_) return;
    FeedPoller& feed = *services_->poller;
    if (services_->removal->removed()) {
        if (feed.running()) services_->log(QStringLiteral("ITSM: this computer was removed from Varn; polling stopped"), false);
        feed.stop();
    } else if (!feed.running()) {
        // The removal was taken back: the start rule decides anew, with the switch as it stands
        // now.
        startRule();
    }
}

// Acts on changes only, by comparing with the last known state: none to present polls at once
// unless the switch is off, present to none logs a line, and a session replaced by another does
// nothing.
void ItsmRuntime::onSessionChange() {
    const bool now = services_->sessions->session().has_value();
    const bool before = std::exchange(hadSession_, now);
    if (now && !before) {
        if (!services_->itsmSwitch->effectivelyOff()) pollNow();
    } else if (!now && before) {
        services_->log(QStringLiteral("ITSM: session refused; waiting for the app to log in again"), false);
    }
}

QFuture<void> ItsmRuntime::pollNow() {
    if (services_->itsmSwitch->effectivelyOff()) return doneFuture();
    return services_->poller->pollNow();
}

// Answers a finished future when no runtime exists or the call throws; a failure inside the
// returned future is left to the caller.
QFuture<void> ItsmRuntime::pollCurrent() {
    ItsmRuntime* runtime = current();
    if (runtime == nullptr) return doneFuture();
    try {
        return runtime->pollNow();
    } catch (...) {
        reportFailure(QStringLiteral("ITSM: poll on request failed"), std::current_exception(), StackTrace::here());
        return doneFuture();
    }
}

// Works once; a later call answers a finished future straight away, without waiting for the first.
// The callback uses `this`, so the runtime must live until the engine has shut down.
QFuture<void> ItsmRuntime::stop() {
    if (stopped_) return doneFuture();
    stopped_ = true;
    Services& services = *services_;
    // These listeners go first, so no removal, switch or exit notice can reach the poller once it
    // is stopped. `std::exchange` empties each id as it is used.
    if (services.removalListener) services.removal->removeListener(*std::exchange(services.removalListener, std::nullopt));
    services.switchListener = {};
    if (services.lifecycleListener) services.lifecycle->remove(*std::exchange(services.lifecycleListener, std::nullopt));
    services.poller->stop();

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> answer = promise->future();
    const QFuture<void> shut = services.engine->shutdown();
    whenFinished(&loopContext(), shut, [this, shut, promise] {
        try {
            QFuture<void>(shut).waitForFinished();
        } catch (...) {
            // The failure is kept for the caller, and the steps below still run, so folder and
            // lock are released either way.
            promise->setException(std::current_exception());
        }
        // Waits for the engine, which sends through the client and writes through the store in the
        // held folder.
        services_->client->close();
        releaseHeld(held(), services_->log);
        services_->log(QStringLiteral("ITSM: stopped"), false);
        promise->finish();
    });
    return answer;
}

// Runs `stop` on the current runtime, with a failure reported rather than passed on, so the
// caller's future finishes normally; without a runtime it is finished at once.
QFuture<void> ItsmRuntime::stopCurrent() {
    ItsmRuntime* runtime = current();
    if (runtime == nullptr) return doneFuture();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> answer = promise->future();
    QFuture<void> stopping;
    try {
        stopping = runtime->stop();
    } catch (...) {
        stopping = failedFuture<void>(std::current_exception());
    }
    whenFinished(&loopContext(), stopping, [stopping, promise] {
        try {
            QFuture<void>(stopping).waitForFinished();
        } catch (...) {
            reportFailure(QStringLiteral("ITSM: stop at exit failed"), std::current_exception(), StackTrace::here());
        }
        promise->finish();
    });
    return answer;
}

// The observables hold raw pointers into the runtime, so they are emptied before it is destroyed;
// the folder is released last, after the store that uses it is gone. It does not go through
// `stop`.
void ItsmRuntime::_forgetForTests() {
    running().set(nullptr);
    window().set(nullptr);
    windowHandle().set(nullptr);
    currentRuntime().reset();
    releaseHeld(held(), [](const QString&, bool) {});
}
