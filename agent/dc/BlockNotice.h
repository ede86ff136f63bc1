#pragma once
// The notification step of the device modules that tell the user: one notice when the family
// turns to block, none while it stays blocked.

#include <string_view>

#include "coreUtility/ActionToApply.h"
#include "notification/NotificationTypes.h"

struct BlockNotice {
    notification::NotificationType type;
    std::string_view logPrefix;    // the log line is "<logPrefix> [<sentText>]"
    std::string_view sentText;
    std::string_view deviceName;   // the notice's device name; empty: no context
};

// Sends the notice when `lastAction` is not block and `globalAction` is; then sets `lastAction`
// to `globalAction` in every case.
void showBlockNotice(ACTION_TO_APPLY& lastAction, int globalAction, const BlockNotice& notice);
