#include "app/host/xpc_bridge.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "UnixSocket/VarnProtocols.h"

namespace {

const QString kSubscribed = QStringLiteral("__xpc_subscribed__");
const QString kBackendUnavailable = QStringLiteral("backend_unavailable");
const QString kLinkDown = QStringLiteral("UNAVAILABLE");

using Shape = XpcBridge::ReplyShape;

// The app's methods on "com.varn.xpc": the daemon's selector, the argument names in the
// selector's order, and the reply's shape.
struct Route {
    const char* method;
    std::string_view selector;
    std::initializer_list<const char*> textArgs;
    bool flagArg;
    Shape shape;
};

const Route kRoutes[] = {
    {"setUninstallFlag", VarnDaemonProtocol::kSetUninstallFlag, {}, true, Shape::Flag},
    {"setAccessToken", VarnDaemonProtocol::kSetAccessToken, {"token", "cookie", "username"}, false, Shape::Flag},
    {"getHardwareInfo", VarnDaemonProtocol::kGetHardwareInfo, {}, false, Shape::HardwareInfo},
    {"flushDns", VarnDaemonProtocol::kFlushDNS, {}, false, Shape::Flag},
    {"reportIncident", VarnDaemonProtocol::kReportIncident, {"policy", "destination"}, false, Shape::Flag},
    {"installCA", VarnDaemonProtocol::kInstallCA, {}, false, Shape::FlagWithDetail},
};

const Route* routeOf(const QString& method) {
    const auto found = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                    [&](const Route& route) { return method == QLatin1String(route.method); });
    return found == std::end(kRoutes) ? nullptr : &*found;
}

nlohmann::json positionalArgs(const Route& route, const QVariant& args) {
    const QVariantMap named = args.toMap();
    nlohmann::json positional = nlohmann::json::array();
    if (route.flagArg) positional.push_back(named.value(QStringLiteral("flag")).toBool());
    for (const char* name : route.textArgs) {
        positional.push_back(named.value(QLatin1String(name)).toString().toStdString());
    }
    return positional;
}

QString text(const nlohmann::json& value) { return QString::fromStdString(value.get<std::string>()); }

// The reply's value as the app reads it; nothing when the daemon's reply has another shape.
std::optional<QVariant> replyValue(Shape shape, const nlohmann::json& reply) {
    if (reply.is_null()) return QVariant();
    if (!reply.is_array()) return std::nullopt;
    switch (shape) {
        case Shape::Flag:
            if (reply.size() == 1 && reply[0].is_boolean()) return QVariant(reply[0].get<bool>());
            return std::nullopt;
        case Shape::FlagWithDetail:
            if (reply.size() == 2 && reply[0].is_boolean() && reply[1].is_string()) return QVariant(reply[0].get<bool>());
            return std::nullopt;
        case Shape::HardwareInfo:
            if (reply.size() == 2 && reply[0].is_string() && reply[1].is_string()) {
                return QVariant(QVariantMap{{QStringLiteral("hw_id"), text(reply[0])}, {QStringLiteral("mac"), text(reply[1])}});
            }
            return std::nullopt;
    }
    return std::nullopt;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

XpcBridge::XpcBridge(Options options) : options_(std::move(options)), nextRetry_(options_.firstRetry) {
    retryTimer_.setSingleShot(true);
    QObject::connect(&retryTimer_, &QTimer::timeout, [this] { attempt(); });
    goneTimer_.setSingleShot(true);
    QObject::connect(&goneTimer_, &QTimer::timeout, [this] { announceGone(); });
}

XpcBridge::~XpcBridge() {
    retryTimer_.stop();
    goneTimer_.stop();
    if (socket_ != nullptr) {
        QObject::disconnect(socket_, nullptr, nullptr, nullptr);
        socket_->abort();
        delete socket_;
    }
}

void XpcBridge::registerWith(HostChannels& channels) {
    channels.setMethodHandler(QStringLiteral("com.varn.xpc"), shared_from_this());
    channels.setEventHandler(QStringLiteral("com.varn.xpc/notifications"), shared_from_this());
}

void XpcBridge::start() {
    if (socket_ == nullptr && !retryTimer_.isActive()) attempt();
}

void XpcBridge::log(const QString& line) const {
    if (options_.log) options_.log(line);
}

void XpcBridge::attempt() {
    QString why;
    if (!connectSocket(why)) {
        log(QStringLiteral("daemon link: not linked (%1); next attempt in %2 ms").arg(why).arg(nextRetry_.count()));
        scheduleRetry();
        return;
    }
    // The daemon closes a peer it does not admit at once: the link counts only once it answered.
    pingId_ = nextId_++;
    const std::string ping =
        platform::xpc::encodeFrame({{"id", pingId_}, {"method", std::string(VarnDaemonProtocol::kPing)}, {"args", nlohmann::json::array()}});
    socket_->write(ping.data(), static_cast<qint64>(ping.size()));
    QTimer::singleShot(options_.requestLimit, socket_, [this] {
        if (!established_) endLink(QStringLiteral("the daemon did not answer"));
    });
}

void XpcBridge::establish() {
    established_ = true;
    nextRetry_ = options_.firstRetry;
    if (goneTimer_.isActive()) {
        goneTimer_.stop();
        log(QStringLiteral("daemon link: linked again within the wait; the daemon was not gone"));
    }
    log(QStringLiteral("daemon link: linked"));
    if (listener_) confirmListener();
}

void XpcBridge::scheduleRetry() {
    retryTimer_.start(nextRetry_);
    nextRetry_ = std::min(nextRetry_ * 2, options_.longestRetry);
}

bool XpcBridge::connectSocket(QString& why) {
    const QByteArray path = options_.socketPath.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) {
        why = QStringLiteral("socket path unusable");
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = errnoText(errno);
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        why = errnoText(errno);
        ::close(fd);
        return false;
    }
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        why = errnoText(errno);
        ::close(fd);
        return false;
    }
    if (peer.uid != options_.daemonUid) {
        why = QStringLiteral("listener runs as uid %1, not %2").arg(peer.uid).arg(options_.daemonUid);
        ::close(fd);
        return false;
    }

    auto* socket = new QLocalSocket();
    if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        why = QStringLiteral("socket not adopted");
        delete socket;
        ::close(fd);
        return false;
    }
    socket_ = socket;
    decoder_.emplace(platform::xpc::kMaxFrameBytes, platform::xpc::AfterBadFrame::skipFrame);
    QObject::connect(socket, &QLocalSocket::readyRead, [this] { onReadable(); });
    QObject::connect(socket, &QLocalSocket::disconnected, [this] { endLink(QStringLiteral("daemon closed the link")); });
    QObject::connect(socket, &QLocalSocket::errorOccurred,
                     [this, socket](QLocalSocket::LocalSocketError) { endLink(socket->errorString()); });
    // Bytes that came with the connection are read like any later ones.
    if (socket->bytesAvailable() > 0) QTimer::singleShot(0, socket, [this] { onReadable(); });
    return true;
}

void XpcBridge::onReadable() {
    QLocalSocket* const socket = socket_;
    if (socket == nullptr) return;
    decoder_->append(std::string_view(socket->readAll().toStdString()));
    while (socket_ == socket) {
        std::optional<platform::xpc::FrameRead> frame = decoder_->next();
        if (!frame) return;
        switch (frame->status) {
            case platform::xpc::FrameStatus::Ok:
                handleFrame(std::move(frame->message));
                break;
            case platform::xpc::FrameStatus::TooLarge:
                log(QStringLiteral("daemon link: a frame over the size limit dropped"));
                break;
            default:
                // Its length was read, so the next frame is found: one bad frame never ends the link.
                log(QStringLiteral("daemon link: an unreadable frame dropped: ") + QString::fromStdString(frame->problem));
                break;
        }
    }
}

void XpcBridge::handleFrame(nlohmann::json frame) {
    if (const auto id = frame.find("id"); id != frame.end() && id->is_number_integer()) {
        handleReply(id->get<std::int64_t>(), frame);
        return;
    }
    if (const auto event = frame.find("event"); event != frame.end() && event->is_object()) {
        handlePush(*event);
        return;
    }
    log(QStringLiteral("daemon link: frame of unknown shape dropped"));
}

void XpcBridge::handleReply(std::int64_t id, const nlohmann::json& frame) {
    if (id == pingId_ && !established_) {
        if (frame.contains("error")) {
            endLink(QStringLiteral("the daemon refused the link"));
        } else {
            establish();
        }
        return;
    }
    const auto found = pending_.find(id);
    if (found == pending_.end()) return;  // its caller gave up already
    Pending request = std::move(found->second);
    pending_.erase(found);
    if (const auto error = frame.find("error"); error != frame.end()) {
        const QString message = error->is_string() ? text(*error) : QStringLiteral("daemon error");
        request.reply(MethodReply::platformError(QStringLiteral("XPC_ERROR"), message));
        return;
    }
    const auto reply = frame.find("reply");
    const std::optional<QVariant> value =
        replyValue(request.shape, reply == frame.end() ? nlohmann::json() : *reply);
    if (!value) {
        request.reply(MethodReply::platformError(QStringLiteral("BAD_REPLY"), QStringLiteral("unexpected reply from the daemon")));
        return;
    }
    request.reply(MethodReply::of(*value));
}

void XpcBridge::handlePush(const nlohmann::json& event) {
    const auto selector = event.find("selector");
    const auto args = event.find("args");
    const VarnAppCommand::Call* call = nullptr;
    if (selector != event.end() && selector->is_string()) {
        const std::string name = selector->get<std::string>();
        for (const VarnAppCommand::Call& candidate : VarnAppCommand::kCalls) {
            if (candidate.selector == name) call = &candidate;
        }
    }
    if (call == nullptr) {
        log(QStringLiteral("daemon link: push with an unknown selector dropped"));
        return;
    }
    const std::size_t arity = call->withPopup ? 2 : 1;
    if (args == event.end() || !args->is_array() || args->size() != arity || !(*args)[0].is_string() ||
        (call->withPopup && !(*args)[1].is_boolean())) {
        log(QStringLiteral("daemon link: push %1 with wrong arguments dropped").arg(QLatin1String(call->selector)));
        return;
    }
    const bool popup = call->withPopup ? (*args)[1].get<bool>() : call->command == VarnAppCommand::kStopTheApp;
    deliver(QVariantMap{
        {QStringLiteral("command"), QString::fromUtf8(call->command.data(), static_cast<qsizetype>(call->command.size()))},
        {QStringLiteral("message"), text((*args)[0])},
        {QStringLiteral("os"), QStringLiteral("macos")},
        {QStringLiteral("side_popup_show"), popup},
    });
}

void XpcBridge::endLink(const QString& why) {
    QLocalSocket* const socket = socket_;
    if (socket == nullptr) return;
    socket_ = nullptr;
    decoder_.reset();
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
    const bool wasEstablished = established_;
    established_ = false;
    if (!wasEstablished) {
        // Never admitted: nothing was linked, so nothing ends for the app.
        log(QStringLiteral("daemon link: not admitted (%1); next attempt in %2 ms").arg(why).arg(nextRetry_.count()));
        scheduleRetry();
        return;
    }
    log(QStringLiteral("daemon link: ended (%1); next attempt in %2 ms").arg(why).arg(nextRetry_.count()));

    std::map<std::int64_t, Pending> open;
    open.swap(pending_);
    for (auto& [id, request] : open) {
        request.reply(MethodReply::platformError(kLinkDown, QStringLiteral("daemon link ended")));
    }
    // One bad frame or a restart is no crash: the app hears of it only when no link comes back
    // within the wait.
    if (!goneTimer_.isActive()) goneTimer_.start(options_.goneAfter);
    scheduleRetry();
}

void XpcBridge::announceGone() {
    if (linked()) return;
    log(QStringLiteral("daemon link: no link for %1 ms; the daemon is gone").arg(options_.goneAfter.count()));
    deliver(QVariantMap{{QStringLiteral("command"), kBackendUnavailable}});
}

void XpcBridge::failRequest(std::int64_t id, const QString& code, const QString& message) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return;
    Pending request = std::move(found->second);
    pending_.erase(found);
    // Called from the limit's own timeout: the timer goes once the loop is back.
    request.limit.release()->deleteLater();
    request.reply(MethodReply::platformError(code, message));
}

void XpcBridge::invoke(const QString& method, const QVariant& args, ReplyCallback reply) {
    const Route* route = routeOf(method);
    if (route == nullptr) {
        reply(MethodReply::notImplemented());
        return;
    }
    if (!linked()) {
        reply(MethodReply::platformError(kLinkDown, QStringLiteral("daemon link is down")));
        return;
    }
    const std::int64_t id = nextId_++;
    const std::string frame = platform::xpc::encodeFrame(
        {{"id", id}, {"method", std::string(route->selector)}, {"args", positionalArgs(*route, args)}});

    auto limit = std::make_unique<QTimer>();
    limit->setSingleShot(true);
    QObject::connect(limit.get(), &QTimer::timeout,
                     [this, id] { failRequest(id, QStringLiteral("TIMEOUT"), QStringLiteral("the daemon did not answer in time")); });
    limit->start(options_.requestLimit);
    pending_.emplace(id, Pending{route->shape, std::move(reply), std::move(limit)});
    socket_->write(frame.data(), static_cast<qint64>(frame.size()));
}

void XpcBridge::onListen(const QVariant& args, EventSink sink) {
    (void)args;
    listener_ = std::move(sink);
    if (linked()) confirmListener();
    std::deque<QVariantMap> held;
    held.swap(held_);
    for (const QVariantMap& push : held) deliver(push);
}

void XpcBridge::onCancel() { listener_.reset(); }

void XpcBridge::confirmListener() { deliver(QVariantMap{{QStringLiteral("command"), kSubscribed}}); }

void XpcBridge::deliver(const QVariantMap& push) {
    if (listener_ && listener_->success) {
        // A copy: the listener may cancel (and so drop the sink) while it handles the push.
        const auto success = listener_->success;
        success(push);
        return;
    }
    if (held_.size() == kMaxHeldPushes) {
        log(QStringLiteral("daemon link: no listener; oldest held push dropped"));
        held_.pop_front();
    }
    held_.push_back(push);
}
