/*
 * Links the daemon to the app in both directions: requests go from a connection to the shared
 * endpoint, and pushes go to the newest connection or wait in a bounded queue. `start` creates the
 * listener, whose delegate `shouldAcceptNewConnection` wires each connection, makes it the push
 * target and flushes the queue. `notifyOrBuffer` chooses between pushing and queueing, and
 * `flushPendingNotifications` sends entries that are still fresh through `pushCommand`. Listener,
 * active connection and queue each have their own mutex, as these calls can come from different
 * threads.
 */
#include "UnixSocket/VarnDaemonService.h"

#include <utility>

#include "UnixSocket/VarnProtocols.h"
#include "log.h"

namespace {

// The replay TTL as the log lines print it, in whole seconds.
constexpr int kTtlSecondsForLog = static_cast<int>(VarnDaemonService::kReplayTtl.count());

}  // namespace

VarnDaemonService::VarnDaemonService() : VarnDaemonService(Dependencies{}) {}

// Each dependency left empty gets its default here. No listener is made yet; that waits for
// `start`, so a service can be built and given handlers before any app can reach it.
VarnDaemonService::VarnDaemonService(Dependencies dependencies)
    : clock_(dependencies.clock ? *dependencies.clock : platform::systemClock()),
      makeListener_(dependencies.makeListener ? std::move(dependencies.makeListener)
                                              : ListenerFactory(platform::xpc::makeMachServiceListener)),
      endpoint_(std::make_shared<VarnDaemonEndpoint>(
          dependencies.scheduler ? std::move(dependencies.scheduler) : utilityQueueScheduler(),
          std::move(dependencies.handlers))) {}

VarnDaemonService::~VarnDaemonService() {
    // First, while everything the connections' handlers touch is still alive.
    std::unique_ptr<platform::xpc::XpcListener> listener;
    {
        // Only the pointer is moved out under the lock; the listener is destroyed after it is
        // released.
        std::lock_guard lock(listenerMutex_);
        listener.swap(listener_);
    }
    // Ending connections may run their invalidation handlers, which use `this`, `connectionMutex_`
    // and `activeConnection_`. Those must still exist at this point.
    listener.reset();
}

// Created on first use; the language guarantees that threads calling at the same moment get one
// instance.
VarnDaemonService& VarnDaemonService::shared() {
    // Never destroyed: the notify thread may still push while the process exits.
    static VarnDaemonService* const service = new VarnDaemonService();
    return *service;
}

// May be called with connections open, since the endpoint looks up the handlers for each request.
void VarnDaemonService::setRequestHandlers(std::shared_ptr<DaemonRequestHandlers> handlers) {
    endpoint_->setHandlers(std::move(handlers));
}

void VarnDaemonService::start() {
    // Held through the whole start, so two callers cannot both find `listener_` empty and create a
    // listener each.
    std::lock_guard lock(listenerMutex_);
    if (listener_) return;
    std::unique_ptr<platform::xpc::XpcListener> listener = makeListener_(kMachServiceName);
    if (!listener) {
        LOG_ERROR(LOGGER, "XPC: no listener for {}", kMachServiceName);
        return;
    }
    // Set before `resume`, so the listener has its delegate when the first connection comes. It
    // captures a bare `this`, which is why the destructor has to end the listener first.
    listener->setDelegate([this](const std::shared_ptr<platform::xpc::XpcConnection>& connection) {
        return shouldAcceptNewConnection(connection);
    });
    if (!listener->resume()) {
        LOG_ERROR(LOGGER, "XPC: listener for {} could not start", kMachServiceName);
        return;  // left unset, so a later start may try again
    }
    // Stored only once it runs. On the failure paths above, the local pointer destroys the
    // listener.
    listener_ = std::move(listener);
    LOG_INFO(LOGGER, "XPC listener started on {}", kMachServiceName);
}

// The order matters: the handlers are set before the connection resumes, and the connection is
// made active and resumed before the flush, because `pushCommand` sends to whatever is active.
bool VarnDaemonService::shouldAcceptNewConnection(const std::shared_ptr<platform::xpc::XpcConnection>& connection) {
    // The peer requirement was enforced by the listener before this connection got here.
    connection->setExportedHandler(
        [endpoint = endpoint_](platform::xpc::XpcRequest request, platform::xpc::XpcReply reply) {
            endpoint->handle(std::move(request), std::move(reply));
        });
    // Weak, because the connection owns this handler: a strong pointer to itself would keep it
    // from ever being freed.
    std::weak_ptr<platform::xpc::XpcConnection> weakConnection = connection;
    connection->setInvalidationHandler([this, weakConnection] {
        {
            std::lock_guard lock(connectionMutex_);
            const auto self = weakConnection.lock();
            // Clears the target only if it is still this connection. If B has replaced A and A
            // then ends, B stays active.
            if (self && activeConnection_ == self) activeConnection_.reset();
        }
        LOG_INFO(LOGGER, "XPC: client connection invalidated");
    });
    // An interruption is only logged; the connection stays the push target until it is invalidated
    // or replaced.
    connection->setInterruptionHandler([] { LOG_INFO(LOGGER, "XPC: client connection interrupted"); });
    {
        // The previous connection is left open; it just stops receiving pushes.
        std::lock_guard lock(connectionMutex_);
        activeConnection_ = connection;
    }
    connection->resume();
    LOG_INFO(LOGGER, "XPC: accepted validated client connection");
    flushPendingNotifications();
    return true;
}

// The returned copy keeps the connection object alive for the caller even if it stops being the
// active one meanwhile.
std::shared_ptr<platform::xpc::XpcConnection> VarnDaemonService::activeConnection() const {
    std::lock_guard lock(connectionMutex_);
    return activeConnection_;
}

bool VarnDaemonService::hasActiveConnection() const { return activeConnection() != nullptr; }

void VarnDaemonService::notifyOrBuffer(const std::string& command, const std::string& message, bool popup) {
    if (activeConnection()) {
        LOG_INFO(LOGGER, "[XPC-NOTIFY] notifyOrBuffer cmd=[{}]: activeConnection LIVE -> delivering now", command);
        pushCommand(command, message, popup);
        return;
    }
    // Stamped on the steady clock, so a change of the system time neither ages nor refreshes an
    // entry.
    PendingNotification entry{command, message, popup, clock_.steadyNow()};
    std::size_t pending = 0;
    {
        std::lock_guard lock(pendingMutex_);
        // When the queue is over capacity the oldest go first: a 33rd entry pushes out the first
        // and leaves the newest 32.
        pendingNotifications_.push_back(std::move(entry));
        while (pendingNotifications_.size() > kPendingCapacity) pendingNotifications_.pop_front();
        pending = pendingNotifications_.size();
    }
    LOG_INFO(LOGGER,
             "[XPC-NOTIFY] notifyOrBuffer cmd=[{}]: NO active app connection -> BUFFERED (pending={}, TTL={}s). App "
             "must connect within TTL or it is dropped.",
             command, pending, kTtlSecondsForLog);
    // An app that connected since the check above may have found the buffer still empty: its
    // flush came before this entry, which would then wait for the app's next connection.
    if (activeConnection()) flushPendingNotifications();
}

void VarnDaemonService::flushPendingNotifications() {
    std::deque<PendingNotification> buffered;
    {
        // Taking the whole queue in one swap means two flushes at once cannot replay the same
        // entry. It also lets `pushCommand` run without `pendingMutex_`.
        std::lock_guard lock(pendingMutex_);
        buffered.swap(pendingNotifications_);
    }
    if (buffered.empty()) return;

    const platform::Clock::SteadyTime now = clock_.steadyNow();
    std::size_t replayed = 0;
    std::size_t dropped = 0;
    for (const PendingNotification& entry : buffered) {
        const std::chrono::duration<double> age = now - entry.ts;
        // An entry aged exactly 15 seconds is still sent. One of 15.2 seconds is dropped, and the
        // log shows its age as 15.
        if (age > kReplayTtl) {
            ++dropped;
            LOG_INFO(LOGGER, "[XPC-NOTIFY] flushPending: DROPPING stale cmd=[{}] (age {}s > TTL {}s)", entry.cmd,
                     static_cast<long long>(age.count()), kTtlSecondsForLog);
            continue;
        }
        LOG_INFO(LOGGER, "[XPC-NOTIFY] flushPending: REPLAYING buffered cmd=[{}] to freshly-connected app", entry.cmd);
        // The entry has already left the queue, so this is its one replay; `replayed` counts
        // attempts.
        pushCommand(entry.cmd, entry.msg, entry.popup);
        ++replayed;
    }
    LOG_INFO(LOGGER, "[XPC-NOTIFY] flushPending done: replayed={}, dropped_stale={}", replayed, dropped);
}

// True means the event was handed to the connection, not that the app acted on it. A later
// transport error reaches only `onError`, which logs it.
bool VarnDaemonService::pushCommand(const std::string& command, const std::string& message, bool popup) {
    const std::shared_ptr<platform::xpc::XpcConnection> connection = activeConnection();
    if (!connection) {
        LOG_ERROR(LOGGER, "[XPC-NOTIFY] pushCommand cmd=[{}]: no live client connection -> NOT delivered", command);
        return false;
    }
    // Copies the command, as the callback may run after this call has returned.
    auto onError = [command](const std::string& description) {
        LOG_ERROR(LOGGER, "[XPC-NOTIFY] pushCommand cmd=[{}]: remoteObjectProxy ERROR: {}", command, description);
    };
    LOG_INFO(LOGGER, "[XPC-NOTIFY] pushCommand: invoking app callback for cmd=[{}] over active XPC connection", command);
    for (const VarnAppCommand::Call& call : VarnAppCommand::kCalls) {
        if (command != call.command) continue;
        nlohmann::json args = nlohmann::json::array({message});
        // Pushing "hi" as `notify_to_user` with the pop-up set sends args `["hi", true]`;
        // `stop_the_app` with the same input sends just `["hi"]`, as its selector takes one
        // argument.
        if (call.withPopup) args.push_back(popup);
        // Moving `onError` inside the loop is sound only because the function returns right after.
        connection->sendEvent({{"selector", call.selector}, {"args", std::move(args)}}, std::move(onError));
        return true;
    }
    LOG_ERROR(LOGGER, "[XPC-NOTIFY] pushCommand: UNKNOWN cmd=[{}] -> not dispatched", command);
    return false;
}

std::vector<VarnDaemonService::PendingNotification> VarnDaemonService::pendingNotifications() const {
    std::lock_guard lock(pendingMutex_);
    return {pendingNotifications_.begin(), pendingNotifications_.end()};
}
