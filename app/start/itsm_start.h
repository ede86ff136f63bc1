#pragma once
// ITSM starts once the root view has drawn its first frame (or a short wait for it has passed),
// so its folder and network work never delays the first paint; a slow start never holds up
// anything else.

#include <QString>

#include <exception>
#include <functional>

#include "app/start/one_shot_completer.h"

class AppLogger;

// Called once by a start: nullptr when it started, else what it failed with.
using ItsmStartDone = std::function<void(std::exception_ptr error)>;
using ItsmStart = std::function<void(ItsmStartDone done)>;
using StartLog = std::function<void(const QString&)>;

// Waits for `firstFrame` at most `ItsmConfig::shellFirstFrameTimeout` (on a time-out: the warning
// "ITSM: not waiting for the first frame" through `log`), then runs `start` and waits for it at
// most `ItsmConfig::shellStartupTimeout` ("ITSM: still starting" on a time-out; the start goes on
// and is not logged again when it succeeds). A failure is reported as "ITSM: start failed".
// `finished` runs once the start completed or was given up.
void startItsmAfterFirstFrame(OneShotCompleter& firstFrame, StartLog log, ItsmStart start,
                              std::function<void()> finished = {});

// The app's ITSM start: through the shell (made now if needed) with the main-window port.
void _startItsm(AppLogger& logger, std::function<void()> finished = {});
