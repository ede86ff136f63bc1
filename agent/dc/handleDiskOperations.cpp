/*
 * Remounts one disk read-only through diskutil and tells the user once that has worked. The
 * unmount is retried with a pause between attempts; the mount is tried once, and only after an
 * unmount succeeded.
 */
#include "dc/handleDiskOperations.h"

#include "CommandRunner.h"
#include "log.h"
#include "notification/NotificationContext.h"
#include "notification/NotificationService.h"
#include "notifier/NoticeSink.h"

void handleDiskOperations(const std::string& bsdName, platform::Clock& clock) {
    try {
        std::string output;
        bool unmounted = false;
        for (int attempt = 0; attempt < kRemountUnmountAttempts && !unmounted; ++attempt) {
            // The first attempt runs at once, so ten failed attempts cost nine pauses, 9 s in all.
            if (attempt > 0) clock.sleepFor(kRemountRetryPause);
            unmounted = CommandRunner::runCommand("diskutil unmount", {bsdName}, output);
        }
        // The && keeps the mount from running on a disk that is still mounted; either failure ends
        // in the same error line.
        if (unmounted && CommandRunner::runCommand("diskutil mount readonly", {bsdName}, output)) {
            notification::NotificationContext context;
            context.setDeviceName(bsdName);
            noticeSink().notify(notification::NotificationService::getInstance()
                                    .getMessage(notification::NotificationType::UsbStorageReadOnly, &context, std::string())
                                    .toSingleLine());
            LOG_INFO(LOGGER_DC, "INFO: USB storage device remounted readonly successfully at Func [{}:{}]", "handleDiskOperations", __LINE__);
            return;
        }
        LOG_ERROR(LOGGER_DC, "ERROR: Failed to remount device [{}]: {}", bsdName, output);
    } catch (...) {
        // A detached thread: nothing may escape it.
    }
}
