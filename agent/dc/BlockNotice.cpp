/*
 * Turns a policy read into at most one user notice, by comparing the caller's remembered action
 * with the new one and building the message through the notification service.
 */
#include "dc/BlockNotice.h"

#include <string>

#include "log.h"
#include "notification/NotificationContext.h"
#include "notification/NotificationService.h"
#include "notifier/NoticeSink.h"

void showBlockNotice(ACTION_TO_APPLY& lastAction, int globalAction, const BlockNotice& notice) {
    if (lastAction != ACTION_BLOCK && globalAction == ACTION_BLOCK) {
        const auto& service = notification::NotificationService::getInstance();
        notification::NotificationContext context;
        const notification::NotificationContext* withContext = nullptr;
        if (!notice.deviceName.empty()) {
            context.setDeviceName(std::string(notice.deviceName));
            withContext = &context;
        }
        noticeSink().notify(service.getMessage(notice.type, withContext, std::string()).toSingleLine());
        LOG_INFO(LOGGER_DC, "{} [{}]", notice.logPrefix, notice.sentText);
    }
    // Updated even when no notice went out, so block, allow, block sends two notices and block,
    // block sends one.
    lastAction = static_cast<ACTION_TO_APPLY>(globalAction);
}
