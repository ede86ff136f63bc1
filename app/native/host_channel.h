#pragma once
// The app's only way into its native host: method channels (one call, one reply) and event
// channels (a stream of events while listened to), each found by name in a registry that the
// host fills at start-up and tests replace.

#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>

// What a native method answered: a value (an invalid QVariant when it answered nothing), a
// platform error, or that no native side handles the call.
struct MethodReply {
    enum class Kind { Value, PlatformError, NotImplemented };

    Kind kind = Kind::Value;
    QVariant value;
    QString errorCode;
    QString errorMessage;

    static MethodReply of(QVariant value) { return {Kind::Value, std::move(value), {}, {}}; }
    static MethodReply platformError(QString code, QString message) {
        return {Kind::PlatformError, {}, std::move(code), std::move(message)};
    }
    static MethodReply notImplemented() { return {Kind::NotImplemented, {}, {}, {}}; }
};

using ReplyCallback = std::function<void(MethodReply)>;

// The native side of one method channel. `reply` is called exactly once, on the main loop.
class MethodHandler {
public:
    virtual ~MethodHandler() = default;
    virtual void invoke(const QString& method, const QVariant& args, ReplyCallback reply) = 0;
};

// Where a native event stream delivers, on the main loop.
struct EventSink {
    std::function<void(const QVariant& event)> success;
    std::function<void(const QString& code, const QString& message)> error;
    std::function<void()> endOfStream;
};

// The native side of one event channel: one listener at a time.
class EventStreamHandler {
public:
    virtual ~EventStreamHandler() = default;
    virtual void onListen(const QVariant& args, EventSink sink) = 0;
    virtual void onCancel() = 0;
};

// The app's side of a call the host makes into it (a method and its arguments; no answer).
using InboundHandler = std::function<void(const QString& method, const QVariant& args)>;

class HostChannels {
public:
    void setMethodHandler(const QString& channel, std::shared_ptr<MethodHandler> handler);
    void setEventHandler(const QString& channel, std::shared_ptr<EventStreamHandler> handler);
    std::shared_ptr<MethodHandler> methodHandler(const QString& channel) const;
    std::shared_ptr<EventStreamHandler> eventHandler(const QString& channel) const;
    // The app's handler of the host's calls on `channel` (replaces the one before).
    void setInboundHandler(const QString& channel, InboundHandler handler);
    // The app's handler on `channel` (empty when none), so a second part of the app can pass on
    // the calls it does not serve.
    InboundHandler inboundHandler(const QString& channel) const;
    // The host calls into the app; false when the app handles nothing on that channel.
    bool callInbound(const QString& channel, const QString& method, const QVariant& args) const;
    // Drops every native side and the app's inbound handlers (the host's end, before its
    // application object goes).
    void clear();

private:
    std::map<QString, std::shared_ptr<MethodHandler>> methods_;
    std::map<QString, std::shared_ptr<EventStreamHandler>> events_;
    std::map<QString, InboundHandler> inbound_;
};

// The process's registry: the host's, unless a test installed another (not owned).
HostChannels& hostChannels();
void setHostChannels(HostChannels* replacement);

// Installs the app's handler of the host's calls on `channel` in the process's registry.
void setInboundHandler(const QString& channel, InboundHandler handler);

// The app's end of a method channel.
class MethodChannel {
public:
    explicit MethodChannel(QString name) : name_(std::move(name)) {}
    const QString& name() const { return name_; }
    // Without a native side the reply is NotImplemented, delivered at once.
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) const;

private:
    QString name_;
};

// A live listen on an event channel; dropping it cancels the stream.
class EventSubscription {
public:
    EventSubscription(std::shared_ptr<EventStreamHandler> handler, std::shared_ptr<bool> live);
    ~EventSubscription();
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;
    void cancel();

private:
    std::shared_ptr<EventStreamHandler> handler_;
    std::shared_ptr<bool> live_;  // shared with the sink, so nothing arrives after cancel
};

// The app's end of an event channel.
class EventChannel {
public:
    explicit EventChannel(QString name) : name_(std::move(name)) {}
    const QString& name() const { return name_; }
    // Without a native side the stream ends at once with the error "MissingPluginException".
    std::unique_ptr<EventSubscription> listen(EventSink sink, const QVariant& args = {}) const;

private:
    QString name_;
};
