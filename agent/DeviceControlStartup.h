#pragma once
// The start-up step that loads the configuration store and creates the device modules.

#include "globalConfigs.h"

// On the process-wide store; false ends start-up.
bool initializeDeviceControlModules();

// The same on a given store with a given module factory (tests).
bool initializeDeviceControlModules(GlobalConfigs& configs, const DcModuleFactory& factory);
