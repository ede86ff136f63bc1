#include "app/shell/surfaces/surfaces_plugin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <stdexcept>

#include "app/constants/app_paths.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/data/campaign_api.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/itsm_warn.h"
#include "app/service/stack_trace.h"
#include "app/shell/app/shell_app.h"
#include "app/shell/app/shell_async.h"
#include "app/shell/app/shell_routes.h"
#include "app/shell/data/app_json_policy.h"
#include "app/shell/data/support_api.h"
#include "app/shell/data/support_center.h"
#include "app/shell/data/support_files.h"
#include "app/shell/data/support_toast.h"
#include "app/shell/surfaces/protection/protection_feature_page.h"
#include "app/shell/surfaces/support/support_view.h"

namespace {

const QString kSupportRoute = QStringLiteral("support");

AppJsonPolicy& policyOf(ShellSurfacesPlugin::Platform& platform) {
    if (platform.policy == nullptr) platform.policy = &AppJsonPolicy::instance();
    return *platform.policy;
}

void reportQuietly(const ShellSurfacesPlugin::Platform& platform, const QString& context, const std::exception_ptr& error) {
    if (platform.report) {
        platform.report(context, error);
        return;
    }
    reportFailure(context, error, StackTrace::here());
}

// The support page: one `SupportView` that takes a fresh snapshot whenever the centre notifies,
// updated in place so that text, caret and focus survive. Its relative times follow the shell's
// clock: every shell tick, and whenever the page is shown again.
class SupportPageHost final : public QWidget {
public:
    using Snapshot = std::function<SupportPageData()>;

    SupportPageHost(SupportCenter& center, Observable<std::optional<ShellData>>& shell, SupportViewInputs inputs, Snapshot snapshot,
                    QWidget* parent)
        : QWidget(parent), shell_(shell), snapshot_(std::move(snapshot)), now_(inputs.now) {
        setObjectName(QStringLiteral("SupportPageHost"));
        view_ = new SupportView(std::move(inputs), this);
        setFocusProxy(view_);
        watch_ = center.listen([this] { view_->setData(snapshot_(), now_); });
        shellWatch_ = shell.changes().listen([this](const std::optional<ShellData>& data) { follow(data); });
    }
    SupportView* view() const { return view_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        view_->setGeometry(rect());
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        follow(shell_.value());
    }

private:
    void follow(const std::optional<ShellData>& data) {
        if (!data || !data->now.isValid() || data->now == now_) return;
        now_ = data->now;
        view_->setNow(now_);
    }

    Observable<std::optional<ShellData>>& shell_;
    Snapshot snapshot_;
    QDateTime now_;
    SupportView* view_ = nullptr;
    ChangeNotifier::Subscription watch_;
    Broadcast<std::optional<ShellData>>::Subscription shellWatch_;
};

SupportFormDraftFields fieldsOf(const SupportFormDraft& draft) { return {draft.category, draft.description, draft.subject}; }
SupportFormDraft draftOf(const SupportFormDraftFields& fields) { return {fields.category, fields.description, fields.subject}; }

}  // namespace

// The coordinator's view of the rail: it forwards the plug-in's rail.
class ShellSurfacesPlugin::Rail final : public ShellSupportRail {
public:
    explicit Rail(_SupportRail& rail) : rail_(rail), watch_(rail.listen([this] { changes.notify(); })) {}
    bool enabled() const override { return rail_.enabled(); }
    qint64 unread() const override { return rail_.unread(); }

private:
    _SupportRail& rail_;
    ChangeNotifier::Subscription watch_;
};

// The API, files and centre of one engine. A page still on screen keeps it alive after the
// engine went; the centre is disposed of by then, so every entry point does nothing.
struct ShellSurfacesPlugin::Stack {
    Stack(ItsmEngine& engine, SupportFiles::PlayerFolderSource playerFolder)
        : api(engine.api().http()), files(engine.store().files(), std::move(playerFolder)) {}
    ~Stack() {
        if (center) center->dispose();
    }
    SupportApi api;
    SupportFiles files;
    std::unique_ptr<SupportCenter> center;  // goes first
};

std::unique_ptr<ShellSurfacesPlugin> ShellSurfacesPlugin::attach(ShellApp& app, Observable<ItsmEngine*>& engines,
                                                                 ShellToastPort& toasts) {
    return attach(app, engines, toasts, Platform{});
}

std::unique_ptr<ShellSurfacesPlugin> ShellSurfacesPlugin::attach(ShellApp& app, Observable<ItsmEngine*>& engines,
                                                                 ShellToastPort& toasts, Platform platform) {
    std::unique_ptr<ShellSurfacesPlugin> plugin(new ShellSurfacesPlugin(app, engines, toasts, std::move(platform)));
    plugin->_start();
    return plugin;
}

ShellSurfacesPlugin::ShellSurfacesPlugin(ShellApp& app, Observable<ItsmEngine*>& engines, ShellToastPort& toasts, Platform platform)
    : ShellPolicyReaders(policyOf(platform)),
      app_(app),
      engines_(engines),
      toasts_(toasts),
      platform_(std::move(platform)),
      picker_(filePickerHook),
      shellRail_(std::make_unique<Rail>(rail_)),
      life_(std::make_shared<ShellSurfacesPlugin*>(this)) {
    if (!platform_.cacheFolder) {
        platform_.cacheFolder = []() -> std::optional<QString> {
            const QString folder = app_paths::applicationCacheDir();
            if (folder.isEmpty()) return std::nullopt;
            // The platform hands out its cache folder made; the app's own part is the user's alone.
            const QFileInfo place(folder);
            if (!place.isDir()) {
                if (!QDir().mkpath(place.path())) return std::nullopt;
                if (!QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) && !QFileInfo(folder).isDir()) {
                    return std::nullopt;
                }
            }
            return folder;
        };
    }
}

ShellSurfacesPlugin::~ShellSurfacesPlugin() {
    *life_ = nullptr;
    sourceWatch_ = {};
    windowWatch_ = {};
    if (app_.launchHandler) app_.launchHandler = {};
    app_.tipSource = {};
    app_.setSupport(nullptr);
    ShellRoutes::register_(kSupportRoute, {});
    for (const ProtectionKind kind : kProtectionKinds) ShellRoutes::register_(ShellRoutes::protection(featureOf(kind)), {});
    dropEngine();
}

void ShellSurfacesPlugin::_start() {
    ShellRoutes::register_(kSupportRoute, [this](QWidget* parent, const ShellPageContext& page) { return _supportPage(parent, page); });
    registerProtectionPages(*this);

    // The holder keeps its listeners for good: a plug-in that is gone is not called.
    platform_.policy->addListener([life = life_] {
        if (*life != nullptr) (*life)->app_.refresh();
    });

    app_.setSupport(shellRail_.get());
    app_.setSummarySource([this] { return summary().current(); }, this);
    app_.setFingerprintSource([this] { return readyFuture(policyFingerprint().value_or(QString())); });
    app_.tipSource = [this]() -> std::optional<bool> {
        const auto& report = platform_.policy->report();
        if (!report || report->tipOfTheDay == OptionalFlag::Unset) return std::nullopt;
        return report->tipOfTheDay == OptionalFlag::On;
    };
    app_.launchHandler = [this](const QString& text) { return handleLaunch(text); };

    windowWatch_ = app_.window().listen([this] { _onWindow(); });
    sourceWatch_ = engines_.changes().listen([this](ItsmEngine*) { _onEngine(); });
    _onEngine();
}

void ShellSurfacesPlugin::dropEngine() {
    engineWatch_.clear();
    reach_ = nullptr;
    signIn_ = nullptr;
    if (stack_ && stack_->center) stack_->center->dispose();
    rail_.center(nullptr);
    stack_.reset();
}

void ShellSurfacesPlugin::_onEngine() {
    ItsmEngine* next = engines_.value();
    if (next == engine_) return;
    dropEngine();
    engine_ = next;
    if (engine_ == nullptr) return;

    ItsmEngine& engine = *engine_;
    const std::shared_ptr<ItsmFolder> folder = engine.store().files();
    platform_.policy->attachStore(engine.store().directory(), [folder](const QString& name, const QByteArray& bytes) {
        folder->writeAtomic(name, bytes).waitForFinished();
    });

    stack_ = std::make_shared<Stack>(engine, [life = life_] {
        ShellSurfacesPlugin* self = *life;
        return readyFuture(self != nullptr ? self->_playerFolder() : std::optional<QString>());
    });
    auto onNotice = [this](const SupportNotice& notice) {
        try {
            QFuture<bool> shown = SupportToast::of(notice).show(toasts_);
            whenFinished(&context_, shown, [this, shown] {
                try {
                    takeResult(shown);
                } catch (...) {
                    reportQuietly(platform_, QStringLiteral("Support: toast not shown"), std::current_exception());
                }
            });
        } catch (...) {
            reportQuietly(platform_, QStringLiteral("Support: toast not shown"), std::current_exception());
        }
    };
    stack_->center = std::make_unique<SupportCenter>(
        stack_->api, stack_->files, [this](const QString& ticketId) { return _viewing().isOnScreen(ticketId); },
        std::move(onNotice), _SupportStore::of(engine), platform_.centerOptions);
    rail_.center(stack_->center.get());

    ItsmHttpClient& client = engine.api().http();
    reach_ = &client.reachability();
    signIn_ = &client.sessions();
    // The reachability keeps its listeners for good: only the current one is heard.
    reach_->addListener([life = life_, reach = reach_] {
        ShellSurfacesPlugin* self = *life;
        if (self != nullptr && self->reach_ == reach) self->_onReach();
    });
    engineWatch_.push_back(signIn_->listen([this] { _onFeed(); }));
    engineWatch_.push_back(engine.listen([this] { _onFeed(); }));

    _onFeed();
    _onWindow();
}

void ShellSurfacesPlugin::_onFeed() {
    if (engine_ == nullptr || !stack_) return;
    const bool allowed = engine_->itsmSwitch().supportFlag().value_or(true);
    stack_->center->noteAllowed(allowed);
    _gate().note(allowed);
    std::optional<QString> account;
    if (signIn_ != nullptr && signIn_->session()) account = signIn_->session()->account();
    stack_->center->noteFeed(account, engine_->supportRev());
}

void ShellSurfacesPlugin::_onReach() {
    if (!stack_ || reach_ == nullptr || reach_->failures() != 0) return;
    stack_->center->noteContact();
}

void ShellSurfacesPlugin::_onWindow() { _viewing().panelChanged(); }

bool ShellSurfacesPlugin::supportOnScreen() const {
    const ShellWindowController& window = app_.window();
    return window.shown() && window.surface() == ShellSurface::support;
}

SupportGate& ShellSurfacesPlugin::_gate() {
    if (!gate_) {
        gate_.emplace([this] { return supportOnScreen(); },
                      [this] { app_.window().retire(ShellSurface::support, ShellSurface::home); });
    }
    return *gate_;
}

SupportViewing& ShellSurfacesPlugin::_viewing() {
    if (!viewing_) {
        viewing_.emplace([this] { return supportOnScreen(); },
                         [this](const QString& ticketId) {
                             if (stack_) stack_->center->markSeen(ticketId);
                         });
    }
    return *viewing_;
}

bool ShellSurfacesPlugin::handleLaunch(const QString& text) {
    const std::optional<QString> ticket = SupportToast::ticketOf(text);
    if (!ticket) return false;
    // Only the launch's own form counts: a ticket named in any other form is not a support launch.
    if (ticket->isEmpty() && QUrlQuery(text.trimmed()).hasQueryItem(QStringLiteral("ticket"))) return false;
    // The gate starts allowed, so a launch before any feed still opens the page.
    if (stack_ && !stack_->center->allowed()) return true;
    launched_ = ticket->isEmpty() ? std::nullopt : ticket;
    app_.openPage(ShellSurface::support);
    return true;
}

QWidget* ShellSurfacesPlugin::_supportPage(QWidget* parent, const ShellPageContext& page) {
    if (!stack_ || !stack_->center->allowed()) return nullptr;
    const std::shared_ptr<Stack> stack = stack_;
    SupportCenter& center = *stack->center;
    const std::optional<QString> ticket = std::exchange(launched_, std::nullopt);
    const std::optional<SupportFormDraft> draft = _gate().takeDraft();

    const ShellData* data = page.data;
    const QString device = data != nullptr ? data->device.name : QString();
    const QString os = data != nullptr ? data->device.osLabel : QString();
    const bool offline = data != nullptr && data->snapshot.cloud.state == CloudLinkState::offline;
    auto snapshot = [stack, &center, device, offline, os] { return SupportPageData::of(center, device, offline, os); };
    const std::optional<ShellData>& shellData = app_.data().value();
    const QDateTime now = data != nullptr ? data->now : shellData && shellData->now.isValid() ? shellData->now : page.now;

    SupportViewInputs inputs;
    inputs.data = snapshot();
    inputs.now = now;
    inputs.timeFormat = page.format;
    if (draft && !ticket) inputs.initialTab = SupportTab::getHelp;
    inputs.openTicket = ticket;
    if (draft) inputs.draft = fieldsOf(*draft);

    SupportCallbacks& calls = inputs.callbacks;
    calls.formLeft = [this](const SupportFormDraftFields& fields) { _gate().formLeft(draftOf(fields)); };
    calls.setReplyText = [stack, &center](const QString& id, const QString& text) { center.setReplyText(id, text); };
    calls.attach = [this, stack, &center](const QString& target) { return _attach(center, target); };
    calls.removeFile = [stack, &center](const QString& target, const QString& localId) { center.removeFile(target, localId); };
    calls.retryFile = [stack, &center](const QString& target, const QString& localId) { center.retryFile(target, localId); };
    calls.sendReply = [stack, &center](const QString& id) { return center.sendReply(id); };
    calls.removeReply = [stack, &center](const QString& clientRef) { center.removeReply(clientRef); };
    calls.loadImage = [stack, &center](const SupportAttachment& attachment) { return center.attachmentFile(attachment); };
    calls.openVideo = [this, stack, &center](const SupportAttachment& attachment) { return _openVideo(center, attachment); };
    calls.submit = [stack, &center](const SupportDraft& request) { return center.submit(request); };
    calls.markSeen = [stack, &center](const QString& id) { center.markSeen(id); };
    calls.reportViewing = [this](const void* owner, std::optional<QString> id) { _viewing().report(owner, id); };
    calls.removePending = [stack, &center](const QString& clientRef) { center.removePending(clientRef); };
    calls.refresh = [stack, &center] { (void)center.refresh(); };

    auto* host = new SupportPageHost(center, app_.data(), std::move(inputs), std::move(snapshot), parent);
    // Each launch starts a fresh page.
    if (ticket) host->setObjectName(QStringLiteral("support-open-") + *ticket);
    return host;
}

QFuture<QStringList> ShellSurfacesPlugin::_attach(SupportCenter& center, const QString& target) {
    if (!picker_) return readyFuture(QStringList{QStringLiteral("Files can't be attached on this device.")});

    struct Picking {
        QPromise<QStringList> answer;
        std::function<void()> release;
        bool settled = false;
        void finish(QStringList messages) {
            if (settled) return;
            settled = true;
            if (release) std::exchange(release, {})();
            answer.addResult(std::move(messages));
            answer.finish();
        }
        void fail(std::exception_ptr error) {
            if (settled) return;
            settled = true;
            if (release) std::exchange(release, {})();
            answer.setException(std::move(error));
            answer.finish();
        }
    };
    auto picking = std::make_shared<Picking>();
    picking->answer.start();
    QFuture<QStringList> answer = picking->answer.future();
    picking->release = app_.window().holdOpen();

    const auto failed = [picking](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const SupportPickerProblem& problem) {
            picking->finish({problem.text()});
        } catch (...) {
            picking->fail(std::current_exception());
        }
    };
    const auto chosen = [this, picking, &center, target, life = life_](QStringList paths) {
        if (paths.isEmpty() || *life == nullptr || center.disposed()) {
            picking->finish({});
            return;
        }
        // The hold ends with the picker; the centre copies the files on its own time.
        if (picking->release) std::exchange(picking->release, {})();
        QFuture<QStringList> refused = center.attach(target, std::move(paths));
        whenFinished(&context_, refused, [picking, refused] {
            try {
                picking->finish(takeResult(refused));
            } catch (...) {
                picking->fail(std::current_exception());
            }
        });
    };
    try {
        picker_(chosen, failed);
    } catch (...) {
        failed(std::current_exception());
    }
    return answer;
}

QFuture<bool> ShellSurfacesPlugin::_openVideo(SupportCenter& center, const SupportAttachment& attachment) {
    if (engine_ == nullptr || !engine_->launcher() || !stack_) return readyFuture(false);
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    QFuture<bool> result = answer->future();
    auto fail = [this, answer](std::exception_ptr error) {
        reportQuietly(platform_, QStringLiteral("Support: a video was not opened"), error);
        answer->addResult(false);
        answer->finish();
    };
    const ItsmEngine::Launcher launcher = engine_->launcher();
    const std::shared_ptr<Stack> stack = stack_;
    try {
        QFuture<QString> cached = center.attachmentFile(attachment);
        whenFinished(&context_, cached, [stack, attachment, cached, launcher, answer, fail, this] {
            try {
                const QString path = takeResult(cached);
                QFuture<std::optional<QString>> copied = stack->files.playerCopy(attachment, path);
                whenFinished(&context_, copied, [copied, launcher, answer, fail, this] {
                    try {
                        const std::optional<QString> copy = takeResult(copied);
                        if (!copy) {
                            answer->addResult(false);
                            answer->finish();
                            return;
                        }
                        QFuture<bool> opened = launcher(QUrl::fromLocalFile(*copy));
                        whenFinished(&context_, opened, [opened, answer, fail] {
                            try {
                                answer->addResult(takeResult(opened));
                                answer->finish();
                            } catch (...) {
                                fail(std::current_exception());
                            }
                        });
                    } catch (...) {
                        fail(std::current_exception());
                    }
                });
            } catch (...) {
                fail(std::current_exception());
            }
        });
    } catch (...) {
        fail(std::current_exception());
    }
    return result;
}

std::optional<QString> ShellSurfacesPlugin::_playerFolder() const {
    const std::optional<QString> cache = platform_.cacheFolder ? platform_.cacheFolder() : std::nullopt;
    if (!cache || cache->isEmpty()) {
        reportQuietly(platform_, QStringLiteral("Support: the video player folder was not set up"),
                      std::make_exception_ptr(std::runtime_error("the platform gives no application cache folder")));
        return std::nullopt;
    }
    return *cache + QStringLiteral("/support-videos");
}

SupportCenter* ShellSurfacesPlugin::center() const { return stack_ ? stack_->center.get() : nullptr; }
