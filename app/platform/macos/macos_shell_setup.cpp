/*
 * Fills the shell's hooks with macOS implementations and carries their requests to the host over
 * method channels. The install functions assign globals, so the hooks take effect once those have
 * run. The two window requests turn the channel's callback into a future that finishes on any kind
 * of reply, with a platform failure reduced to a log line. The file picker reports through its two
 * callbacks instead, because the support page has to show the failure.
 */
#include "app/platform/macos/macos_shell_setup.h"

#include <QPromise>
#include <QVariantMap>

#include <memory>

#include "app/native/app_window.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/start/setup_window.h"

TrayIconResolver trayIconResolver;
FilePickerHook filePickerHook;

TaskbarTheme macMenuBarTheme() { return appWindow().darkAppearance() ? TaskbarTheme::dark : TaskbarTheme::light; }

// The resolver reads the menu bar's brightness on each call, so a later change shows the next time
// an icon is resolved, without installing again.
void installMacosTrayIcons() {
    // The menu bar decides the icon's tone, whatever theme the tray view asks for.
    trayIconResolver = [](const TrayIconState& icon, TaskbarTheme) { return icon.pngPath(macMenuBarTheme()); };
}

void installMacosWindowHooks() {
    // The members are filled by position, so the order of the lambdas must match
    // `ShellWindowHooks`. The second one drops its future: the request still runs, and its promise
    // lives on in the reply callback.
    shellWindowHooks = ShellWindowHooks{
        [] { return macTrayAnchor(); },
        [](bool on) { macTaskbarPresence(on); },
        [] { return _setupHoldsWindow(); },
    };
}

QFuture<std::optional<ShellTrayAnchor>> macTrayAnchor() {
    // A QPromise cannot be copied; the shared pointer lets the callback be copied and keeps the
    // promise alive after this function has returned.
    auto promise = std::make_shared<QPromise<std::optional<ShellTrayAnchor>>>();
    promise->start();
    QFuture<std::optional<ShellTrayAnchor>> answer = promise->future();
    MethodChannel(channel_names::kWidgetWindow).invoke(QStringLiteral("trayAnchor"), {}, [promise](const MethodReply& reply) {
        std::optional<ShellTrayAnchor> anchor;
        // A `NotImplemented` reply matches neither branch, so the anchor stays empty and nothing
        // is logged.
        if (reply.kind == MethodReply::Kind::Value) {
            if (const std::optional<QRectF> item = ShellGeometry::rectFrom(reply.value)) anchor = ShellTrayAnchor{item, true};
        } else if (reply.kind == MethodReply::Kind::PlatformError) {
            AppLogger::instance().logWarning(QStringLiteral("Shell: status item rect not read: ") +
                                             describeError(AppError::platformChannel(reply.errorCode, reply.errorMessage)));
        }
        // The empty anchor is added as a result too, because a future finished without one would
        // leave `result()` nothing to return.
        promise->addResult(anchor);
        promise->finish();
    });
    return answer;
}

QFuture<void> macTaskbarPresence(bool on) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> answer = promise->future();
    const QVariantMap args{{QStringLiteral("regular"), on}};
    MethodChannel(channel_names::kWidgetWindow).invoke(QStringLiteral("setActivationPolicy"), args, [promise](const MethodReply& reply) {
        if (reply.kind == MethodReply::Kind::PlatformError) {
            AppLogger::instance().logWarning(QStringLiteral("Shell: Dock presence not set: ") +
                                             describeError(AppError::platformChannel(reply.errorCode, reply.errorMessage)));
        }
        // Finishes alike for success, failure and a missing method, so the future tells when the
        // runner answered, not whether the policy changed.
        promise->finish();
    });
    return answer;
}

void installMacosFilePicker() { filePickerHook = pickSupportAttachments; }

void pickSupportAttachments(std::function<void(QStringList)> chosen, std::function<void(std::exception_ptr)> failed) {
    const QVariantMap args{{QStringLiteral("title"), QStringLiteral("Attach pictures or videos")},
                           {QStringLiteral("extensions"),
                            QStringList{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                        QStringLiteral("webp"), QStringLiteral("mp4"), QStringLiteral("webm")}}};
    MethodChannel(channel_names::kMacosShell)
        .invoke(QStringLiteral("pickFiles"), args,
                [chosen = std::move(chosen), failed = std::move(failed)](const MethodReply& reply) {
                    switch (reply.kind) {
                        // A value that does not convert to a string list becomes an empty one,
                        // which the caller sees as nothing chosen.
                        case MethodReply::Kind::Value: chosen(reply.value.toStringList()); return;
                        case MethodReply::Kind::NotImplemented:
                            // The problem is wrapped without being thrown, since the reply arrives
                            // in a callback with no caller there to catch it.
                            failed(std::make_exception_ptr(
                                SupportPickerProblem(QStringLiteral("Attaching files is not available in this version of Varn."))));
                            return;
                        case MethodReply::Kind::PlatformError:
                            AppLogger::instance().logWarning(
                                QStringLiteral("Shell: file picker failed: ") +
                                describeError(AppError::platformChannel(reply.errorCode, reply.errorMessage)));
                            // The error code and message go to the log alone; the user gets this
                            // fixed text.
                            failed(std::make_exception_ptr(
                                SupportPickerProblem(QStringLiteral("The file picker could not be opened. Please try again."))));
                            return;
                    }
                });
}
