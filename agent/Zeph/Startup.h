#pragma once
// The daemon's start-up sequence, in its fixed order.

#include <atomic>

#include "Zeph/StartupSteps.h"

// False until the very last start-up step; the stop path reads it to decide whether the tray
// app is told to quit and ended.
extern std::atomic<bool> g_zephFullyStarted;

namespace zeph {

// Runs every start-up step in order. Returns 0 when the daemon is up (the caller then hands the
// main thread to the main loop) and 1 after a fatal step, whose messages are already written.
int runStartupSequence(StartupSteps& steps, int argc, const char** argv);

// Starts the minute timer, the configuration loop and the command loop.
void startBackgroundThreads();

// Ends the process after a fatal start-up step (whose error reports were already flushed):
// drains the log queue, then `_exit(1)`, so no static destructor runs while worker threads are
// still alive.
[[noreturn]] void exitAfterFatalStartup();

}  // namespace zeph
