#pragma once
// Base of the eight device-control modules: each module has a name, a cached global action
// (allow until a policy says otherwise) and a lock of its own; the device-control policy id in
// force is one text shared by all modules.

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "coreUtility/ActionToApply.h"

class Dc {
public:
    explicit Dc(std::string name);
    virtual ~Dc();
    Dc(const Dc&) = delete;
    Dc& operator=(const Dc&) = delete;

    virtual void allowAll() {}
    virtual void blockAll() {}
    virtual void applyPolicy() {}
    virtual void parseJsonForGlobalAction(const nlohmann::json& document) { (void)document; }
    virtual void printGlobalAction() = 0;

    // Sets the shared policy id to the first key of DEVICE_CONTROL_POLICY, or "NA".
    static void parseJsonForDcPolicyId(const nlohmann::json& document);
    static std::string getDcPolicyId();

    const std::string& moduleName() const { return name_; }
    int getGlobalAction() const { return globalAction_.load(); }

protected:
    // Reads DEVICE_CONTROL_POLICY.<policy id>.<policyKey>.action and stores it as the global
    // action (allow when any step is missing). When the read throws the global action is allow
    // and the exception is logged as "<errorLabel> Exception: [...]" and reported.
    // True only when "action" was read; the notifying modules tell the user only then.
    bool readGlobalAction(const nlohmann::json& document, std::string_view policyKey, std::string_view errorLabel);

    // Taken by the hooks and sweeps of the modules; never two module locks at once.
    std::mutex moduleMutex_;

private:
    // Read on the Endpoint Security queue while a policy pass replaces it, hence atomic.
    std::atomic<int> globalAction_{ACTION_ALLOW};
    const std::string name_;
};
