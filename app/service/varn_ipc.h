#pragma once
// The app's calls to the daemon and the stream of its pushes, through the native host's
// channels "com.varn.xpc" and "com.varn.xpc/notifications". Replies arrive on the main loop.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "app/native/host_channel.h"
#include "app/service/app_error.h"

// A call's result: its value, or the error that reaches the caller.
template <typename T>
struct IpcOutcome {
    std::optional<T> value;
    std::optional<AppError> error;
};

class VarnIpc {
public:
    using BoolDone = std::function<void(IpcOutcome<bool>)>;
    // The hardware info: a map {"hw_id","mac"}, or nothing.
    using HardwareDone = std::function<void(IpcOutcome<std::optional<QVariantMap>>)>;

    static void setUninstallFlag(BoolDone done);
    static void setAccessToken(const QString& token, const QString& cookie, const QString& username, BoolDone done);
    static void getHardwareInfo(HardwareDone done);
    static void flushDns(BoolDone done);
    static void reportIncident(const QString& policy, const QString& destination, BoolDone done);
    static void installCA(BoolDone done);

    // A bool request: nothing answered is false, a platform error is false, no native side is an
    // error for the caller.
    static void _invokeBool(const QString& method, const QVariant& args, BoolDone done);

    // Listens to the daemon's pushes, each as a string-keyed map; an event that is not one goes
    // to `onError`.
    struct Listener {
        std::function<void(const QVariantMap& push)> onEvent;
        std::function<void(const QString& error)> onError;
        std::function<void()> onDone;
    };
    static std::unique_ptr<EventSubscription> notifications(Listener listener);
};
