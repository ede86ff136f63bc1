/*
 * Keeps three maps from channel name to handler and routes calls through them in both directions:
 * the app's MethodChannel and EventChannel look up the host's handlers, and callInbound looks up
 * the app's. Lookups happen at each call in whichever registry is current, so a channel object may
 * exist before its handler is registered. Setting a handler replaces the earlier one under that
 * name. A listen shares one flag between its sink and its EventSubscription, which is how
 * cancelling silences the stream.
 */
#include "app/native/host_channel.h"

#include <utility>

namespace {
HostChannels* replacement = nullptr;
}  // namespace

void HostChannels::setMethodHandler(const QString& channel, std::shared_ptr<MethodHandler> handler) {
    methods_[channel] = std::move(handler);
}

void HostChannels::setEventHandler(const QString& channel, std::shared_ptr<EventStreamHandler> handler) {
    events_[channel] = std::move(handler);
}

std::shared_ptr<MethodHandler> HostChannels::methodHandler(const QString& channel) const {
    const auto found = methods_.find(channel);
    return found == methods_.end() ? nullptr : found->second;
}

std::shared_ptr<EventStreamHandler> HostChannels::eventHandler(const QString& channel) const {
    const auto found = events_.find(channel);
    return found == events_.end() ? nullptr : found->second;
}

void HostChannels::setInboundHandler(const QString& channel, InboundHandler handler) { inbound_[channel] = std::move(handler); }

InboundHandler HostChannels::inboundHandler(const QString& channel) const {
    const auto found = inbound_.find(channel);
    return found == inbound_.end() ? InboundHandler() : found->second;
}

bool HostChannels::callInbound(const QString& channel, const QString& method, const QVariant& args) const {
    const auto found = inbound_.find(channel);
    // An entry holding an empty function counts as unhandled, because calling it would throw
    // std::bad_function_call.
    if (found == inbound_.end() || !found->second) return false;
    const InboundHandler handler = found->second;  // the handler may replace itself
    handler(method, args);
    return true;
}

// Subscriptions hold their own reference to their handler, so one still live after this can cancel
// its stream.
void HostChannels::clear() {
    methods_.clear();
    events_.clear();
    inbound_.clear();
}

HostChannels& hostChannels() {
    static HostChannels host;
    return replacement != nullptr ? *replacement : host;
}

void setHostChannels(HostChannels* channels) { replacement = channels; }

void setInboundHandler(const QString& channel, InboundHandler handler) {
    // The handler lands in the registry current at this moment; installing another registry later
    // does not carry it over.
    hostChannels().setInboundHandler(channel, std::move(handler));
}

void MethodChannel::invoke(const QString& method, const QVariant& args, ReplyCallback reply) const {
    // This local reference keeps the handler alive through the call, even if the registry is
    // cleared meanwhile.
    const std::shared_ptr<MethodHandler> handler = hostChannels().methodHandler(name_);
    if (!handler) {
        reply(MethodReply::notImplemented());
        return;
    }
    handler->invoke(method, args, std::move(reply));
}

EventSubscription::EventSubscription(std::shared_ptr<EventStreamHandler> handler, std::shared_ptr<bool> live)
    : handler_(std::move(handler)), live_(std::move(live)) {}

EventSubscription::~EventSubscription() { cancel(); }

void EventSubscription::cancel() {
    // The flag falls before onCancel runs, so events sent from within onCancel are dropped. A
    // second cancel, such as the destructor's after an explicit one, stops here.
    if (!*live_) return;
    *live_ = false;
    if (handler_) handler_->onCancel();
}

std::unique_ptr<EventSubscription> EventChannel::listen(EventSink sink, const QVariant& args) const {
    const std::shared_ptr<EventStreamHandler> handler = hostChannels().eventHandler(name_);
    auto live = std::make_shared<bool>(true);
    if (!handler) {
        // The error and then the end arrive before listen returns, so the listener must not rely
        // on already holding its subscription. The flag then goes false, which makes the later
        // cancel do nothing.
        if (sink.error) sink.error(QStringLiteral("MissingPluginException"), QStringLiteral("no native side for ") + name_);
        if (sink.endOfStream) sink.endOfStream();
        *live = false;
        return std::make_unique<EventSubscription>(nullptr, std::move(live));
    }
    // Events reach the listener only while this subscription is live.
    EventSink guarded{
        [live, on = sink.success](const QVariant& event) { if (*live && on) on(event); },
        [live, on = sink.error](const QString& code, const QString& message) { if (*live && on) on(code, message); },
        [live, on = sink.endOfStream] { if (*live && on) on(); },
    };
    // The flag is already true here, so events the handler sends from inside onListen get through.
    handler->onListen(args, std::move(guarded));
    return std::make_unique<EventSubscription>(handler, std::move(live));
}
