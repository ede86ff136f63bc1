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
#include "platform/es/EndpointSecurity.h"

// --- Endpoint Security client and self-protection --------------------------------------------
// Whether System Integrity Protection is off; unknown yet, so taken as on (false), as the real
// check does when the platform cannot tell.
bool isSipDisabled();
es_auth_result_t auth_event_handler(const es_message_t* message);
void bootstrapExistingProcesses();
void log_event_message(const es_message_t* message);
void detect_and_log_dropped_events(const es_message_t* message);
bool log_muted_paths_events();
std::string event_type_str(es_event_type_t type);

// --- EDR telemetry ----------------------------------------------------------------------------
void startInstalledAppUploader();
void stopEdrCollector();
// `TelemetryInfo().getTelemetryJson()`: no sampler yet, an empty object.
nlohmann::json getTelemetryJson();
// `CertManager::getInstance()->checkAndRenewIfDue(error)`: no certificate manager yet (true; the
// first call logs that nothing was checked).
bool checkAndRenewIfDue(std::string& error);
// Not built yet: EDR never starts (false).
bool startEdr(bool atStartup);
void stopEdr();
