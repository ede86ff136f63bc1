#pragma once
// The router's services with the real self-protection behind them: a protection state on a
// temporary root, the real enforcer, identities (exec and exit notifications reach the real
// identity validator) and the real per-process rate limit of block notices (on a clock the test
// moves). Incidents and notices are recorded; everything else stays scripted as in
// RecordingRouterServices.

#include <filesystem>
#include <memory>
#include <string>

#include "../EndpointSecurity/RecordingRouterServices.h"
#include "TempRoot.h"
#include "dc/BlockNoticeRateLimiter.h"
#include "paths/ZephPaths.h"
#include "platform/apps/FakeLibProc.h"
#include "platform/clock/FakeClock.h"
#include "platform/codesign/FakeCodeSigning.h"
#include "selfProtection/AgentTeamId.h"
#include "selfProtection/IdentityValidator.h"
#include "selfProtection/ProtectionStateManager.h"
#include "selfProtection/SelfProtectionEnforcement.h"

namespace sp_test {

inline constexpr pid_t kSelfPid = 90;
inline constexpr pid_t kAgentSender = 91;  // a validated agent program

class RealProtection final : public router_test::RecordingRouterServices {
public:
    explicit RealProtection(const zeph::testing::TempRoot& root)
        : state_(makeState(root)),
          validator_(*state_, signing_, libProc_, runAtOnce, kSelfPid),
          enforcer_(*state_, hooks(), kSelfPid) {
        dlpActive = false;
        selfProtection = [this](const es_message_t* message, const std::string& path, ProtectedOp op) {
            return enforcer_.enforce(message, path, op);
        };
        mountProtection = [this](const es_message_t& message) { return enforcer_.enforceMount(&message); };
        state_->registerProcessIdentity(
            {kAgentSender}, {std::string(kAgentTeamId), "com.varn.updater", "/usr/local/varn/updater", true});
    }

    bool shouldNotifyForBlock(int pid) override { return ::shouldNotifyForBlock(pid, clock); }
    bool protectionEnabled() override { return state_->isProtectionEnabled(); }
    bool isAuthorizedProcess(const ProcessKey& process) override { return state_->isAuthorizedProcess(process); }
    bool lookupIdentity(const ProcessKey& process, CallerIdentity& identity) override {
        RecordingRouterServices::lookupIdentity(process, identity);
        return state_->lookupIdentity(process, identity);
    }
    void identityOnExec(pid_t pid, const es_process_t& image) override {
        RecordingRouterServices::identityOnExec(pid, image);
        validator_.onExec(pid, &image);
    }
    void identityOnExit(const ProcessKey& process) override {
        RecordingRouterServices::identityOnExit(process);
        validator_.onExit(process);
    }

    ProtectionStateManager& state() { return *state_; }
    platform::FakeClock clock;

private:
    static std::unique_ptr<ProtectionStateManager> makeState(const zeph::testing::TempRoot& root) {
        std::filesystem::create_directories(root.at("/private/tmp"));
        return std::make_unique<ProtectionStateManager>(root.at(zeph::paths::kProtectionStateFile));
    }
    EnforcementHooks hooks() {
        EnforcementHooks h;
        h.shouldNotify = [this](int pid) { return ::shouldNotifyForBlock(pid, clock); };
        h.raiseIncident = [this](const std::string& title, const std::string& text) {
            tamperIncidents.emplace_back(title, text);
        };
        h.notifyUser = [this](std::string sentence) { notices.push_back(std::move(sentence)); };
        return h;
    }

    // Static checks run at once against an empty signing table: only the kernel's code-signing
    // flags in an exec record validate an identity.
    static bool runAtOnce(std::function<void()> task) {
        task();
        return true;
    }

    std::unique_ptr<ProtectionStateManager> state_;
    platform::FakeCodeSigning signing_{"{}"};
    platform::FakeLibProc libProc_;
    VarnIdentity::IdentityValidator validator_;
    SelfProtectionEnforcer enforcer_;
};

}  // namespace sp_test
