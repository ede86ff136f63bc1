#pragma once
// The sink tests install in place of the notifier: it keeps everything sent, in order.

#include <mutex>
#include <string>
#include <vector>

#include "notifier/NoticeSink.h"

class RecordingNoticeSink final : public NoticeSink {
public:
    void notify(std::string message) override;
    bool report(ReportingInfo record) override;
    bool reportAndSend(ReportingInfo record) override;
    void storeDiskRecoveryKey(DiskRecoveryInfo record) override;
    std::string getTimestampWithTimeZone() override;

    std::vector<std::string> notices() const;
    std::vector<ReportingInfo> reports() const;         // report and reportAndSend alike
    std::vector<ReportingInfo> sentReports() const;     // reportAndSend only
    std::vector<DiskRecoveryInfo> recoveryKeys() const;

    // What getTimestampWithTimeZone answers.
    void setTimestamp(std::string timestamp);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> notices_;
    std::vector<ReportingInfo> reports_;
    std::vector<ReportingInfo> sentReports_;
    std::vector<DiskRecoveryInfo> recoveryKeys_;
    std::string timestamp_ = "2024-01-01 00:00:00.000";
};
