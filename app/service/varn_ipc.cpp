/*
 * Sends the app's requests to the daemon over one method channel and passes the daemon's pushes to
 * a listener. The requests go through `_invokeBool`, except the hardware query, which needs a map
 * back and so has its own handling of the same three kinds of reply. Both turn a platform error
 * into an ordinary negative value; only an absent native side fills `error`. Pushes come over a
 * separate event channel and are checked for their shape before delivery.
 */
#include "app/service/varn_ipc.h"

#include <utility>

#include "app/native/channel_names.h"
#include "app/service/xpc_diag.h"

namespace {

const MethodChannel& xpcChannel() {
    static const MethodChannel channel(channel_names::kXpc);
    return channel;
}

}  // namespace

void VarnIpc::_invokeBool(const QString& method, const QVariant& args, BoolDone done) {
    xpcChannel().invoke(method, args, [method, done = std::move(done)](MethodReply reply) {
        switch (reply.kind) {
            case MethodReply::Kind::Value:
                // The type is checked first because QVariant::toBool also converts: a reply of 1
                // or "yes" would read as true, but counts as false here.
                done({reply.value.typeId() == QMetaType::Bool && reply.value.toBool(), std::nullopt});
                return;
            case MethodReply::Kind::PlatformError:
                done({false, std::nullopt});
                return;
            case MethodReply::Kind::NotImplemented:
                // The closure keeps its own copy of the method name for this text, for example
                // "com.varn.xpc.flushDns".
                done({std::nullopt, AppError::missingNativeSide(channel_names::kXpc + u'.' + method)});
                return;
        }
    });
}

void VarnIpc::setUninstallFlag(BoolDone done) {
    _invokeBool(QStringLiteral("setUninstallFlag"), QVariantMap{{QStringLiteral("flag"), true}}, std::move(done));
}

void VarnIpc::setAccessToken(const QString& token, const QString& cookie, const QString& username, BoolDone done) {
    _invokeBool(QStringLiteral("setAccessToken"),
                QVariantMap{{QStringLiteral("token"), token}, {QStringLiteral("cookie"), cookie}, {QStringLiteral("username"), username}},
                std::move(done));
}

void VarnIpc::flushDns(BoolDone done) { _invokeBool(QStringLiteral("flushDns"), {}, std::move(done)); }

void VarnIpc::reportIncident(const QString& policy, const QString& destination, BoolDone done) {
    _invokeBool(QStringLiteral("reportIncident"),
                QVariantMap{{QStringLiteral("policy"), policy}, {QStringLiteral("destination"), destination}}, std::move(done));
}

void VarnIpc::installCA(BoolDone done) { _invokeBool(QStringLiteral("installCA"), {}, std::move(done)); }

// The outcome nests two optionals: the outer is filled whenever the native side exists, the inner
// only when the reply was a map. A caller must test both before using the map.
void VarnIpc::getHardwareInfo(HardwareDone done) {
    const QString method = QStringLiteral("getHardwareInfo");
    xpcChannel().invoke(method, {}, [method, done = std::move(done)](MethodReply reply) {
        switch (reply.kind) {
            case MethodReply::Kind::Value:
                if (reply.value.typeId() == QMetaType::QVariantMap) {
                    done({std::optional<QVariantMap>(reply.value.toMap()), std::nullopt});
                } else {
                    done({std::optional<QVariantMap>(), std::nullopt});
                }
                return;
            case MethodReply::Kind::PlatformError:
                done({std::optional<QVariantMap>(), std::nullopt});
                return;
            case MethodReply::Kind::NotImplemented:
                done({std::nullopt, AppError::missingNativeSide(channel_names::kXpc + u'.' + method)});
                return;
        }
    });
}

std::unique_ptr<EventSubscription> VarnIpc::notifications(Listener listener) {
    xpcDiag(QStringLiteral("XPC-DIAG [varn_ipc] notifications(): opening EventChannel broadcast stream @ ") + xpcDiagTime());
    // The three sink callbacks are used after this call returns and share one Listener, so a
    // shared_ptr owns it.
    auto shared = std::make_shared<Listener>(std::move(listener));
    EventSink sink{
        [shared](const QVariant& event) {
            // Logged before the type check, so a push that is then refused still shows in the
            // diagnostics.
            xpcDiag(QStringLiteral("XPC-DIAG [varn_ipc] RAW platform event received @ ") + xpcDiagTime() +
                    QStringLiteral(": ") + describePush(event));
            if (event.typeId() != QMetaType::QVariantMap) {
                if (shared->onError) shared->onError(QStringLiteral("platform event is not a map"));
                return;
            }
            if (shared->onEvent) shared->onEvent(event.toMap());
        },
        [shared](const QString& code, const QString& message) {
            if (shared->onError) shared->onError(code + QStringLiteral(": ") + message);
        },
        [shared] {
            if (shared->onDone) shared->onDone();
        },
    };
    return EventChannel(channel_names::kXpcNotifications).listen(std::move(sink));
}
