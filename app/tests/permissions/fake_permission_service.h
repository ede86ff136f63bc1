#pragma once
// A permission service whose answers the test sets; checks can be held to finish a refresh later.

#include <QStringList>

#include <functional>
#include <map>
#include <vector>

#include "app/permissions/permission_service.h"

class FakePermissionService final : public PermissionService {
public:
    void check(PermissionId id, BoolDone done) override {
        ++checksAsked;
        if (holdChecks) {
            held.push_back([this, id, done] { done(granted[id]); });
            return;
        }
        done(granted[id]);
    }
    void systemExtensionStatus(TextDone done) override { done(status); }
    void isListedForFullDiskAccess(BoolDone done) override { done(listed); }
    void request(PermissionId id, ActionDone done) override {
        calls << QStringLiteral("request ") + permissionName(id);
        done(actionError);
    }
    void activateSystemExtension() override { calls << QStringLiteral("activateSystemExtension"); }
    void openSystemExtensionSettings() override { calls << QStringLiteral("openSystemExtensionSettings"); }
    void requestCertificate(CertificateDone done) override {
        calls << QStringLiteral("requestCertificate");
        done(granted[PermissionId::certificate], QString());
    }
    void showMainWindow() override {
        calls << QStringLiteral("showMainWindow");
        if (onShowMainWindow) onShowMainWindow();
    }

    void grantAll(bool on = true) {
        for (const PermissionId id : kAllPermissionIds) granted[id] = on;
    }
    // Answers the held checks in order (each answer may ask the next check, which is held again).
    void releaseHeld() {
        holdChecks = false;
        while (!held.empty()) {
            auto next = std::move(held.front());
            held.erase(held.begin());
            next();
        }
    }

    std::map<PermissionId, bool> granted;
    QString status = QStringLiteral("unknown");
    bool listed = false;
    std::optional<QString> actionError;
    bool holdChecks = false;
    std::vector<std::function<void()>> held;
    int checksAsked = 0;
    QStringList calls;
    std::function<void()> onShowMainWindow;  // what the host does with the window
};
