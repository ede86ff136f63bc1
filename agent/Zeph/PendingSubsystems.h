#pragma once
// Entry points of subsystems that are not built yet, each as its owning subsystem names it.
//
// Every entry here does nothing (or the least that keeps the daemon truthful) and is removed
// when its subsystem lands: the real function then takes the name in its own file and header.
// Nothing else in the daemon may be added to this file.

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <string>

#include "FeatureFlags.h"

// --- EDR telemetry ----------------------------------------------------------------------------
void startInstalledAppUploader();
