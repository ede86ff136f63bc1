#pragma once
// The daemon's notice sink: everything goes to the process-wide notifier.

#include "notifier/NoticeSink.h"

class NotifierNoticeSink final : public NoticeSink {
public:
    void notify(std::string message) override;
    bool report(ReportingInfo record) override;
    bool reportAndSend(ReportingInfo record) override;
    void storeDiskRecoveryKey(DiskRecoveryInfo record) override;
    std::string getTimestampWithTimeZone() override;
};

// Installs the notifier-backed sink for the rest of the process.
void installNotifierNoticeSink();
