/*
 * Answers one method by reading the marker anew on each call and turning its state into a reply,
 * so a changed marker shows at the next call.
 */
#include "app/host/root_ca_channel.h"

#include "app/host/host_marker.h"

RootCaChannel::RootCaChannel(QString markerPlace) : markerPlace_(std::move(markerPlace)) {}

void RootCaChannel::invoke(const QString& method, const QVariant& args, ReplyCallback reply) {
    (void)args;
    if (method != QLatin1String("verifyRootCATrust")) {
        reply(MethodReply::notImplemented());
        return;
    }
    const HostMarker marker = readHostMarker(markerPlace_);
    switch (marker.state) {
        case HostMarker::State::Missing:
            // A marker whose text is "absent" gives the same reply, so callers cannot tell the two
            // apart.
            reply(MethodReply::of(QStringLiteral("absent")));
            return;
        case HostMarker::State::Present:
            reply(MethodReply::of(marker.text));
            return;
        case HostMarker::State::Oversized:
        case HostMarker::State::Unreadable:
            reply(MethodReply::platformError(QStringLiteral("MARKER_UNREADABLE"), markerPlace_ + QStringLiteral(": ") + marker.error));
            return;
    }
}
