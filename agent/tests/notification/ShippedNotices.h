#pragma once
// The shipped notice templates, loaded once per test program as the daemon renders its notices.
// Needs ZEPH_SHIPPED_NOTIFICATIONS_DIR from the test's build file.

#include "notification/NotificationService.h"

namespace notification::testing {

inline const NotificationService& shippedNotices() {
    static NotificationService* service = [] {
        auto* created = new NotificationService();
        created->loadTemplates(ZEPH_SHIPPED_NOTIFICATIONS_DIR);
        return created;
    }();
    return *service;
}

}  // namespace notification::testing
