#pragma once
// What device control, application control and FileVault send out: notices to the user,
// incidents, recovery keys. Those areas sit below the notifier (the notifier links the
// configuration store, which links them), so they reach it through this seam. The daemon installs
// the notifier-backed sink at start-up; tests install a recording one for the life of a guard.
// Error reports do not pass here: they stay `notifier::notifyToSentry`.

#include <string>

#include "notifier/ReportRecords.h"

class NoticeSink {
public:
    virtual ~NoticeSink() = default;

    virtual void notify(std::string message) = 0;
    // Both return without waiting on the incident store: callers include the Endpoint Security
    // delivery queue. False when the incident was not taken.
    virtual bool report(ReportingInfo record) = 0;
    virtual bool reportAndSend(ReportingInfo record) = 0;
    virtual void storeDiskRecoveryKey(DiskRecoveryInfo record) = 0;
    virtual std::string getTimestampWithTimeZone() = 0;
};

// The sink in force. Until the daemon installs its own, everything sent is dropped.
NoticeSink& noticeSink();

// For the daemon, once at start-up: `sink` stays in force for the rest of the process.
void installNoticeSink(NoticeSink& sink);

// Installs a sink for the life of the guard and puts the previous one back afterwards. Install
// before the threads that send notices start; the sink must outlive the guard.
class ScopedNoticeSink {
public:
    explicit ScopedNoticeSink(NoticeSink& sink);
    ~ScopedNoticeSink();
    ScopedNoticeSink(const ScopedNoticeSink&) = delete;
    ScopedNoticeSink& operator=(const ScopedNoticeSink&) = delete;

private:
    NoticeSink* previous_;
};
