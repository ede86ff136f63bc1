/*
 * Gives startInstalledAppUploader an empty body, so calling it has no effect.
 */
#include "Zeph/PendingSubsystems.h"

void startInstalledAppUploader() {}
