#pragma once
// The macOS hooks the start-up installs for the shell: the tray icon follows the menu bar's
// brightness, the window hooks (tray anchor, Dock presence, setup holds the window, asked of the
// runner on "varn/widget_window") and the support page's file picker on the host's
// "varn/macos_shell".

#include <QFuture>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "app/shell/app/shell_window.h"
#include "app/shell/model/tray.h"

using TrayIconResolver = std::function<QString(const TrayIconState& icon, TaskbarTheme theme)>;
// The tray view's icon path; empty until installed (the view then takes the ICO path).
extern TrayIconResolver trayIconResolver;

// Answers the chosen paths (empty when the user chose none). Raises `SupportPickerProblem`.
using FilePickerHook = std::function<void(std::function<void(QStringList)> chosen, std::function<void(std::exception_ptr)> failed)>;
// Read by the support surface; empty until installed.
extern FilePickerHook filePickerHook;

// A failure of the file picker with the one text the support page shows.
class SupportPickerProblem : public std::runtime_error {
public:
    explicit SupportPickerProblem(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

TaskbarTheme macMenuBarTheme();
void installMacosTrayIcons();
// Installs `shellWindowHooks`: `macTrayAnchor`, `macTaskbarPresence`, `_setupHoldsWindow`.
void installMacosWindowHooks();
void installMacosFilePicker();

// The picker's call itself (what `filePickerHook` runs).
void pickSupportAttachments(std::function<void(QStringList)> chosen, std::function<void(std::exception_ptr)> failed);

// The status item's rectangle ("trayAnchor"), as an anchor at the top of the screen. When the
// runner tells no valid rectangle (or has no such method) there is no anchor, and the flyout is
// placed by the taskbar edge; a platform failure does the same after a log line.
QFuture<std::optional<ShellTrayAnchor>> macTrayAnchor();
// Shows the app in the Dock or takes it out ("setActivationPolicy" {"regular": on}). A runner
// without the method is ignored; a platform failure is logged. Finishes when the runner answered.
QFuture<void> macTaskbarPresence(bool on);
