/*
 * Wraps one host channel: each method sends a call by name and turns the host's reply into a
 * future. The `detect` call has to answer true first; until then the map calls give an empty map,
 * `focusWidget` gives false and `pushOverGame` gives true, all without a message to the host. Once
 * detected, a reply that is not a value becomes an AppError in the future, or a text in `reason`
 * for the push. Calls in the other direction arrive through the handler that `detect` installs and
 * end in the three callbacks.
 */
#include "app/itsm/window/itsm_window.h"

#include <QPromise>

#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_error.h"
#include "app/service/describe_error.h"

namespace {

// QPromise can't be copied, so a shared pointer lets the reply callback hold it after the calling
// method has returned.
template <class T>
std::shared_ptr<QPromise<T>> startedPromise() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

template <class T>
void fail(const std::shared_ptr<QPromise<T>>& promise, const AppError& error) {
    // The error travels inside the future and is thrown again where its result is read; without
    // `finish` nobody waiting on the future would wake up.
    promise->setException(std::make_exception_ptr(error));
    promise->finish();
}

template <class T>
void finishWith(const std::shared_ptr<QPromise<T>>& promise, T value) {
    promise->addResult(std::move(value));
    promise->finish();
}

// The failure of a reply that is not a value.
AppError replyError(const MethodReply& reply, const QString& method) {
    // Callers have already handled the Value kind, so whatever is not a platform error counts as a
    // missing native side, named for example "varn/widget_window hide".
    if (reply.kind == MethodReply::Kind::PlatformError) return AppError::platformChannel(reply.errorCode, reply.errorMessage);
    return AppError::missingNativeSide(QStringLiteral("varn/widget_window ") + method);
}

// A string-keyed copy of an answer; a missing answer, a list or any other value is an empty map.
QVariantMap mapOf(const QVariant& value) {
    if (value.typeId() == QMetaType::QVariantMap) return value.toMap();
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it) map.insert(it.key(), it.value());
        return map;
    }
    return {};
}

// An already finished future, so a caller without a card window follows the same continuation path
// as one with a reply.
template <class T>
QFuture<T> ready(T value) {
    auto promise = startedPromise<T>();
    QFuture<T> future = promise->future();
    finishWith(promise, std::move(value));
    return future;
}

}  // namespace

QString valueName(ItsmGamePush push) {
    switch (push) {
        case ItsmGamePush::none: return QStringLiteral("none");
        case ItsmGamePush::allowed: return QStringLiteral("allowed");
        case ItsmGamePush::refused: return QStringLiteral("refused");
        case ItsmGamePush::inFront: return QStringLiteral("inFront");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

ItsmWindow& ItsmWindow::instance() {
    static ItsmWindow window(channel_names::kWidgetWindow);
    return window;
}

ItsmWindow::ItsmWindow(QString channel, HostPlatform platform) : channel_(std::move(channel)), platform_(platform) {}

QFuture<bool> ItsmWindow::detect() {
    // Once a reply has settled the question it is answered from memory, true or false.
    if (available_) return ready(*available_);
    // Here `available_` stays unset; the other methods compare it with true, so unset blocks them
    // just as false does.
    if (!platform_.nativeCardWindow()) return ready(false);
    auto promise = startedPromise<bool>();
    QFuture<bool> future = promise->future();
    MethodChannel(channel_).invoke(QStringLiteral("info"), {}, [this, alive = alive_, promise](MethodReply reply) {
        if (!*alive) return finishWith(promise, false);
        if (reply.kind != MethodReply::Kind::Value) {
            available_ = false;
            return finishWith(promise, false);
        }
        // The handler goes in before the future finishes, so whoever configures the window next
        // can already be called back by the host.
        installInbound();
        available_ = true;
        finishWith(promise, true);
    });
    return future;
}

void ItsmWindow::installInbound() {
    // The shell's own calls on this channel keep their handler: unknown methods go on to it.
    InboundHandler before = hostChannels().inboundHandler(channel_);
    // The earlier handler was read before this one takes its place and is kept by the closure, so
    // the two form a chain. The three card methods stop here, and anything else is passed on with
    // its arguments unchanged.
    setInboundHandler(channel_, [this, alive = alive_, before](const QString& method, const QVariant& args) {
        if (*alive && (method == u"onWidgetFocus" || method == u"onReanchored" || method == u"onHotkey")) {
            _handleInbound(method, args);
        } else if (before) {
            before(method, args);
        }
    });
}

// Each callback is optional, and a call for an unset one is dropped. A "focused" value that is
// missing or not a bool reads as false, and a missing "why" becomes an empty string.
void ItsmWindow::_handleInbound(const QString& method, const QVariant& args) {
    if (method == u"onWidgetFocus") {
        const QVariantMap map = mapOf(args);
        if (onWidgetFocus)
            onWidgetFocus(host_value::isTrue(map.value(QStringLiteral("focused"))), map.value(QStringLiteral("why")).toString());
    } else if (method == u"onReanchored") {
        if (onReanchored) onReanchored(mapOf(args));
    } else if (method == u"onHotkey") {
        if (onHotkey) onHotkey();
    }
}

QFuture<QVariantMap> ItsmWindow::_map(const QString& method, const QVariant& args) {
    // True only when `detect` stored true: an empty optional also differs from true, so a call
    // made too early gets an empty map and never reaches the host.
    if (available_ != true) return ready(QVariantMap());
    auto promise = startedPromise<QVariantMap>();
    QFuture<QVariantMap> future = promise->future();
    MethodChannel(channel_).invoke(method, args, [promise, method](MethodReply reply) {
        if (reply.kind != MethodReply::Kind::Value) return fail(promise, replyError(reply, method));
        finishWith(promise, mapOf(reply.value));
    });
    return future;
}

// Hotkeys with `vk` 0 are left out, and "hotkeyEnabled" follows from what remains. One entry with
// `vk` 0 and one with 79 send a single hotkey and true; the first alone sends an empty list and
// false.
QVariantMap ItsmWindow::_configureArguments(std::optional<ScreenCorner> corner, const std::vector<ItsmHotkey>& hotkeys) {
    QVariantList asked;
    for (const ItsmHotkey& hotkey : hotkeys)
        if (hotkey.vk != 0) asked << hotkey.toArguments();
    QVariantMap args{
        {QStringLiteral("logPath"), QVariant::fromValue(nullptr)},
        {QStringLiteral("edgeGap"), kEdgeGap},
        {QStringLiteral("maxHeightRatio"), kMaxHeightRatio},
        {QStringLiteral("hotkeyEnabled"), !asked.isEmpty()},
        {QStringLiteral("hotkeys"), asked},
    };
    // Without a corner the key is absent rather than null.
    if (corner) args.insert(QStringLiteral("corner"), valueName(*corner));
    return args;
}

QFuture<QVariantMap> ItsmWindow::configure(std::optional<ScreenCorner> corner, const std::vector<ItsmHotkey>& hotkeys) {
    return _map(QStringLiteral("configure"), _configureArguments(corner, hotkeys));
}

QFuture<QVariantMap> ItsmWindow::enterWidget(double height) {
    return _map(QStringLiteral("enterWidget"), QVariantMap{{QStringLiteral("cardWidth"), kCardWidth},
                                                           {QStringLiteral("height"), height},
                                                           {QStringLiteral("transparent"), true},
                                                           {QStringLiteral("title"), kTitle}});
}

QFuture<QVariantMap> ItsmWindow::setWidgetHeight(double height) {
    return _map(QStringLiteral("setWidgetHeight"), QVariantMap{{QStringLiteral("height"), height}});
}

QFuture<QVariantMap> ItsmWindow::enterMain(bool activate, std::optional<QRect> bounds, std::optional<QString> title) {
    QVariantMap args{{QStringLiteral("activate"), activate}};
    if (title) args.insert(QStringLiteral("title"), *title);
    // Position and size go together or not at all, and as doubles like the card's own sizes on
    // this channel.
    if (bounds) {
        args.insert(QStringLiteral("x"), static_cast<double>(bounds->x()));
        args.insert(QStringLiteral("y"), static_cast<double>(bounds->y()));
        args.insert(QStringLiteral("width"), static_cast<double>(bounds->width()));
        args.insert(QStringLiteral("height"), static_cast<double>(bounds->height()));
    }
    return _map(QStringLiteral("enterMain"), args);
}

QFuture<QVariantMap> ItsmWindow::hide() { return _map(QStringLiteral("hide")); }

QFuture<bool> ItsmWindow::focusWidget() {
    if (available_ != true) return ready(false);
    auto promise = startedPromise<bool>();
    QFuture<bool> future = promise->future();
    MethodChannel(channel_).invoke(QStringLiteral("focusWidget"), {}, [promise](MethodReply reply) {
        if (reply.kind != MethodReply::Kind::Value) return fail(promise, replyError(reply, QStringLiteral("focusWidget")));
        // An empty answer means no focus and is not an error, unlike the wrong type below: an int
        // 1 fails with "focusWidget answered int, not a bool".
        if (!reply.value.isValid() || reply.value.isNull()) return finishWith(promise, false);
        if (reply.value.typeId() != QMetaType::Bool)
            return fail(promise, AppError(AppErrorKind::Type, QStringLiteral("focusWidget answered %1, not a bool")
                                                                  .arg(QString::fromLatin1(reply.value.typeName()))));
        finishWith(promise, reply.value.toBool());
    });
    return future;
}

QFuture<bool> ItsmWindow::pushOverGame(std::shared_ptr<QString> reason) {
    // Cleared before anything is sent, so an earlier push can't be read as the result of this one.
    lastGamePush_ = ItsmGamePush::none;
    // True without a card window means there is no failure to explain; `lastGamePush` stays at
    // none.
    if (available_ != true) return ready(true);
    auto promise = startedPromise<bool>();
    QFuture<bool> future = promise->future();
    MethodChannel(channel_).invoke(QStringLiteral("pushOverGame"), {}, [this, alive = alive_, promise, reason](MethodReply reply) {
        if (reply.kind != MethodReply::Kind::Value) {
            // `reason` may be a null pointer, in which case the description is dropped and only
            // the false remains.
            if (reason) *reason = describeError(replyError(reply, QStringLiteral("pushOverGame")));
            return finishWith(promise, false);
        }
        if (*alive) {
            const QVariantMap answer = mapOf(reply.value);
            const auto flag = [&answer](const char* key) { return host_value::isTrue(answer.value(QLatin1String(key))); };
            // An attempt decides first: "tried" without "allowed" is refused. With no attempt,
            // "exclusive" and "inFront" together give inFront, and either one alone leaves none.
            if (flag("tried")) {
                lastGamePush_ = flag("allowed") ? ItsmGamePush::allowed : ItsmGamePush::refused;
            } else if (flag("exclusive") && flag("inFront")) {
                lastGamePush_ = ItsmGamePush::inFront;
            }
        }
        finishWith(promise, true);
    });
    return future;
}
