#pragma once
// The one native window moves between the first-run setup screen and the shell: the setup
// screen takes it while setup is required and gives it back once everything is granted.

#include <QFuture>

// Whether the setup screen owns the window: the registered permissions controller's
// `setupRequired`, false when none is registered.
bool _setupHoldsWindow();

// Whether the main window counts as on screen for ITSM's card window: a shell surface shows
// (`surfaceShows`), or the setup screen holds the window. A due card then waits for it rather
// than taking the window from the setup screen.
bool _mainWindowShownForCards(bool surfaceShows);

// Closes the shell's surface and waits for it to be off screen, moves ITSM's card into the main
// window and turns Dock presence on; finishes when all that is done, every error swallowed.
QFuture<void> onSetupTakesWindow();

// Hides the window and turns Dock presence off (an error skips the rest of these two), has
// ITSM's window mode reconsider, and after a fresh grant opens the tray flyout.
void onSetupReleasedWindow(bool justGranted = false);
