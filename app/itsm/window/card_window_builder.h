#pragma once
// The app's builder of the card window's controller, handed to the ITSM runtime: the card corner
// of the primary display, the engine, the two hotkeys in order of preference (Control+Option+
// Command+O, then with Shift), the open-Inbox action, the main window and the card-window
// channel; initialised before the runtime publishes it.

#include <QFuture>

#include <functional>
#include <memory>

class ItsmEngine;
class ItsmWindow;
class MainWindowPort;
class WindowModeController;

QFuture<std::shared_ptr<WindowModeController>> buildItsmCardWindow(ItsmEngine& engine, std::shared_ptr<MainWindowPort> mainWindow,
                                                                   std::function<void()> openInboxFrom, ItsmWindow& window);

// Installs `buildItsmCardWindow` as the runtime's builder.
void installItsmCardWindow();
