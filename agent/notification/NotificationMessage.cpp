/*
 * Gives a notice as one line and its texts as wide strings; each result is a new string, so the
 * stored fields never change.
 */
#include "notification/NotificationMessage.h"

#include "notification/TextFormat.h"

namespace notification {

std::string NotificationMessage::toSingleLine() const { return body.empty() ? title : body; }

std::wstring NotificationMessage::toSingleLineW() const { return format::toWide(toSingleLine()); }

std::wstring NotificationMessage::titleW() const { return format::toWide(title); }

std::wstring NotificationMessage::bodyW() const { return format::toWide(body); }

}  // namespace notification
