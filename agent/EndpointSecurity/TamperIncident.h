#pragma once
// A tamper incident: something weakened the agent's protection (a kill attempt, a protected file
// touched, Full Disk Access withdrawn). The record goes to the notifier, which stores it and sends
// it to the backend.

#include <string>

#include "notifier/ReportRecords.h"

class GlobalConfigs;
class notifier;

// The incident's record, with the time stamp, user, hardware id, agent version and operating
// system read now.
ReportingInfo tamperIncidentRecord(notifier& target, const GlobalConfigs& configs, const std::string& title,
                                   const std::string& detail);

// Handed to the notifier's worker, which stores it and queues it for the report thread, when
// `async` (the caller never waits on the store); otherwise stored and sent on this thread before
// it returns.
void raiseTamperIncident(const std::string& title, const std::string& detail, bool async);
void raiseTamperIncident(notifier& target, const GlobalConfigs& configs, const std::string& title,
                         const std::string& detail, bool async);
