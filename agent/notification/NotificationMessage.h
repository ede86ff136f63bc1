#pragma once
// A finished notice. Only `toSingleLine()` leaves the daemon; the other fields stay inside it.

#include <string>

#include "notification/NotificationTypes.h"

namespace notification {

struct NotificationMessage {
    NotificationType type = NotificationType::Unknown;  // as asked for, also for a fallback
    std::string title;
    std::string body;
    NotificationSeverity severity = NotificationSeverity::Info;
    NotificationIcon icon = NotificationIcon::Info;
    std::string iconGlyph;  // carried unchanged, never interpreted
    std::string language;   // normalised tag of the text used
    bool isFallback = false;

    // The body when there is one, else the title; the title is never prefixed.
    std::string toSingleLine() const;
    std::wstring toSingleLineW() const;
    std::wstring titleW() const;
    std::wstring bodyW() const;
};

}  // namespace notification
