#include "notifier/NotifierNoticeSink.h"

#include "notifier.h"

void NotifierNoticeSink::notify(std::string message) { notifier::getInstance().notify(std::move(message)); }

bool NotifierNoticeSink::report(ReportingInfo record) { return notifier::getInstance().report(std::move(record)); }

bool NotifierNoticeSink::reportAndSend(ReportingInfo record) {
    return notifier::getInstance().reportAndSend(std::move(record));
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
