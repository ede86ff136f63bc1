/*
 * Turns two loosely shaped JSON objects, a fallback time and logo bytes into one filled-in frame.
 * A refused value costs only its own field: the optional ones stay empty, while the company name
 * and the time fall back to a default. Campaign references can also be built from an id, in the
 * same form that is accepted on reading.
 */
#include "app/itsm/model/trust_context.h"

#include <QRegularExpression>

#include <algorithm>

using jsonRead::Json;

namespace {

// Nothing that reads as markup: no "<" followed by a letter, "/", "!" or "?".
bool plainText(const QString& text) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("(?:[^<]|<[^A-Za-z/!?])*<?")));
    return pattern.match(text).hasMatch();
}

// Text over the limit is refused, not cut: with a limit of 64, a text of 65 UTF-16 units gives
// nullopt.
std::optional<QString> plainField(const Json* object, const char* key, qsizetype limit) {
    std::optional<QString> text = jsonRead::readNonEmptyString(jsonRead::member(object, key));
    if (!text || text->size() > limit || !plainText(*text)) return std::nullopt;
    return text;
}

bool isUpperHex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

}  // namespace

TrustContext TrustContext::fromJson(const Json* trust, const Json* branding, jsonRead::Instant fallbackSentAt,
                                    std::optional<QByteArray> logoBytes) {
    trust = jsonRead::readMap(trust);
    branding = jsonRead::readMap(branding);
    TrustContext context;
    context.companyName = plainField(branding, "company_name", 64).value_or(QStringLiteral("Your organization"));
    context.sentAt = jsonRead::readDateTime(jsonRead::member(trust, "sent_at")).value_or(fallbackSentAt);
    context.senderTeam = plainField(trust, "sender_team", 64);
    context.authorName = plainField(trust, "author_name", 128);
    context.audienceReason = plainField(trust, "audience_reason", 160);
    const Json* reference = jsonRead::member(trust, "campaign_ref");
    // get_ref throws on a value of another type, so the type is checked first.
    if (reference != nullptr && reference->is_string()) {
        const QString text = QString::fromStdString(reference->get_ref<const std::string&>());
        // 4 characters of prefix and 8 digits make 12; "CMP-0a1b2c3d" fails on its lower-case
        // letters.
        if (text.size() == 12 && text.startsWith(u"CMP-") && std::all_of(text.begin() + 4, text.end(), isUpperHex)) {
            context.campaignRef = text;
        }
    }
    context.logoBytes = std::move(logoBytes);
    return context;
}

QString TrustContext::campaignRefFor(const QString& campaignId) {
    // "3f2a-9c01-77" becomes "3F2A9C0177" and then "CMP-3F2A9C01".
    const QString compact = QString(campaignId).remove(u'-').toUpper();
    if (compact.size() < 8 || !std::all_of(compact.begin(), compact.begin() + 8, isUpperHex)) return QStringLiteral("unknown");
    return QStringLiteral("CMP-") + compact.left(8);
}
