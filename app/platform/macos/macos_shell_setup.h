#pragma once
// The macOS hooks the start-up installs for the shell: the tray icon follows the menu bar's
// brightness, the window hooks (tray anchor, Dock presence, setup holds the window) and the
// support page's file picker on the host's "varn/macos_shell".

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "app/pending_subsystems.h"
#include "app/shell/model/tray.h"

struct ShellWindowHooks {
    std::function<std::optional<QRect>()> trayAnchor;
    std::function<void(bool on)> taskbarPresence;
    std::function<bool()> setupHoldsWindow;
};

// Read by the window port and the shell coordinator; empty until installed.
extern ShellWindowHooks shellWindowHooks;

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
void installMacosWindowHooks();
void installMacosFilePicker();

// The picker's call itself (what `filePickerHook` runs).
void pickSupportAttachments(std::function<void(QStringList)> chosen, std::function<void(std::exception_ptr)> failed);
