#pragma once
// The first-run setup's controller, registered by the permission gate: checks the five
// permissions every 3 seconds, tells the setup screen what is missing and what may be acted on,
// runs the action the user clicks, decides when the setup screen holds the window (also after a
// withdrawal once setup completed), reports transitions to error reporting and withdrawals to
// the daemon, and keeps its progress in SetupPrefs. One refresh runs at a time: a tick while one
// runs is skipped, so a slow check never counts one miss twice.

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/controller/controller_registry.h"
#include "app/model/observable.h"
#include "app/permissions/permission_item.h"
#include "app/permissions/permission_service.h"
#include "app/permissions/setup_prefs.h"
#include "app/process/one_shot_timer.h"
#include "app/process/tick_source.h"

class PermissionsController : public Controller {
public:
    static constexpr std::chrono::seconds kRefreshInterval{3};
    static constexpr std::chrono::seconds kActionRecheck{1};
    static constexpr int kBreachMisses = 3;
    static constexpr int kClearGrants = 3;
    static constexpr int kRemovedMisses = 3;

    PermissionsController();  // the process's service and prefs
    PermissionsController(PermissionService& service, SetupPrefs prefs);
    ~PermissionsController() override;

    void onInit() override;
    void onClose() override { stopPolling(); }

    // Calls `finished` once the refresh wrote its results (at once when it is skipped).
    void refreshAll(std::function<void()> finished = {});
    void act(PermissionItem& item);
    bool canAct(const PermissionItem& item) const;
    bool isUnlocked(const PermissionItem& item) const;
    bool isInitializing(const PermissionItem& item) const;
    void select(int index);
    void focusFirstBreach();
    static QString statusLabel(const PermissionItem& item);
    static QString _revocationPolicyLabel(PermissionId id);
    void stopPolling();
    bool pollingStopped() const { return pollingStopped_; }

    const std::vector<std::unique_ptr<PermissionItem>>& items() const { return items_; }
    PermissionItem& item(PermissionId id);
    Observable<bool> setupRequired{false};
    Observable<bool> allGranted{false};
    Observable<int> selectedIndex{0};
    Observable<QString> extensionStatus{QStringLiteral("unknown")};
    Observable<bool> fdaListed{false};
    Observable<bool> doNotRemind{false};
    const std::set<PermissionId>& reportedApproved() const { return reportedApproved_; }
    bool completedOnce() const { return completedOnce_; }

private:
    void _bootstrap();
    void _loadPrefs();
    void checkFrom(std::size_t index, std::shared_ptr<std::function<void()>> finished);
    void afterChecks(std::shared_ptr<std::function<void()>> finished);
    void afterExtensionStatus(std::shared_ptr<std::function<void()>> finished);
    void finishRefresh(std::shared_ptr<std::function<void()>> finished);
    bool _enforce();
    void _reportRevocationIncident(const PermissionItem& item);
    void sendEvent(const QString& message, const QString& level, const QMap<QString, QString>& tags,
                   const QMap<QString, QString>& extra, const QStringList& fingerprint);
    void _reportPermissionTransitions();
    void _persistReportedApproved();
    void actionFinished(PermissionId id, const std::optional<QString>& error);
    bool everyGranted() const;
    const PermissionItem* find(PermissionId id) const;
    // Runs `body` only while this controller lives.
    template <typename F>
    auto guarded(F body);

    PermissionService& service_;
    SetupPrefs prefs_;
    std::vector<std::unique_ptr<PermissionItem>> items_;
    std::set<PermissionId> reportedApproved_;
    bool completedOnce_ = false;
    bool transitionsInitialised_ = false;
    bool setupCompletedReported_ = false;
    bool firstRefreshDone_ = false;
    bool pollingStopped_ = false;
    bool refreshing_ = false;
    std::unique_ptr<PeriodicTimer> refreshTimer_;
    std::array<OneShotTimer, 5> recheck_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
