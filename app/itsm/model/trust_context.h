#pragma once
// The sender frame shown around every campaign: organisation, sending team, author, why the user
// receives it, when it was sent, a short campaign reference and the organisation's logo. Every
// text from the delivery is taken only as short plain text.

#include <QByteArray>
#include <QString>

#include <optional>

#include "app/itsm/model/json_read.h"

struct TrustContext {
    QString companyName;  // "Your organization" when the branding has none
    jsonRead::Instant sentAt;
    std::optional<QString> senderTeam;
    std::optional<QString> authorName;
    std::optional<QString> audienceReason;
    std::optional<QString> campaignRef;  // "CMP-" and 8 upper-case hexadecimal digits
    std::optional<QByteArray> logoBytes;  // the logo whose digest the engine confirmed

    // From the delivery's `trust` object and the feed's `branding` (either may be anything);
    // `fallbackSentAt` when the delivery names no valid time. Never fails.
    static TrustContext fromJson(const jsonRead::Json* trust, const jsonRead::Json* branding, jsonRead::Instant fallbackSentAt,
                                 std::optional<QByteArray> logoBytes = std::nullopt);
    // "CMP-" and the first 8 characters of the id without dashes, upper-cased, when those are
    // hexadecimal digits; else "unknown".
    static QString campaignRefFor(const QString& campaignId);

    bool operator==(const TrustContext&) const = default;
};
