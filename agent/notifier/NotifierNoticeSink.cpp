#include "notifier/NotifierNoticeSink.h"

#include "notifier.h"

void NotifierNoticeSink::notify(std::string message) { notifier::getInstance().notify(std::move(message)); }

// Device and application control report from the Endpoint Security delivery queue: their
// incidents are handed to the notifier's worker rather than stored on the caller's thread.
bool NotifierNoticeSink::report(ReportingInfo record) {
    return notifier::getInstance().handOffIncident(std::move(record), false);
}

bool NotifierNoticeSink::reportAndSend(ReportingInfo record) {
    return notifier::getInstance().handOffIncident(std::move(record), true);
}

void NotifierNoticeSink::storeDiskRecoveryKey(DiskRecoveryInfo record) {
    notifier::getInstance().storeDiskRecoveryKey(std::move(record));
}

std::string NotifierNoticeSink::getTimestampWithTimeZone() { return notifier::getInstance().getTimestampWithTimeZone(); }

void installNotifierNoticeSink() {
    // Never destroyed: notices may still be sent while the process exits.
    static NotifierNoticeSink* const sink = new NotifierNoticeSink();
    installNoticeSink(*sink);
}
