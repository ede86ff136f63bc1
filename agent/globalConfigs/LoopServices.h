#pragma once
// Everything the command loop, the configuration loop, the manifest sync and the certificate
// enrolment call outside the configuration store. The daemon runs on `daemonLoopServices()`;
// tests replace single members with recording fakes, a fake clock and the test backend's trust.

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

#include "FileDownloader.h"
#include "notifier/ReportRecords.h"
#include "platform/clock/Clock.h"

// How the daemon reaches its backend over TLS.
struct BackendTls {
    // Roots that verify the backend's certificate; empty: the system's.
    std::string caCertPath;
    // Roots trusted beside the system's when `caCertPath` is empty (the run script's stand-in).
    std::string extraCaCertPath;
    // Host name to address in place of name resolution (tests point the backend's name at the
    // loopback stand-in). The certificate is still checked for the host name.
    std::map<std::string, std::string> hostAddresses;
};

struct LoopServices {
    // Paces the configuration loop.
    platform::Clock* clock = &platform::systemClock();
    BackendTls tls;
    // Size cap and time-outs of the manifest downloads; the trust fields are filled from `tls`
    // and the backend's host name at each download.
    FileDownloadOptions downloads;

    // --- configuration loop -------------------------------------------------------------------
    std::function<bool(std::string& error)> checkAndRenewCertificate;
    std::function<nlohmann::json()> telemetryJson;
    std::function<void()> notifyToReLogin;
    std::function<void()> notifyToStopTheApp;
    std::function<std::string()> timestampWithTimeZone;
    std::function<std::string()> hwUniqueId;
    std::function<void(ReportingInfo)> report;
    // Does not return when the uninstall starts.
    std::function<void(const std::string& reason)> uninstallTeardown;
    std::function<void(const std::string& currentTime, const std::string& timezone)> updateTrustedClock;

    // --- command loop -------------------------------------------------------------------------
    // The single-line "PolicyUpdated" notice.
    std::function<std::string()> policyUpdatedNotice;
    std::function<void(std::string message)> notify;
    std::function<bool(const nlohmann::json& document, std::string& message)> parseAllScheduleIdsFirst;
    std::function<void()> applyScreenLockPolicy;
    std::function<void()> applyApplicationControlPolicy;
    std::function<void()> resetPrevScheduleFlag;
    std::function<void()> applyFileDlpPolicy;
    std::function<void()> applyFileVaultPolicy;
    std::function<void(nlohmann::json document)> notifyToAppJson;
};

// The daemon's own: the notifier, the trusted clock, the uninstall teardown and the entry points
// of the other subsystems, on the system clock and the system's trusted roots.
LoopServices daemonLoopServices();

// The download settings for one sync: the loops' limits, the backend's trust, and `backendHost`
// as the only host that gets the session's credentials.
FileDownloadOptions downloadOptionsFor(const LoopServices& services, const std::string& backendHost);
