// The notifier's error-report helpers; they touch no notifier state, so code that cannot depend
// on the whole notifier (the device modules) links only this.

#include "notifier.h"
#include "varn/ErrorReporting.h"

void notifier::notifyToSentry(std::string message) { varn::sentryError(message); }

void notifier::notifyToSentryInfo(std::string message) { varn::sentryInfo(message); }
