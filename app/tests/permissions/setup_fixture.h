#pragma once
// A permissions controller on a fake service and the manual clock, with fresh preferences, for
// the setup screen and the permission gate; animations on manual time.

#include <memory>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/permissions/permissions_controller.h"
#include "app/permissions/setup_completed_flag.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/permissions/fake_permission_service.h"

class SetupFixture : public LoggerFixture {
protected:
    SetupFixture() {
        writeSettings();
        readyLogger();
        setSetupCompletedFlag(false);
        ItsmAnimationClock::setManual(true);
    }
    ~SetupFixture() override {
        ItsmAnimationClock::setManual(false);
        setSetupCompletedFlag(false);
    }

    QString prefsDir() const { return root.path() + QStringLiteral("/prefs"); }
    std::unique_ptr<PermissionsController> makeController() {
        return std::make_unique<PermissionsController>(service, SetupPrefs(prefsDir()));
    }
    // Runs `times` periodic refreshes.
    void refresh(int times = 1) {
        for (int i = 0; i < times; ++i) clock.advance(PermissionsController::kRefreshInterval);
    }
    void animate(std::chrono::milliseconds span) {
        for (auto step = std::chrono::milliseconds(0); step < span; step += std::chrono::milliseconds(20)) {
            ItsmAnimationClock::advance(std::chrono::milliseconds(20));
        }
    }

    FakePermissionService service;
};
