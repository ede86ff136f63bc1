#pragma once
// The daemon's side of the app link: listens for the tray app, keeps the newest connection as the
// one pushes go to, buffers pushes while no app is connected and replays the fresh ones when an
// app connects. The transport comes from a listener factory, so another platform swaps only that.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "UnixSocket/DaemonRequestHandlers.h"
#include "UnixSocket/DeferredScheduler.h"
#include "UnixSocket/VarnDaemonEndpoint.h"
#include "platform/clock/Clock.h"
#include "platform/xpc/UnixSocketListener.h"
#include "platform/xpc/XpcConnection.h"

class VarnDaemonService {
public:
    using ListenerFactory =
        std::function<std::unique_ptr<platform::xpc::XpcListener>(std::string_view machServiceName)>;

    struct Dependencies {
        std::shared_ptr<DaemonRequestHandlers> handlers;  // may come later through setRequestHandlers
        std::shared_ptr<DeferredScheduler> scheduler;     // default: utilityQueueScheduler()
        platform::Clock* clock = nullptr;                 // default: the system clock; must outlive the service
        ListenerFactory makeListener;                     // default: platform::xpc::makeMachServiceListener
    };

    struct PendingNotification {
        std::string cmd;
        std::string msg;
        bool popup = false;
        platform::Clock::SteadyTime ts;  // when it was buffered, on the steady clock
    };

    static constexpr std::string_view kMachServiceName = platform::xpc::kVarnSecurityXpcService;
    static constexpr std::size_t kPendingCapacity = 32;
    static constexpr std::chrono::duration<double> kReplayTtl{15.0};

    VarnDaemonService();
    explicit VarnDaemonService(Dependencies dependencies);
    // Stops the listener and ends its connections.
    ~VarnDaemonService();
    VarnDaemonService(const VarnDaemonService&) = delete;
    VarnDaemonService& operator=(const VarnDaemonService&) = delete;

    // The process-wide service; never destroyed.
    static VarnDaemonService& shared();

    // Starts listening; a second call does nothing.
    void start();

    // Delivers now to the active app, or buffers while there is none.
    void notifyOrBuffer(const std::string& command, const std::string& message, bool popup);
    // Replays the buffer to the active app, dropping what is older than the TTL.
    void flushPendingNotifications();
    // The listener's delegate: makes the connection the active one and replays the buffer.
    bool shouldAcceptNewConnection(const std::shared_ptr<platform::xpc::XpcConnection>& connection);
    // Calls the app's selector for the command; false with no app or an unknown command.
    bool pushCommand(const std::string& command, const std::string& message, bool popup);

    bool hasActiveConnection() const;
    std::vector<PendingNotification> pendingNotifications() const;

    void setRequestHandlers(std::shared_ptr<DaemonRequestHandlers> handlers);

private:
    std::shared_ptr<platform::xpc::XpcConnection> activeConnection() const;

    platform::Clock& clock_;
    const ListenerFactory makeListener_;
    const std::shared_ptr<VarnDaemonEndpoint> endpoint_;  // shared by every connection

    mutable std::mutex connectionMutex_;  // the service's monitor: guards activeConnection_
    std::shared_ptr<platform::xpc::XpcConnection> activeConnection_;

    mutable std::mutex pendingMutex_;  // the buffer's monitor; never held with connectionMutex_
    std::deque<PendingNotification> pendingNotifications_;

    std::mutex listenerMutex_;
    std::unique_ptr<platform::xpc::XpcListener> listener_;
};
