/*
 * Polls the permission rows and publishes what the setup screen and the gate follow. A refresh is
 * a chain of callbacks: checkFrom walks the rows, afterChecks and afterExtensionStatus add the
 * reports and the extension's state, and finishRefresh decides about the window and clears
 * `refreshing_`. A click takes a separate path through act and actionFinished, which rechecks just
 * that row. Until all rows have been granted together once in this run, one missing row requires
 * setup; from then on _enforce decides by streaks of misses and grants. onInit has to run first,
 * since it loads the kept progress and starts the polling.
 */
#include "app/permissions/permissions_controller.h"

#include "app/permissions/setup_completed_flag.h"
#include "app/service/app_error.h"
#include "app/service/incident_service.h"
#include "app/service/sentry_wrapper.h"
#include "app/service/stack_trace.h"

namespace {

const QString kLogger = QStringLiteral("permission-window");

QMap<QString, QString> tagsFor(const QString& eventType, std::optional<PermissionId> id) {
    QMap<QString, QString> tags{{QStringLiteral("component"), QStringLiteral("permission_window")},
                                {QStringLiteral("event_type"), eventType}};
    if (id) tags.insert(QStringLiteral("permission"), permissionName(*id));
    return tags;
}

}  // namespace

// The wrapper holds only a weak pointer to `alive_`, so a late answer is dropped instead of
// touching a destroyed controller. `alive_` is the last member and therefore destroyed first,
// which turns the callbacks off before the other members go.
template <typename F>
auto PermissionsController::guarded(F body) {
    return [alive = std::weak_ptr<bool>(alive_), body = std::move(body)](auto&&... args) {
        if (alive.expired()) return;
        body(std::forward<decltype(args)>(args)...);
    };
}

PermissionsController::PermissionsController()
    : PermissionsController(PermissionService::instance(), SetupPrefs()) {}

PermissionsController::PermissionsController(PermissionService& service, SetupPrefs prefs)
    : service_(service), prefs_(std::move(prefs)), items_(makePermissionItems()) {}

PermissionsController::~PermissionsController() = default;

PermissionItem& PermissionsController::item(PermissionId id) {
    // The id must belong to a row, as the pointer is not tested; makePermissionItems creates a row
    // for each id. Removing const is allowed because the rows themselves are not const.
    return *const_cast<PermissionItem*>(find(id));
}

const PermissionItem* PermissionsController::find(PermissionId id) const {
    for (const auto& row : items_) {
        if (row->id == id) return row.get();
    }
    return nullptr;
}

void PermissionsController::onInit() {
    // Gives the gate a value before the checks have answered; finishRefresh replaces it with the
    // measured one.
    setupRequired.set(!setupCompletedFlag());
    _bootstrap();
}

void PermissionsController::_bootstrap() {
    try {
        // Must come before the first refresh, which uses the kept set to tell new approvals from
        // those already reported.
        _loadPrefs();
    } catch (const std::exception&) {
        // kept progress is a convenience; without it the reports may repeat
    }
    // The timer starts only when the first refresh is through, and not if polling was stopped
    // meanwhile or a timer already exists. Its callback can use a bare `this` because the
    // controller owns the timer.
    refreshAll(guarded([this] {
        if (pollingStopped_ || refreshTimer_) return;
        refreshTimer_ = tickSource().every(kRefreshInterval, [this] { refreshAll(); });
    }));
}

void PermissionsController::_loadPrefs() {
    doNotRemind.set(prefs_.getDoNotRemind());
    const auto kept = prefs_.getReportedApproved();
    reportedApproved_.insert(kept.begin(), kept.end());
}

void PermissionsController::refreshAll(std::function<void()> finished) {
    if (pollingStopped_ || refreshing_) {
        if (finished) finished();
        return;
    }
    // Set before the first check because the service may answer inside the call, in which case the
    // whole chain can finish, and clear the flag, before checkFrom returns.
    refreshing_ = true;
    checkFrom(0, std::make_shared<std::function<void()>>(std::move(finished)));
}

// Each answer starts the next check, so rows are asked one at a time in display order. The service
// has to answer every check: without an answer `refreshing_` stays set and later refreshes are
// skipped.
void PermissionsController::checkFrom(std::size_t index, std::shared_ptr<std::function<void()>> finished) {
    if (index == items_.size()) {
        afterChecks(std::move(finished));
        return;
    }
    service_.check(items_[index]->id, guarded([this, index, finished](bool granted) {
                       items_[index]->granted.set(granted);
                       checkFrom(index + 1, finished);
                   }));
}

void PermissionsController::afterChecks(std::shared_ptr<std::function<void()>> finished) {
    // Runs once per refresh, after all rows have fresh values, so its miss counter counts
    // refreshes.
    _reportPermissionTransitions();
    service_.systemExtensionStatus(guarded([this, finished](const QString& status) {
        extensionStatus.set(status);
        afterExtensionStatus(finished);
    }));
}

void PermissionsController::afterExtensionStatus(std::shared_ptr<std::function<void()>> finished) {
    // The status file is consulted only when the profile is granted and Full Disk Access is not. A
    // grant implies being listed, and without the profile the row counts as unlisted.
    if (item(PermissionId::fullDiskAccess).granted.value()) {
        fdaListed.set(true);
    } else if (item(PermissionId::profile).granted.value()) {
        service_.isListedForFullDiskAccess(guarded([this, finished](bool listed) {
            fdaListed.set(listed);
            finishRefresh(finished);
        }));
        return;
    } else {
        fdaListed.set(false);
    }
    finishRefresh(finished);
}

void PermissionsController::finishRefresh(std::shared_ptr<std::function<void()>> finished) {
    const bool every = everyGranted();
    allGranted.set(every);
    // `completedOnce_` is not loaded from the prefs, so each run starts strict: a permission
    // missing at start-up requires setup at once, without waiting for a streak. After the first
    // completion the kept flag stays true, even when a permission is withdrawn later.
    if (every && !completedOnce_) {
        completedOnce_ = true;
        prefs_.setSetupCompleted(true);
        setSetupCompletedFlag(true);
    } else if (!every && !completedOnce_) {
        prefs_.setSetupCompleted(false);
        setSetupCompletedFlag(false);
    }
    setupRequired.set(completedOnce_ ? _enforce() : !every);
    // Only the first refresh moves the selection, so later ones leave the user's choice alone.
    // With the profile granted and Full Disk Access missing it selects 1; with nothing missing it
    // selects 0.
    if (!firstRefreshDone_) {
        firstRefreshDone_ = true;
        int first = 0;
        for (std::size_t index = 0; index < items_.size(); ++index) {
            if (!items_[index]->granted.value()) {
                first = static_cast<int>(index);
                break;
            }
        }
        selectedIndex.set(first);
    }
    // Cleared after the observables are written, so a listener that asks for a refresh is skipped,
    // but before `finished` runs, so that callback may start a new one.
    refreshing_ = false;
    if (*finished) (*finished)();
}

bool PermissionsController::everyGranted() const {
    for (const auto& row : items_) {
        if (!row->granted.value()) return false;
    }
    return true;
}

// Returns whether any row holds the window. A row is breached at its third miss in a row and
// released at its third grant in a row. For example, misses in refreshes 1 to 3 hold the window
// from 3, and grants in 4 to 6 release it at 6.
bool PermissionsController::_enforce() {
    bool holdWindow = false;
    for (const auto& row : items_) {
        if (!row->granted.value()) {
            row->grantStreak = 0;
            ++row->missStreak;
            if (row->missStreak >= kBreachMisses) {
                row->breached.set(true);
                holdWindow = true;
                // Equality sends one incident per breach. A breached row keeps its missStreak
                // while it counts grants, so miss, miss, miss, grant, miss goes from 3 to 4 and
                // does not report again.
                if (row->missStreak == kBreachMisses) _reportRevocationIncident(*row);
            }
        } else if (!row->breached.value()) {
            // Before a breach a single grant wipes the misses: miss, miss, grant, miss leaves the
            // streak at 1.
            row->missStreak = 0;
            row->grantStreak = 0;
        } else if (++row->grantStreak >= kClearGrants) {
            row->missStreak = 0;
            row->grantStreak = 0;
            row->breached.set(false);
        } else {
            // Granted again, but not for long enough: the first and second grants still hold the
            // window.
            holdWindow = true;
        }
    }
    return holdWindow;
}

QString PermissionsController::_revocationPolicyLabel(PermissionId id) {
    switch (id) {
        case PermissionId::profile: return QStringLiteral("Configuration Profile removed");
        case PermissionId::systemExtension: return QStringLiteral("Network System Extension removed");
        case PermissionId::fullDiskAccess: return QStringLiteral("Full Disk Access permission removed");
        case PermissionId::certificate: return QStringLiteral("Root CA Certificate removed");
        case PermissionId::vpnConfig: return QStringLiteral("VPN Configuration removed");
    }
    return {};
}

void PermissionsController::_reportRevocationIncident(const PermissionItem& item) {
    const QString label = _revocationPolicyLabel(item.id);
    try {
        // Full Disk Access, for example, gives the detail "Full Disk Access permission removed
        // (Full Disk Access)".
        IncidentService::instance().report(label, label + QStringLiteral(" (") + item.title + u')');
    } catch (const std::exception&) {
        // best effort: the setup screen already holds the window
    }
}

// Sends one event when a row becomes approved and one when it has stayed away. The reported state
// is separate from the breach streaks and also works before setup has completed.
void PermissionsController::_reportPermissionTransitions() {
    if (!transitionsInitialised_) {
        transitionsInitialised_ = true;
        for (const auto& row : items_) {
            // Rows reported in an earlier run start as reported, so a restart does not send their
            // approval again.
            row->reported = reportedApproved_.count(row->id) != 0;
            row->reportMisses = 0;
        }
    }
    for (const auto& row : items_) {
        const QString name = permissionName(row->id);
        const QMap<QString, QString> extra{{QStringLiteral("permission"), row->title}};
        if (row->granted.value()) {
            row->reportMisses = 0;
            if (row->reported) continue;
            // The state is recorded and kept before the event is sent, so an event that fails is
            // not repeated.
            row->reported = true;
            reportedApproved_.insert(row->id);
            _persistReportedApproved();
            sendEvent(row->title + QStringLiteral(" approved"), QStringLiteral("info"),
                 tagsFor(QStringLiteral("permission_approved"), row->id), extra,
                 {QStringLiteral("permission-approved"), name});
        } else if (row->reported && ++row->reportMisses >= kRemovedMisses) {
            // Only rows reported as approved count misses, and a grant resets the count: two
            // misses and a grant send nothing, a third miss in a row sends the removal.
            row->reported = false;
            row->reportMisses = 0;
            reportedApproved_.erase(row->id);
            _persistReportedApproved();
            sendEvent(row->title + QStringLiteral(" removed"), QStringLiteral("warning"),
                 tagsFor(QStringLiteral("permission_removed"), row->id), extra, {QStringLiteral("permission-removed"), name});
        }
    }
    // The flag lives only as long as the controller, so this event is sent once per run in which
    // all rows are granted.
    if (!setupCompletedReported_ && everyGranted()) {
        setupCompletedReported_ = true;
        const QString message = QStringLiteral("VarnSecure setup completed successfully");
        sendEvent(message, QStringLiteral("info"), tagsFor(QStringLiteral("setup_completed"), std::nullopt),
             {{QStringLiteral("total"), QString::number(items_.size())}}, {message});
    }
}

void PermissionsController::sendEvent(const QString& message, const QString& level, const QMap<QString, QString>& tags,
                                      const QMap<QString, QString>& extra, const QStringList& fingerprint) {
    try {
        SentryWrapper::instance().createMsgEvent(message, level, kLogger, tags, extra, fingerprint);
    } catch (const std::exception&) {
        // reporting never stops a refresh or an action
    }
}

void PermissionsController::_persistReportedApproved() { prefs_.setReportedApproved(reportedApproved_); }

void PermissionsController::act(PermissionItem& item) {
    // `busy` stays set from the click until the recheck has answered, so further clicks on the row
    // are ignored meanwhile.
    if (item.busy.value() || !canAct(item)) return;
    item.busy.set(true);
    const PermissionId id = item.id;
    auto finished = guarded([this, id](const std::optional<QString>& error) { actionFinished(id, error); });
    try {
        switch (id) {
            case PermissionId::systemExtension: {
                const QString& status = extensionStatus.value();
                // In these two states the user is taken to the settings; any other, "unknown"
                // included, asks for activation. Neither call answers, so `finished` runs right
                // away and the recheck finds the result.
                if (status == u"waitingForUser" || status == u"disabled") {
                    service_.openSystemExtensionSettings();
                } else {
                    service_.activateSystemExtension();
                }
                finished(std::nullopt);
                break;
            }
            case PermissionId::certificate:
                // A failed certificate request is not passed on as an error, so it sends no
                // failure event; only the recheck shows whether it worked.
                service_.requestCertificate([finished](bool, const QString&) { finished(std::nullopt); });
                break;
            default: service_.request(id, finished); break;
        }
    } catch (const std::exception& error) {
        // A throwing action has to end here as well, since only the recheck started by
        // actionFinished clears `busy`.
        finished(QString::fromUtf8(error.what()));
    }
}

void PermissionsController::actionFinished(PermissionId id, const std::optional<QString>& error) {
    PermissionItem& row = item(id);
    if (error) {
        sendEvent(QStringLiteral("Permission request failed: ") + row.title, QStringLiteral("error"),
                  tagsFor(QStringLiteral("permission_request_failed"), id),
                  {{QStringLiteral("permission"), row.title}, {QStringLiteral("error"), *error}},
                  {QStringLiteral("permission-request-failed"), permissionName(id)});
        try {
            SentryWrapper::instance().captureException(AppError(AppErrorKind::PlatformChannel, *error), StackTrace::here(),
                                                       kLogger);
        } catch (const std::exception&) {
            // the failure goes no further
        }
    }
    // Success and failure both lead here. Each permission has its own timer, indexed by enum
    // value, so rechecks of different rows do not disturb each other; the values must stay within
    // the array's 0 to 4.
    recheck_[static_cast<std::size_t>(id)].start(kActionRecheck, guarded([this, id] {
        service_.check(id, guarded([this, id](bool granted) {
            PermissionItem& checked = item(id);
            checked.granted.set(granted);
            // Streaks, `setupRequired` and the completion flag are left to the next full refresh,
            // so a recheck never counts as a miss or a grant.
            allGranted.set(everyGranted());
            checked.busy.set(false);
        }));
    }));
}

// Looks at the direct parent only: the certificate is unlocked by Full Disk Access even if the
// profile is missing.
bool PermissionsController::isUnlocked(const PermissionItem& item) const {
    if (!item.dependsOn) return true;
    const PermissionItem* parent = find(*item.dependsOn);
    return parent == nullptr || parent->granted.value();
}

bool PermissionsController::isInitializing(const PermissionItem& item) const {
    if (item.id != PermissionId::fullDiskAccess || item.granted.value()) return false;
    const PermissionItem* profile = find(PermissionId::profile);
    // With the profile in place, the row stays blocked until a refresh has found the daemon's
    // status file.
    return profile != nullptr && profile->granted.value() && !fdaListed.value();
}

bool PermissionsController::canAct(const PermissionItem& item) const {
    return !item.granted.value() && isUnlocked(item) && !isInitializing(item);
}

void PermissionsController::select(int index) {
    // An index outside the rows leaves the selection unchanged.
    if (index >= 0 && index < static_cast<int>(items_.size())) selectedIndex.set(index);
}

// A breached row wins over one that is merely missing, even if it stands lower or is granted again
// and still counting. With neither, the selection stays.
void PermissionsController::focusFirstBreach() {
    for (std::size_t index = 0; index < items_.size(); ++index) {
        if (items_[index]->breached.value()) {
            selectedIndex.set(static_cast<int>(index));
            return;
        }
    }
    for (std::size_t index = 0; index < items_.size(); ++index) {
        if (!items_[index]->granted.value()) {
            selectedIndex.set(static_cast<int>(index));
            return;
        }
    }
}

QString PermissionsController::statusLabel(const PermissionItem& item) {
    const bool granted = item.granted.value();
    switch (item.id) {
        case PermissionId::profile:
        case PermissionId::certificate: return granted ? QStringLiteral("Installed") : QStringLiteral("Not Installed");
        case PermissionId::fullDiskAccess: return granted ? QStringLiteral("Granted") : QStringLiteral("Denied");
        case PermissionId::systemExtension: return granted ? QStringLiteral("Enabled") : QStringLiteral("Denied");
        case PermissionId::vpnConfig: return granted ? QStringLiteral("Configured") : QStringLiteral("Not Configured");
    }
    return {};
}

// The flag is never reset, so later refreshes are skipped and a first refresh still running cannot
// start the timer. That refresh still writes its results, and pending action rechecks still run.
void PermissionsController::stopPolling() {
    pollingStopped_ = true;
    refreshTimer_.reset();
}
