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
#include "selfProtection/ProtectedOp.h"

// --- Endpoint Security client and self-protection --------------------------------------------
// Whether System Integrity Protection is off; unknown yet, so taken as on (false), as the real
// check does when the platform cannot tell.
bool isSipDisabled();
// `enforceSelfProtection(message, path, op)`: true when the operation must be denied; nothing is
// enforced yet (false).
bool enforceSelfProtection(const es_message_t* message, const std::string& path, ProtectedOp op);
// `VarnIdentity::onExec` / `VarnIdentity::onExit`: the identity store of live processes.
void varnIdentityOnExec(pid_t pid, const es_process_t& image);
void varnIdentityOnExit(pid_t pid);
void bootstrapExistingProcesses();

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
