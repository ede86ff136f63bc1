#include "app/shell/app/shell_app.h"

#include <QMetaObject>
#include <QTimeZone>
#include <QUrl>

#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/data/device_removal.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/window/window_mode_controller.h"
#include "app/service/stack_trace.h"
#include "app/shell/app/shell_async.h"
#include "app/shell/model/tip_of_day.h"

namespace {

constexpr auto kZtnaCommand = "ztna_feature";
constexpr auto kNotifyCommand = "notify_to_user";
const QString kSecureAccessRow = QStringLiteral("Secure access was turned on for this device.");

std::optional<QString> nonEmpty(const QString& text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}

QDateTime fromInstant(const jsonRead::Instant& when) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count(), QTimeZone::utc());
}

jsonRead::Instant toInstant(const QDateTime& when) {
    return jsonRead::Instant(std::chrono::milliseconds(when.toMSecsSinceEpoch()));
}

}  // namespace

ShellApp::ShellApp(ShellAppParts parts)
    : parts_(std::move(parts)),
      host_(*parts_.host),
      removal_(parts_.removal != nullptr ? *parts_.removal : DeviceRemoval::instance()),
      engines_(parts_.engines != nullptr ? *parts_.engines : ItsmRuntime::running()),
      itsmWindow_(parts_.itsmWindow != nullptr ? *parts_.itsmWindow : ItsmRuntime::window()),
      tickEvery_(ItsmConfig::_s(ItsmKey::shellTickS)),
      startedAt_(tickSource().monotonic()),
      trayChain_(&context_, QStringLiteral("Shell: tray update failed"),
                 [this](const QString& context, const std::exception_ptr& error, const StackTrace& stack) {
                     // The next rebuild applies the tray again.
                     trayView_.reset();
                     reportFailure(context, error, stack, [this](const QString& line) { logLine(line, true); });
                 }),
      judge_(ShellNoticeJudge::Hooks{
          [this]() -> ShellNoticeMemory& { return memory(); },
          {},
          [this](const QString& text) { toasts_->text(text); },
          [this] { _changed(); },
          [this](const QString& line) { logLine(line); },
          [this] { return localNow(); },
      }) {
    window_ = std::make_unique<ShellWindowController>(*parts_.windowPort);
    toaster_ = std::make_unique<ShellToaster>([this] { return elapsed(); }, *parts_.toastPort);
    toasts_ = std::make_unique<ShellPopupToasts>(*toaster_, removal_, [this](const QString& line) { logLine(line, true); });
    removed_ = removal_.removed();
    removalListener_ = removal_.addListener([this] { guarded(QStringLiteral("Shell: removal listener failed"), [this] { onRemoval(); }); });
    // While the ITSM card controller shows a card in the native window, the window is not ours;
    // after the shell lets go of it the controller decides again what the window shows.
    window_->ownsWindow = [this] {
        const WindowModeController* cards = itsmWindow_.value();
        return cards == nullptr || cards->mode() != ItsmViewMode::widget;
    };
    window_->heldBySetup = [this] { return setupHolds(); };
    window_->log = [this](const QString& line) { logLine(line); };
    window_->presenter = [this](ShellSurface surface) { return _present(surface); };
    window_->afterHide = [this] { reconsiderCards(); };
    window_->afterGrace = [this] { reconsiderCards(); };
    itsmWindowSubscriptions_.push_back(itsmWindow_.changes().listen(
        [this](WindowModeController*) { guarded(QStringLiteral("Shell: window listener failed"), [this] { onItsmWindow(); }); }));
    onItsmWindow();
}

ShellApp::~ShellApp() {
    *alive_ = false;
    if (WindowModeController* cards = itsmWindow_.value()) {
        cards->prepareInbox = nullptr;
        cards->mainDialogUp = nullptr;
    }
    removal_.removeListener(removalListener_);
}

// ---- scheduling ----------------------------------------------------------------------------------

void ShellApp::_changed() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        &context_,
        [this, alive] {
            if (alive.expired()) return;
            rebuildQueued_ = false;
            guarded(QStringLiteral("Shell: rebuild failed"), [this] { _rebuild(); });
        },
        Qt::QueuedConnection);
}

void ShellApp::guarded(const QString& context, const std::function<void()>& body) const {
    try {
        body();
    } catch (...) {
        reportFailure(context, std::current_exception(), StackTrace::here(),
                      [this](const QString& line) { logLine(line, true); });
    }
}

void ShellApp::ensureData() {
    if (!data_.value().has_value()) guarded(QStringLiteral("Shell: rebuild failed"), [this] { _rebuild(); });
}

std::chrono::milliseconds ShellApp::elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(tickSource().monotonic() - startedAt_);
}

QDateTime ShellApp::localNow() const {
    if (parts_.now) return parts_.now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tickSource().now().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count()).toLocalTime();
}

// ---- the rebuild ---------------------------------------------------------------------------------

void ShellApp::_rebuild() {
    ++rebuilds_;
    const QDateTime now = localNow();
    const ShellFacts facts = host_.readFacts();
    ItsmEngine* engine = engine_;
    if (facts.secureAccessSwitch && engine != nullptr) engine->noteZtnaFeature(*facts.secureAccessSwitch);

    const jsonRead::Json* branding = nullptr;
    if (engine != nullptr && engine->store().state().branding) branding = &*engine->store().state().branding;
    DeviceInfo device = ShellMapping::device(nonEmpty(facts.appVersion), branding, nonEmpty(facts.hardwareId), facts.hostName,
                                             facts.osVersion, nonEmpty(facts.userName));

    const bool offline = _offlineNow();
    if (offline != offline_) {
        offline_ = offline;
        logLine(offline ? QStringLiteral("Shell: Varn cloud can't be reached (offline)")
                        : QStringLiteral("Shell: Varn cloud reachable again"));
    }

    const std::optional<ProtectionSummary> summary = summarySource_ ? summarySource_() : std::nullopt;
    const bool allowed = summary.has_value() && summary->secureAccess;
    const ZtnaState ztna = ztna_.state(allowed ? facts.secureAccessSwitch : std::nullopt, nonEmpty(facts.userName),
                                       facts.tunnelAddress, facts.userStopped);
    const bool ztnaOff = ztna.phase == ZtnaPhase::off;
    if (ztnaOff) {
        window_->retire(ShellSurface::secureAccess, ShellSurface::flyout);
        window_->retire(ShellSurface::access, ShellSurface::home);
    }

    std::optional<ProtectionSummary> adjusted;
    if (summary) {
        ProtectionSummary next;
        next.fromPolicy = summary->fromPolicy;
        next.appliedAt = summary->appliedAt;
        next.secureAccess = false;
        if (!ztnaOff) next.features.push_back(FeaturePolicy{ProtectionFeature::secureAccess, std::nullopt, {}, false});
        for (const FeaturePolicy& feature : summary->features) {
            if (feature.feature != ProtectionFeature::secureAccess) next.features.push_back(feature);
        }
        adjusted = std::move(next);
    }

    std::optional<QDateTime> syncTime;
    if (adjusted && adjusted->appliedAt) {
        syncTime = adjusted->appliedAt;
        if (engine != nullptr) engine->saveLastPolicySync(toInstant(*adjusted->appliedAt));
    } else if (engine != nullptr) {
        if (const auto stored = engine->lastPolicySync()) {
            const QDateTime when = fromInstant(*stored);
            if (when <= now) syncTime = when;
        }
    }

    const CloudLink cloud = ShellMapping::cloud(loginError_, syncTime, loginSucceeded_, offline_, removed_);
    const ProtectionSnapshot snapshot = ShellMapping::protection(device.version, cloud, ztna);
    const QList<InboxItem> serviceItems = _serviceItems();
    QList<InboxItem> campaignItems;
    if (engine != nullptr) campaignItems = ShellMapping::campaignItems(*engine, now.toUTC(), readIds_);
    const bool itsmEnabled = engine != nullptr && engine->enabled();
    InboxModel inbox = ShellMapping::inbox(campaignItems, itsmEnabled, readIds_, !snapshot.capabilities.empty(), serviceItems);

    if (openCampaignId_) {
        const auto record = engine != nullptr ? engine->record(*openCampaignId_) : std::nullopt;
        if (!record || record->closed) openCampaignId_.reset();
    }

    std::optional<bool> tipSwitch = tipSource ? tipSource() : std::nullopt;
    if (!tipSwitch) tipSwitch = itsmEnabled ? engine->tipOfDayEnabled() : true;

    ShellData next;
    next.summary = adjusted ? *adjusted : ShellMapping::protectionSummary(ztna);
    next.supportEnabled = support_ != nullptr && support_->enabled();
    next.supportUnread = support_ != nullptr ? support_->unread() : 0;
    next.tip = TipOfDay::pick(now, *tipSwitch);
    next.snapshot = snapshot;
    next.ztna = ztna;
    next.device = std::move(device);
    next.inbox = std::move(inbox);
    next.now = now;
    next.engine = engine;
    next.openCampaignId = openCampaignId_;
    const int attention = next.inbox.attentionCount();
    data_.set(std::optional<ShellData>(std::move(next)));

    refreshTray(TrayMenuModel::from(now, snapshot, attention, ztna), itsmEnabled);
}

bool ShellApp::_offlineNow() const {
    const ItsmReachability* r = reachability_;
    if (r != nullptr && CloudReachabilityRule::offline(*r)) return true;
    if (parts_.signIn == nullptr) return false;
    const ItsmReachability& s = *parts_.signIn;
    if (!CloudReachabilityRule::offline(s)) return false;
    return !(r != nullptr && r->lastContact() && s.lastFailure() && !(*r->lastContact() < *s.lastFailure()));
}

void ShellApp::refreshTray(const TrayMenuModel& menu, bool itsmEnabled) {
    if (tray_ == nullptr) return;
    ShellTrayView view = ShellTrayView::of(menu, TrayKind::anchoredItem, itsmEnabled);
    if (trayView_ == view) return;
    trayView_ = view;
    trayChain_.add([this, view]() -> QFuture<void> {
        if (trayView_ != view) return readyFuture();  // superseded before its turn
        return tray_->apply(view, [this](const ShellTrayRow& row) {
            guarded(QStringLiteral("Shell: tray row failed"), [this, row] { onTrayRow(row); });
        });
    });
}

// ---- service rows --------------------------------------------------------------------------------

QList<InboxItem> ShellApp::_serviceItems() {
    QList<InboxItem> items;
    const bool offered = secureAccessOffered();
    // A copy: a row added while this reads must not disturb the read.
    const std::vector<std::shared_ptr<const ShellOwnRow>> rows = ownRows_;
    for (const auto& row : rows) {
        if (row->text == kSecureAccessRow && !offered && !row->judged) continue;
        const InboxItem item = mapper_.itemFor(row, ServiceMessage{row->text, row->at});
        if (row->judged) {
            const auto notice = judge_.judge(row, item);
            if (notice->verdict != std::optional<bool>(true)) continue;
        }
        items.push_back(item);
    }
    const auto messages = messages_ ? messages_() : QList<std::shared_ptr<const MessageModel>>{};
    for (const auto& message : messages) {
        if (message == nullptr || message->command != QLatin1String(kNotifyCommand)) continue;
        const InboxItem item = mapper_.itemFor(message, ServiceMessage{message->message, message->receivedAt});
        if (!item.eventKind) {
            const auto notice = judge_.judge(message, item);
            if (notice->verdict != std::optional<bool>(true)) continue;
        }
        items.push_back(item);
    }
    const std::optional<ProtectionSummary> summary = summarySource_ ? summarySource_() : std::nullopt;
    for (InboxItem& item : items) {
        if (!item.eventKind) continue;
        const auto feature = ShellMapping::featureOfEvent(*item.eventKind);
        if (feature && (!summary || summary->of(*feature) == nullptr)) item = item.withoutProtectionName();
    }
    return items;
}

// ---- feeds ---------------------------------------------------------------------------------------

void ShellApp::attach(Broadcast<bool>* messageChanges, std::function<QList<std::shared_ptr<const MessageModel>>()> messages,
                      ShellTrayPort* tray) {
    if (attached_) return;
    attached_ = true;
    messages_ = std::move(messages);
    tray_ = tray;
    if (tray_ == nullptr) {
        hasTray_ = false;
        logLine(QStringLiteral("Shell: no tray icon; the main window is opened instead"), true);
    }
    ztna_.onStatus(host_.vpnStatus());
    const auto changed = [this](const auto&) { _changed(); };
    if (messageChanges != nullptr) flagSubscriptions_.push_back(messageChanges->listen(changed));
    textSubscriptions_.push_back(host_.vpnStatuses.listen([this](const QString& word) {
        guarded(QStringLiteral("Shell: VPN status not taken"), [this, word] { ztna_.onStatus(word); });
    }));
    flagSubscriptions_.push_back(host_.vpnFlags.listen(changed));
    statSubscriptions_.push_back(host_.vpnStatistics.listen([this](const QMap<QString, QString>& stats) {
        guarded(QStringLiteral("Shell: VPN statistics not taken"), [this, stats] { ztna_.onStats(stats); });
    }));
    ztna_.addListener([this] { _changed(); });
    changeSubscriptions_.push_back(window_->listen([this] { guarded(QStringLiteral("Shell: window listener failed"), [this] { onWindow(); }); }));
    engineSubscriptions_.push_back(engines_.changes().listen(
        [this](ItsmEngine*) { guarded(QStringLiteral("Shell: engine listener failed"), [this] { onEngine(); }); }));
    guarded(QStringLiteral("Shell: engine listener failed"), [this] { onEngine(); });

    if (parts_.sessions != nullptr) {
        if (parts_.sessions->session()) loginPair_ = parts_.sessions->generation();
        changeSubscriptions_.push_back(parts_.sessions->listen(
            [this] { guarded(QStringLiteral("Shell: session listener failed"), [this] { onLoginSession(); }); }));
    }
    if (parts_.signIn != nullptr) {
        std::weak_ptr<bool> alive = alive_;
        parts_.signIn->addListener([this, alive] {
            if (!alive.expired()) _changed();
        });
    }
    tickTimer_ = tickSource().every(tickEvery_, [this] { guarded(QStringLiteral("Shell: tick failed"), [this] { _onTick(); }); });
    guarded(QStringLiteral("Shell: tick failed"), [this] { _onTick(); });
    enterShell();
    if (!hasTray_) {
        window_->taskbarMode = true;
        window_->open(ShellSurface::home);
    }
}

void ShellApp::setSummarySource(ShellSummarySource source, const void* identity) {
    if (identity != nullptr && identity == summaryIdentity_) return;
    summaryIdentity_ = identity;
    summarySource_ = std::move(source);
    _changed();
}

void ShellApp::setSupport(ShellSupportRail* rail) {
    if (rail == support_) return;
    supportSubscription_ = {};
    support_ = rail;
    if (rail != nullptr) supportSubscription_ = rail->changes.listen([this] { _changed(); });
    _changed();
}

void ShellApp::onRemoval() {
    const bool now = removal_.removed();
    if (now == removed_) return;
    removed_ = now;
    if (now) {
        loginError_.reset();
        if (window_->isOpen()) window_->close();
    }
    _changed();
}

bool ShellApp::setupHolds() const { return parts_.setupHolds ? parts_.setupHolds() : false; }

void ShellApp::reconsiderCards() {
    if (WindowModeController* cards = itsmWindow_.value()) cards->reconsider();
}

QFuture<void> ShellApp::_present(ShellSurface surface) {
    WindowModeController* cards = itsmWindow_.value();
    if (cards == nullptr || cards->mode() != ItsmViewMode::widget) return window_->_showNow(surface);
    // The card holds the native window: it hands the window over to the main window, and the
    // shell's content enters once that is done.
    window_->presence().conceal();
    return window_->prepareTaskbar()
        .then(&context_, [cards] { return cards->showMain(); })
        .unwrap()
        .then(&context_, [this, surface] { return window_->afterPresented(surface); })
        .unwrap();
}

void ShellApp::onItsmWindow() {
    WindowModeController* cards = itsmWindow_.value();
    if (cards == nullptr) return;
    cards->prepareInbox = [this] { window_->prepare(); };
    // A dialog of the main window holds the native window: the setup screen, or the shell's
    // window while it is open and held.
    cards->mainDialogUp = [this] {
        if (setupHolds()) return true;
        return window_->isOpen() && window_->holding();
    };
}

void ShellApp::onEngine() {
    ItsmEngine* next = engines_.value();
    if (next == engine_) return;
    if (engine_ != nullptr) engine_->onProblem = nullptr;
    engineSubscription_ = {};
    engineGeneration_ = std::make_shared<int>(0);  // the old reachability's listener goes quiet
    engine_ = next;
    reachability_ = nullptr;
    if (engine_ != nullptr) {
        engine_->onProblem = [this](const QString& text) { toasts_->openProblem(text); };
        engineSubscription_ = engine_->listen([this] { _changed(); });
        if (parts_.engineReachability) reachability_ = parts_.engineReachability(*engine_);
        if (reachability_ != nullptr) {
            std::weak_ptr<int> generation = engineGeneration_;
            std::weak_ptr<bool> alive = alive_;
            reachability_->addListener([this, generation, alive] {
                if (!generation.expired() && !alive.expired()) _changed();
            });
        }
        if (loginSucceeded_) forgetLoginErrorMark();
    }
    _changed();
    welcomeOnce();
}

void ShellApp::onLoginSession() {
    const auto& session = parts_.sessions->session();
    const std::optional<std::int64_t> pair =
        session ? std::optional<std::int64_t>(parts_.sessions->generation()) : std::nullopt;
    const bool fresh = pair.has_value() && pair != loginPair_;
    loginPair_ = pair;
    if (!fresh) return;
    loginSucceeded_ = true;
    loginError_.reset();
    forgetLoginErrorMark();
    if (reachability_ != nullptr) reachability_->noteContact();
    _changed();
}

void ShellApp::onWindow() {
    if (!window_->isOpen()) return;
    _changed();
    if (window_->openSerial() != seenOpenSerial_) {
        seenOpenSerial_ = window_->openSerial();
        _repollIfOffline();
    }
}

void ShellApp::_onTick() {
    const bool succeeded = parts_.loginSucceeded ? parts_.loginSucceeded() : loginSucceeded_;
    if (succeeded != loginSucceeded_) {
        loginSucceeded_ = succeeded;
        if (succeeded) {
            loginError_.reset();
            forgetLoginErrorMark();
        }
        _changed();
    } else if (window_->isOpen()) {
        _changed();
    }
}

void ShellApp::_repollIfOffline() {
    if (!offline_) return;
    const auto at = elapsed();
    if (lastRepollAt_ && at - *lastRepollAt_ < std::chrono::milliseconds(ItsmConfig::_s(ItsmKey::shellRepollS))) return;
    lastRepollAt_ = at;
    if (parts_.pollCurrent) parts_.pollCurrent();
}

// ---- actions -------------------------------------------------------------------------------------

bool ShellApp::secureAccessAllowed() const {
    if (!summarySource_) return false;
    const auto summary = summarySource_();
    return summary.has_value() && summary->secureAccess;
}

bool ShellApp::secureAccessOffered() {
    if (!secureAccessAllowed()) return false;
    const auto word = host_.readFacts().secureAccessSwitch;
    return word.has_value() && word->trimmed() == QLatin1String("1");
}

void ShellApp::openPage(ShellSurface surface) {
    if (surface == ShellSurface::inbox) return openInboxFrom();
    if (surface == ShellSurface::access && !secureAccessOffered()) return;
    window_->open(surface);
}

void ShellApp::openInboxFrom(const std::optional<ShellLaunch>& launch) {
    ensureData();
    window_->open(ShellSurface::inbox, launch);
}

void ShellApp::openSecureAccess() {
    if (secureAccessOffered()) window_->open(ShellSurface::secureAccess);
}

void ShellApp::openAbout() { window_->open(ShellSurface::about); }

QFuture<void> ShellApp::close() {
    openCampaignId_.reset();
    QFuture<void> hidden = window_->close();
    _changed();
    return hidden;
}

void ShellApp::openCampaign(const InboxItem& item) {
    openCampaignId_ = item.id;
    _changed();
}

void ShellApp::closeCampaign() {
    openCampaignId_.reset();
    _changed();
}

void ShellApp::markRead(const QStringList& ids) {
    for (const QString& id : ids) {
        if (readIds_.contains(id)) continue;
        readIds_.insert(id);
        readOrder_.push_back(id);
    }
    // The oldest marks go first: a process that runs for months keeps a bounded set.
    const auto cap = static_cast<std::size_t>(ItsmConfig::shellMaxReadIds());
    while (readOrder_.size() > cap) {
        readIds_.remove(readOrder_.front());
        readOrder_.pop_front();
    }
    _changed();
}

void ShellApp::clearMessages() {
    host_.clearServiceMessages();
    ownRows_.clear();
    _changed();
}

void ShellApp::connect() {
    if (secureAccessOffered()) {
        host_.userConnect();
        return;
    }
    logLine(QStringLiteral("Shell: Connect ignored, Secure access is not on for this organisation"));
}

void ShellApp::openLink(const QUrl& uri) {
    if (engine_ != nullptr) engine_->openBodyLink(uri);
}

void ShellApp::openWebsite() { host_.openWebsite(parts_.websiteAddress); }

QFuture<void> ShellApp::showMain() {
    ensureData();
    return window_->showNow();
}

void ShellApp::showSecondLaunch() {
    ensureData();
    window_->open(ShellSurface::home);
}

void ShellApp::trayClick() {
    ensureData();
    window_->trayClick();
}

void ShellApp::onTrayRow(const ShellTrayRow& row) {
    const ShellTrayCommand command = row.command.value_or(ShellTrayCommand::action);
    if (command == ShellTrayCommand::showMessage) {
        if (parts_.showItsmMessage) parts_.showItsmMessage();
        return;
    }
    if (command == ShellTrayCommand::closeWindow) {
        window_->close();
        return;
    }
    ShellSurface surface = ShellSurface::flyout;
    switch (row.action.value_or(TrayMenuAction::open)) {
    case TrayMenuAction::inbox: surface = ShellSurface::inbox; break;
    case TrayMenuAction::secureAccess: surface = secureAccessOffered() ? ShellSurface::secureAccess : ShellSurface::flyout; break;
    case TrayMenuAction::about: surface = ShellSurface::about; break;
    case TrayMenuAction::open: surface = ShellSurface::flyout; break;
    }
    ensureData();
    window_->open(surface);
}

bool ShellApp::handleLaunch(const QString& text) {
    bool taken = false;
    guarded(QStringLiteral("Shell: launch not handled"), [&] {
        ensureData();
        if (launchHandler && launchHandler(text)) {
            taken = true;
            return;
        }
        if (text.trimmed() == QLatin1String("action=open")) {
            window_->open(ShellSurface::flyout);
            taken = true;
            return;
        }
        if (const std::optional<ShellLaunch> launch = ShellLaunch::parse(text)) {
            openInboxFrom(*launch);
            taken = true;
        }
    });
    return taken;
}

// ---- pop-ups, own rows and sign-in errors --------------------------------------------------------

ShellNoticeMemory& ShellApp::memory() {
    if (engine_ == nullptr) return localMemory_;
    ItsmEngine* engine = engine_;
    engineMemory_.reader = [engine] { return engine->shellNotices(); };
    engineMemory_.saver = [engine](jsonRead::Json notices) { engine->saveShellNotices(std::move(notices)); };
    return engineMemory_;
}

void ShellApp::forgetLoginErrorMark() { memory().setLoginErrorToasted(std::nullopt); }

void ShellApp::keepOwnRow(std::shared_ptr<const ShellOwnRow> row) {
    ownRows_.push_back(std::move(row));
    // The oldest rows go first; their verdicts go with them.
    const auto cap = static_cast<std::size_t>(ItsmConfig::shellMaxOwnRows());
    if (ownRows_.size() > cap) ownRows_.erase(ownRows_.begin(), ownRows_.end() - static_cast<std::ptrdiff_t>(cap));
}

void ShellApp::addOwnRow(const QString& text, bool judged) {
    auto row = std::make_shared<const ShellOwnRow>(ShellOwnRow{text, judged, localNow()});
    keepOwnRow(row);
    if (judged) {
        judge_.judge(row, mapper_.itemFor(row, ServiceMessage{row->text, row->at}), true);
    } else {
        toasts_->text(text);
    }
    _changed();
}

void ShellApp::handlePopup(const std::shared_ptr<const MessageModel>& message) {
    guarded(QStringLiteral("Shell: pop-up not handled"), [&] {
        if (message == nullptr) return;
        if (message->command == QLatin1String(kNotifyCommand)) {
            const InboxItem item = mapper_.itemFor(message, ServiceMessage{message->message, message->receivedAt});
            if (item.eventKind) {
                const auto summary = summarySource_ ? summarySource_() : std::nullopt;
                const QList<InboxItem> recent = data_.value() ? data_.value()->inbox.items() : QList<InboxItem>{};
                toasts_->security(item, recent, summary ? &*summary : nullptr);
                return;
            }
            judge_.judge(message, item, true);
            return;
        }
        const bool ztna = message->command == QLatin1String(kZtnaCommand);
        if (ztna && !secureAccessAllowed()) return;
        std::optional<QString> previous;
        if (ztna) {
            previous = host_.readFacts().secureAccessSwitch;
            if (!previous && engine_ != nullptr) previous = engine_->ztnaFeatureSeen();
        }
        const QString text = shellPopupText(message->command, message->message, previous);
        if (text.isEmpty()) return;
        const bool judged = !ztna;
        if (judged) {
            for (const auto& row : ownRows_) {
                if (row->text == text) return;
            }
        }
        addOwnRow(text, judged);
    });
}

void ShellApp::takeLoginError(const QString& text) {
    guarded(QStringLiteral("Shell: sign-in error not taken"), [&] {
        const QString error = text.trimmed();
        if (error.isEmpty() || removal_.removed()) return;
        loginError_ = error;
        _changed();
        if (const auto rowText = shellLoginErrorRow(memory(), error)) {
            keepOwnRow(std::make_shared<const ShellOwnRow>(ShellOwnRow{*rowText, false, localNow()}));
        }
    });
}

void ShellApp::enterShell() {
    logLine(QStringLiteral("Shell: new agent windows on (start-up)"));
    std::weak_ptr<bool> alive = alive_;
    host_.setToastActivation([this, alive](const QString& launch) {
        if (!alive.expired()) handleLaunch(launch);
    });
    trayView_.reset();
    _changed();
}

void ShellApp::welcomeOnce() {
    if (!attached_ || !hasTray_ || engine_ == nullptr || removed_) return;
    ShellNoticeMemory& notes = memory();
    if (notes.welcomed()) return;
    notes.noteWelcomed();
    if (window_->ownsWindow() && !window_->isOpen()) {
        ensureData();
        window_->open(ShellSurface::flyout);
    }
}
