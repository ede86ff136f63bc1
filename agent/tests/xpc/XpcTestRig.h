#pragma once
// Shared helpers of the XPC tests: a scripted handler set, and a service listening on a real
// socket under a temporary root that admits this test program, with the general log captured.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LogLines.h"
#include "TempRoot.h"
#include "UnixSocket/DaemonRequestHandlers.h"
#include "UnixSocket/DeferredScheduler.h"
#include "UnixSocket/VarnDaemonService.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/clock/FakeClock.h"
#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/UnixSocketListener.h"
#include "platform/xpc/XpcClient.h"

namespace xpc_test {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kLimit = 5s;
// How long a test watches for something that must not arrive.
inline constexpr std::chrono::milliseconds kQuiet = 150ms;

// Scripted answers; records every call in order.
class FakeHandlers final : public DaemonRequestHandlers {
public:
    bool installOk = true;
    std::string installDetail;
    bool incidentResult = true;
    HardwareInfo hardware{"HW-1", "aa:bb:cc:dd:ee:ff"};
    bool tokenResult = true;
    bool flushResult = true;
    bool fdaResult = true;
    bool throwOnFlush = false;
    std::function<void()> onResend;

    bool handleInstallCA(std::string& detail) override {
        record("installCA");
        detail = installDetail;
        return installOk;
    }
    bool handleReportIncident(const std::string& policy, const std::string& destination) override {
        record("reportIncident(" + policy + "," + destination + ")");
        return incidentResult;
    }
    HardwareInfo handleGetHardwareInfo() override {
        record("getHardwareInfo");
        return hardware;
    }
    bool handleSetAccessToken(const std::string& token, const std::string& cookie, const std::string& username) override {
        record("setAccessToken(" + token + "," + cookie + "," + username + ")");
        return tokenResult;
    }
    void resendAppStateAfterSignIn() override {
        if (onResend) onResend();
        record("resend");
    }
    bool handleSetUninstallFlag(bool flag) override {
        record(flag ? "setUninstallFlag(true)" : "setUninstallFlag(false)");
        return true;
    }
    bool handleFlushDns() override {
        record("flushDns");
        if (throwOnFlush) throw std::runtime_error("tool missing");
        return flushResult;
    }
    bool handleGetFdaStatus() override {
        record("getFdaStatus");
        return fdaResult;
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool waitForCalls(std::size_t count, std::chrono::milliseconds limit = kLimit) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> calls_;
};

inline std::string selfExecutable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Admits this test program: its path, its owner, and no group/other write bit on it.
inline platform::xpc::PeerPolicy selfPolicy() {
    const std::string exe = selfExecutable();
    struct stat facts{};
    if (::stat(exe.c_str(), &facts) == 0) ::chmod(exe.c_str(), facts.st_mode & ~(S_IWGRP | S_IWOTH) & 07777);
    platform::xpc::PeerPolicy policy;
    policy.allowedExecutables = {exe};
    policy.executableOwner = facts.st_uid;
    return policy;
}

// A started service on a real socket under a fresh root, with the fake clock and handlers.
class ServiceRig : public ::testing::Test {
protected:
    void SetUp() override { startService(selfPolicy()); }

    void TearDown() override {
        service.reset();
        scheduler.reset();
    }

    void startService(platform::xpc::PeerPolicy policy) {
        socketPath = root.at(zeph::paths::kXpcServiceSocket);
        VarnDaemonService::Dependencies dependencies;
        dependencies.handlers = handlers;
        dependencies.scheduler = scheduler;
        dependencies.clock = &clock;
        dependencies.makeListener = [this, policy](std::string_view name) {
            ++listenersMade;
            EXPECT_EQ(name, "com.varn.security.xpc");
            return std::make_unique<platform::xpc::UnixSocketListener>(socketPath, policy);
        };
        service = std::make_unique<VarnDaemonService>(std::move(dependencies));
        service->start();
    }

    // A client whose connection the service has accepted and made active (the ping proves it).
    std::unique_ptr<platform::xpc::XpcClient> connectApp() {
        auto client = platform::xpc::XpcClient::connect({socketPath, ::geteuid()});
        if (!client) return nullptr;
        const auto answer = client->call("pingWithReply:", nullptr, kLimit);
        if (!answer || !answer->reply) return nullptr;
        return client;
    }

    // Waits until the service has seen the client go away.
    bool waitForNoActiveConnection() {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (service->hasActiveConnection()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    zeph::testing::TempRoot root;
    // Message texts alone, as the daemon writes them.
    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    platform::FakeClock clock;
    std::shared_ptr<FakeHandlers> handlers = std::make_shared<FakeHandlers>();
    std::shared_ptr<ClockDeferredScheduler> scheduler = std::make_shared<ClockDeferredScheduler>(clock);
    std::string socketPath;
    int listenersMade = 0;
    std::unique_ptr<VarnDaemonService> service;
};

inline nlohmann::json event(std::string_view selector, nlohmann::json args) {
    return {{"selector", selector}, {"args", std::move(args)}};
}

}  // namespace xpc_test
