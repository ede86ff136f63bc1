#pragma once
// The process's shell coordinator over the app's real services: the host adapter, the tray
// facility, the agent's message list and the start-up's view of the shell.

#include "app/shell/app/shell_app.h"

// Makes `createAppShell` give the real coordinator and routes the agent's pop-ups to it. The
// program calls it once before the start-up runs.
void installShellApp();
