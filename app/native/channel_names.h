#pragma once
// The names of the native host's channels, as the app and the host both use them.

#include <QString>

namespace channel_names {
inline const QString kXpc = QStringLiteral("com.varn.xpc");
inline const QString kXpcNotifications = QStringLiteral("com.varn.xpc/notifications");
inline const QString kPermissions = QStringLiteral("com.varn.permissions");
inline const QString kRootCa = QStringLiteral("com.varn/rootca");
inline const QString kAppInstance = QStringLiteral("varn/app_instance");
inline const QString kWidgetWindow = QStringLiteral("varn/widget_window");
inline const QString kOverlayToast = QStringLiteral("varn/overlay_toast");
inline const QString kMacosShell = QStringLiteral("varn/macos_shell");
inline const QString kNativeMacos = QStringLiteral("varn/native_macos");
inline const QString kItsmHost = QStringLiteral("varn/itsm_host");
inline const QString kShellOpen = QStringLiteral("varn/shell_open");
}  // namespace channel_names
