/*
 * Sends toast requests to the host and turns each reply into a bool future, while clicks reported
 * by the host are passed to the registered listeners. Requests share `call`, which also sorts
 * failures: a platform error is logged as a warning, a missing native side switches the object to
 * its quiet state, and other failures travel in the future. A removal of the device triggers a
 * clear, and `show` sends nothing while it lasts.
 */
#include "app/itsm/window/overlay_toasts.h"

#include <QPromise>

#include <memory>
#include <vector>

#include "app/itsm/data/device_removal.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/step_chain.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/service/stack_trace.h"

OverlayToasts& OverlayToasts::instance() {
    static OverlayToasts toasts(DeviceRemoval::instance());
    return toasts;
}

OverlayToasts::OverlayToasts(DeviceRemoval& removal) : removal_(removal) {
    // The future is dropped here, but a platform error or a missing native side still goes through
    // `noteFailure`.
    removal_.addOnRemoved([this] { clear(); });
}

QFuture<bool> OverlayToasts::show(const QString& tag, const QString& group, const QString& header, const QString& title,
                                  const QString& body, const QString& launch, bool critical) {
    // Only `show` has this check; `clear` and `removeGroup` must still reach the host while the
    // device is removed.
    if (removal_.removed()) return completedFuture([] { return false; });
    return call(QStringLiteral("show"), QVariantMap{{QStringLiteral("tag"), tag},
                                                    {QStringLiteral("group"), group},
                                                    {QStringLiteral("header"), header},
                                                    {QStringLiteral("title"), title},
                                                    {QStringLiteral("body"), body},
                                                    {QStringLiteral("launch"), launch},
                                                    {QStringLiteral("critical"), critical}});
}

QFuture<bool> OverlayToasts::removeGroup(const QString& group) {
    return call(QStringLiteral("removeGroup"), QVariantMap{{QStringLiteral("group"), group}});
}

QFuture<bool> OverlayToasts::clear() { return call(QStringLiteral("clear"), QVariantMap{}); }

QFuture<bool> OverlayToasts::call(const QString& method, const QVariantMap& args) {
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    try {
        MethodChannel(channel_names::kOverlayToast).invoke(method, args, [this, method, promise](const MethodReply& reply) {
            switch (reply.kind) {
                case MethodReply::Kind::Value: promise->addResult(true); break;
                case MethodReply::Kind::NotImplemented:
                    // Set before `noteFailure`, which chooses between warning and quiet line by
                    // this flag. Nothing sets it back, yet later calls are still sent.
                    available_ = false;
                    noteFailure(method, describeError(AppError::missingNativeSide(channel_names::kOverlayToast + u' ' + method)));
                    promise->addResult(false);
                    break;
                case MethodReply::Kind::PlatformError:
                    noteFailure(method, describeError(AppError::platformChannel(reply.errorCode, reply.errorMessage)));
                    promise->addResult(false);
                    break;
            }
            // Common to the three kinds: each case has added its result by now, and a future
            // without `finish` would never complete.
            promise->finish();
        });
    } catch (...) {
        // Any other failure belongs to the caller, through the future, never the event loop.
        if (!future.isFinished()) {
            // Guarded because a reply handled inside `invoke` may already have finished the
            // future, which then can't take an exception.
            promise->setException(std::current_exception());
            promise->finish();
        }
    }
    return future;
}

// While the native side is there, each failure is a warning of its own. Once it is known to be
// missing, one information line is written and the rest is dropped: three `show` calls then leave
// one line.
void OverlayToasts::noteFailure(const QString& method, const QString& error) {
    if (available_) {
        itsmWarn(QStringLiteral("OverlayToasts: ") + method + QStringLiteral(" failed: ") + error);
        return;
    }
    if (quiet_) return;
    quiet_ = true;
    const QString line = QStringLiteral("OverlayToasts: this runner has no toasts: ") + error;
    if (info) {
        info(line);
    } else {
        AppLogger::instance().logInfo(line);
    }
}

int OverlayToasts::addClickListener(ClickListener listener) {
    // Ids count up from 0 and are not reused, so an old id can't remove a newer listener.
    const int id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    if (!handlerSet_) {
        // Installed once and kept even when the last listener goes; a click then simply finds
        // nobody to tell.
        handlerSet_ = true;
        setInboundHandler(channel_names::kOverlayToast, [this](const QString& method, const QVariant& args) { _onHostCall(method, args); });
    }
    return id;
}

void OverlayToasts::removeClickListener(int id) { listeners_.erase(id); }

// Arguments that are not a map, or a "launch" that is not a string, leave the text empty, and the
// listeners are called all the same.
void OverlayToasts::_onHostCall(const QString& method, const QVariant& args) {
    if (method != QStringLiteral("onClicked")) return;
    QString launch;
    if (args.typeId() == QMetaType::QVariantMap) {
        const QVariant value = args.toMap().value(QStringLiteral("launch"));
        if (value.typeId() == QMetaType::QString) launch = value.toString();
    }
    // A copy: a listener may add or remove listeners.
    std::vector<ClickListener> listeners;
    // A listener removed by an earlier one in this round is therefore still called once more.
    for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
    for (const ClickListener& listener : listeners) {
        // Caught per listener, so one that throws doesn't keep the click from those after it.
        try {
            listener(launch);
        } catch (...) {
            reportFailure(QStringLiteral("OverlayToasts: a click listener failed"), std::current_exception(), StackTrace::here());
        }
    }
}
