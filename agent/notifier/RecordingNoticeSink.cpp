/*
 * Keeps each notice, incident and recovery key in memory behind one mutex, so one thread can
 * record while another reads. The readers return copies made under the lock, so a result is a
 * snapshot that later calls do not change. Nothing is sent or stored elsewhere, and the reporting
 * calls answer true.
 */
#include "notifier/RecordingNoticeSink.h"

void RecordingNoticeSink::notify(std::string message) {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(message));
}

bool RecordingNoticeSink::report(ReportingInfo record) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(record));
    return true;
}

bool RecordingNoticeSink::reportAndSend(ReportingInfo record) {
    std::lock_guard lock(mutex_);
    // Copied first and moved second; the other way round, reports_ would receive a moved-from
    // record.
    reports_.push_back(record);
    sentReports_.push_back(std::move(record));
    return true;
}

void RecordingNoticeSink::storeDiskRecoveryKey(DiskRecoveryInfo record) {
    std::lock_guard lock(mutex_);
    recoveryKeys_.push_back(std::move(record));
}

std::string RecordingNoticeSink::getTimestampWithTimeZone() {
    std::lock_guard lock(mutex_);
    return timestamp_;
}

std::vector<std::string> RecordingNoticeSink::notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
}

std::vector<ReportingInfo> RecordingNoticeSink::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

std::vector<ReportingInfo> RecordingNoticeSink::sentReports() const {
    std::lock_guard lock(mutex_);
    return sentReports_;
}

std::vector<DiskRecoveryInfo> RecordingNoticeSink::recoveryKeys() const {
    std::lock_guard lock(mutex_);
    return recoveryKeys_;
}

void RecordingNoticeSink::setTimestamp(std::string timestamp) {
    std::lock_guard lock(mutex_);
    timestamp_ = std::move(timestamp);
}
