#pragma once
// The native host's side of "com.varn.xpc" and "com.varn.xpc/notifications": the other end of
// what the daemon serves on its XPC stand-in socket. Requests go out with the daemon protocol's
// selectors and positional arguments and come back as the values the app expects; the daemon's
// pushes become the app's push maps. Runs on the main loop.
//
// The link is refused unless the listening process runs as the expected user; it counts once
// the daemon answered a ping (the daemon closes a peer it does not admit). A frame the bridge
// cannot read is dropped with one log line and the link goes on. When a link that existed ends
// (the daemon closed it), open requests
// fail and the bridge reconnects after 1, 2, 4 ... 30 s; only when no link is back within
// `goneAfter` does the listener hear "backend_unavailable", once per loss.

#include <sys/types.h>

#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/native/host_channel.h"
#include "platform/xpc/XpcFrame.h"

class XpcBridge : public MethodHandler,
                  public EventStreamHandler,
                  public std::enable_shared_from_this<XpcBridge> {
public:
    static constexpr std::size_t kMaxHeldPushes = 32;

    struct Options {
        QString socketPath;
        uid_t daemonUid = 0;  // the user the listening process must run as
        std::function<void(const QString&)> log;
        std::chrono::milliseconds requestLimit{30000};
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds longestRetry{30000};
        // How long the daemon may stay unreachable after a link ended before it counts as gone.
        std::chrono::milliseconds goneAfter{10000};
    };

    explicit XpcBridge(Options options);
    ~XpcBridge() override;
    XpcBridge(const XpcBridge&) = delete;
    XpcBridge& operator=(const XpcBridge&) = delete;

    // Fills both channels of `channels` with this bridge.
    void registerWith(HostChannels& channels);
    // The first connection attempt; later ones follow by themselves.
    void start();
    // Connected, and the daemon answered (it admitted this peer).
    bool linked() const { return socket_ != nullptr && established_; }

    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override;
    void onListen(const QVariant& args, EventSink sink) override;
    void onCancel() override;

    // How a request's reply reads: [flag], [flag, detail] or [hw_id, mac].
    enum class ReplyShape { Flag, FlagWithDetail, HardwareInfo };

private:
    struct Pending {
        ReplyShape shape;
        ReplyCallback reply;
        std::unique_ptr<QTimer> limit;
    };

    void attempt();
    void establish();
    bool connectSocket(QString& why);
    void scheduleRetry();
    void onReadable();
    void handleFrame(nlohmann::json frame);
    void handleReply(std::int64_t id, const nlohmann::json& frame);
    void handlePush(const nlohmann::json& event);
    void endLink(const QString& why);
    void announceGone();
    void failRequest(std::int64_t id, const QString& code, const QString& message);
    void deliver(const QVariantMap& push);
    void confirmListener();
    void log(const QString& line) const;

    const Options options_;
    QLocalSocket* socket_ = nullptr;  // the live link; deleted later once it ends
    std::optional<platform::xpc::FrameDecoder> decoder_;
    QTimer retryTimer_;
    QTimer goneTimer_;  // runs from the end of a link until one is back
    std::chrono::milliseconds nextRetry_;
    std::int64_t nextId_ = 1;
    std::int64_t pingId_ = 0;  // the admission check of the current connection
    bool established_ = false;
    std::map<std::int64_t, Pending> pending_;
    std::optional<EventSink> listener_;
    std::deque<QVariantMap> held_;
};
