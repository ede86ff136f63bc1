#pragma once
// Application control: the rule set of the policy as an action map, the launch decision on the
// Endpoint Security queue, and the sweep that ends running applications the rules now block.

#include <nlohmann/json.hpp>

#include <functional>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "ac/ActionMap.h"
#include "dlp/FileDescription.h"

namespace platform {
class Clock;
}
namespace qorv::scd {
class ScheduleClassificationEvaluator;
}
class MetadataExtractor;

// What application control reads of the rest of the daemon; the defaults are the process-wide
// configuration and hardware identity.
struct AcEnvironment {
    std::function<nlohmann::json()> policyDocument;
    std::function<std::string()> userName;
    std::function<std::string()> appVersion;
    std::function<std::string()> os;
    std::function<std::string()> hardwareId;

    static AcEnvironment process();
};

class Ac {
public:
    static Ac& getInstance();

    Ac(MetadataExtractor& metadata, qorv::scd::ScheduleClassificationEvaluator& schedules, AcEnvironment environment,
       const platform::Clock& clock);
    Ac(const Ac&) = delete;
    Ac& operator=(const Ac&) = delete;

    // Rebuilds the action map; sweeps the running applications when the rule set changed.
    void applyPolicy();

    // The verdict for one application; `action` comes in as the default and goes out as the
    // result; `categorised` says whether the application's own entry decided. `ruleText` is kept.
    ACTION_TO_APPLY getActionForApp(qorv::_FILEINFO app, ACTION_TO_APPLY& action, bool& categorised,
                                    std::string& ruleText);

    void controlApplicationExecution();
    bool blockApplication(const qorv::_FILEINFO& app, std::string& error);
    // Tells the user and records an incident, at most once per name every two minutes.
    void Report(const qorv::_FILEINFO& app, const std::string& title, const std::string& detail);

    static bool containsIgnoreCase(const std::unordered_set<std::string>& set, const std::string& text);

private:
    MetadataExtractor& metadata_;
    qorv::scd::ScheduleClassificationEvaluator& schedules_;
    AcEnvironment environment_;
    const platform::Clock& clock_;

    qorv::signatureUpdate::ActionMap actionMap;
    std::shared_mutex actionMapMutex;  // guards actionMap and appliedSignature
    std::string appliedSignature;

    void sweepOne(const std::string& executablePath, const std::string& bundleId, const std::string& teamId);
};

// The daemon's application-control pass: `Ac::getInstance().applyPolicy()`.
void applyApplicationControlPolicy();
