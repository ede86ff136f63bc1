#include "FirstPolicyPass.h"

#include <string>

#include "ScreenLockManager.h"
#include "dc/ScheduleClassificationEvaluator.h"
#include "globalConfigs.h"
#include "log.h"

bool parseAndApplyPolicies() {
    return parseAndApplyPolicies(*GlobalConfigs::getInstance(), qorv::scd::ScheduleClassificationEvaluator::getInstance(),
                                 ScreenLockManager::getInstance());
}

bool parseAndApplyPolicies(GlobalConfigs& configs, qorv::scd::ScheduleClassificationEvaluator& schedules,
                           ScreenLockManager& screenLock) {
    const json document = configs.getJsonConfig();

    std::string error;
    if (!schedules.parseAllScheduleIdsFirst(document, error)) {
        LOG_ERROR(LOGGER, "Warning: Couldn't parse all scheduleId first: {}", error);
    }

    const auto& modules = configs.getDcModules();
    for (std::size_t i = 0; i < modules.size(); ++i) {
        if (!modules[i]) {
            LOG_ERROR(LOGGER, "DC module [{}] is NULL", i);
            continue;
        }
        Dc::parseJsonForDcPolicyId(document);
        modules[i]->parseJsonForGlobalAction(document);
        modules[i]->printGlobalAction();
    }
    // Every module has read its action before the first one enforces.
    for (const auto& module : modules) {
        if (module) module->applyPolicy();
    }

    screenLock.applyPolicy();
    configs.print();
    LOG_INFO(LOGGER, "All policies parsed and applied successfully");
    return true;
}
