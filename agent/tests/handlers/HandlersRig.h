#pragma once
// The real app request handlers on real parts, under a fresh root: a configuration store loaded
// from files, a notifier on a real SQLite file that uploads to the backend stand-in, the
// recording command executor in place of the shell and, for the app's view, the real XPC service
// on a real socket with the test client.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../notifier/StandInServer.h"
#include "BackendStandIn.h"
#include "CommandHandler.h"
#include "LogLines.h"
#include "TempRoot.h"
#include "TrustedClock.h"
#include "UnixSocket/UnixSocketReceiver.h"
#include "UnixSocket/VarnDaemonService.h"
#include "UnixSocket/VarnXPC.h"
#include "XpcTestRig.h"
#include "globalConfigs.h"
#include "notifier.h"
#include "paths/ZephPaths.h"
#include "platform/clock/FakeClock.h"
#include "platform/command/RecordingCommandExecutor.h"

namespace handlers_test {

using namespace std::chrono_literals;
using xpc_test::kLimit;
using xpc_test::kQuiet;

// Polls until `holds` is true, at most `limit`.
template <class Predicate>
bool waitUntil(Predicate holds, std::chrono::milliseconds limit = kLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline constexpr std::string_view kStartToken = "tok-0";

class FakeBootClock final : public varn::BootClock {
public:
    std::chrono::nanoseconds sinceBoot() const override { return std::chrono::seconds(1000); }
};

// Hands the notifier's app messages to the service under test; drops them once it is gone.
class ServiceTransport final : public notifier_app::AppMessageTransport {
public:
    void attach(VarnDaemonService* service) {
        std::lock_guard lock(mutex_);
        service_ = service;
    }
    void notifyOrBuffer(const std::string& command, const std::string& message, bool sidePopup) override {
        std::lock_guard lock(mutex_);
        if (service_) VarnXPC::notifyOrBuffer(*service_, command, message, sidePopup);
    }

private:
    std::mutex mutex_;
    VarnDaemonService* service_ = nullptr;
};

// The store, the notifier and the backend: what every handler reports to.
class ReportingParts {
public:
    ReportingParts() {
        std::filesystem::create_directories(root.at("/private/tmp"));
        std::filesystem::create_directories(root.at(zeph::paths::kTmpDir));
        std::filesystem::create_directories(root.at(zeph::paths::kServerFilesDir));
        backend.on("POST", "/zephapp/report-data", zeph::testing::Reply::json(200, "{}"));
        root.writeFile(zeph::paths::kServerConfigJson,
                       notifier_test::serverConfig(backend.baseUrl(), backend.port()).dump());
        configs = std::make_unique<GlobalConfigs>(commands);
        configs->initGlobalConfigs();
        // The session the backend uploads need; the sign-in hand-over replaces it.
        configs->updateAccessToken(std::string(kStartToken));
        configs->updateCookies("sid=0");
        trustedClock = std::make_unique<varn::TrustedClock>(wall, boot, root.at(zeph::paths::kTrustedTimeFile));

        NotifierSetup setup;
        setup.storePath = root.at(zeph::paths::kIncidentStore);
        setup.answerSocketPath = root.at(zeph::paths::kAppAnswerSocket);
        setup.configs = configs.get();
        setup.clock = trustedClock.get();
        setup.httpClients = notifier_test::standInClients(backend);
        setup.uploadLimits = {2s, 2s, 2s};
        setup.appTransport = transport;
        setup.answerPeerCheck = [](int) { return true; };
        reports = std::make_unique<notifier>(std::move(setup));
    }

    // The n-th incident upload's body.
    nlohmann::json incidentUpload(std::size_t n = 1) const {
        const auto request = backend.waitForRequest("POST", "/zephapp/report-data", n, kLimit);
        if (!request) return nullptr;
        return nlohmann::json::parse(request->body, nullptr, false);
    }

    zeph::testing::TempRoot root;
    zeph::testing::BackendStandIn backend;
    coreUtility::CommandHandler commands;
    std::unique_ptr<GlobalConfigs> configs;
    platform::FakeClock wall;
    FakeBootClock boot;
    std::unique_ptr<varn::TrustedClock> trustedClock;
    std::shared_ptr<ServiceTransport> transport = std::make_shared<ServiceTransport>();
    std::unique_ptr<notifier> reports;
};

// The receiver on the reporting parts, with scripted hardware facts and a recorded teardown.
class ReceiverRig : public ::testing::Test {
protected:
    ReceiverRig() : commandGuard(commandLog) {}

    void SetUp() override { receiver = std::make_shared<UnixSocketReceiver>(dependencies()); }

    UnixSocketReceiver::Dependencies dependencies() {
        UnixSocketReceiver::Dependencies d;
        d.configs = parts.configs.get();
        d.reports = parts.reports.get();
        d.hardwareInfo = [this] { return hardware; };
        d.uninstallTeardown = [this](const std::string& reason) {
            std::lock_guard lock(mutex);
            teardowns.push_back({reason, clock.steadyNow()});
        };
        d.trustedOwner = ::geteuid();
        d.legacyPeerPolicy = xpc_test::selfPolicy;
        d.clock = &clock;
        return d;
    }

    struct Teardown {
        std::string reason;
        platform::Clock::SteadyTime at;
    };
    std::vector<Teardown> recordedTeardowns() {
        std::lock_guard lock(mutex);
        return teardowns;
    }

    // The root certificate where the installer puts it, root-owned and writable by root only.
    std::string placeCertificate() {
        const std::string path = parts.root.writeFile(zeph::paths::kRootCaCertificate, "-----BEGIN CERTIFICATE-----\n");
        ::chmod(path.c_str(), 0644);
        return path;
    }

    // First: the notifier's threads log from the start.
    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    ReportingParts parts;
    platform::RecordingCommandExecutor commandLog;
    platform::ScopedCommandExecutor commandGuard;
    platform::FakeClock clock;
    DaemonRequestHandlers::HardwareInfo hardware{"HW-1", "aa:bb:cc:dd:ee:ff"};
    std::mutex mutex;
    std::vector<Teardown> teardowns;
    std::shared_ptr<UnixSocketReceiver> receiver;
};

// The app's view: the receiver behind the real XPC service, reached through the test client.
class AppRig : public ReceiverRig {
protected:
    void SetUp() override {
        ReceiverRig::SetUp();
        socketPath = parts.root.at(zeph::paths::kXpcServiceSocket);
        VarnDaemonService::Dependencies d;
        d.handlers = receiver;
        d.scheduler = scheduler;
        d.clock = &clock;
        const platform::xpc::PeerPolicy policy = xpc_test::selfPolicy();
        d.makeListener = [this, policy](std::string_view) {
            return std::make_unique<platform::xpc::UnixSocketListener>(socketPath, policy);
        };
        service = std::make_unique<VarnDaemonService>(std::move(d));
        service->start();
        parts.transport->attach(service.get());
        app = platform::xpc::XpcClient::connect({socketPath, ::geteuid()});
        ASSERT_NE(app, nullptr);
        ASSERT_TRUE(app->call("pingWithReply:", nullptr, kLimit).has_value());
    }

    void TearDown() override {
        app.reset();
        parts.transport->attach(nullptr);
        service.reset();
        scheduler.reset();
    }

    // The reply of one call; null when an error or nothing came.
    nlohmann::json call(std::string_view method, nlohmann::json args) {
        const auto answer = app->call(method, std::move(args), kLimit);
        if (!answer) {
            ADD_FAILURE() << "no answer to " << method;
            return nullptr;
        }
        if (!answer->reply) ADD_FAILURE() << method << " failed: " << answer->error;
        return answer->reply.value_or(nullptr);
    }

    std::string socketPath;
    std::shared_ptr<ClockDeferredScheduler> scheduler = std::make_shared<ClockDeferredScheduler>(clock);
    std::unique_ptr<VarnDaemonService> service;
    std::unique_ptr<platform::xpc::XpcClient> app;
};

}  // namespace handlers_test
