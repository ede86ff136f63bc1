#pragma once
// Which links may be opened: the target of a link campaign and the links inside a message body.
// Only strict https links to hosts on the organisation's allow-list and well-formed mailto links
// without attachments pass. A wildcard allow-list entry never reaches across a public suffix, so
// "*.co.uk" or "*.github.io" allows nothing under it. Every malformed input is a refusal.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

#include "app/itsm/model/json_read.h"
#include "app/itsm/model/render_spec.h"

enum class LinkVerdictKind { allowed, notHttps, malformed, hostNotAllowed };

struct LinkOpenIntent {
    QUrl url;
    QString campaignId;
    QString subKind;  // "installer" or "document"
    std::optional<QString> fileName;
    std::optional<QString> sha256;

    // {"url", "campaign_id", "sub_kind"} and "file_name", "sha256" when present.
    jsonRead::Json toJson() const;
    bool operator==(const LinkOpenIntent&) const = default;
};

struct LinkVerdict {
    LinkVerdictKind kind = LinkVerdictKind::malformed;
    LinkTarget target;
    std::optional<LinkOpenIntent> intent;  // only when allowed
};

class LinkPolicy {
public:
    // Entries are host names or "*." and a base domain; each is trimmed, ASCII lower-cased and
    // stripped of trailing full stops, and dropped when nothing is left.
    explicit LinkPolicy(const QStringList& allowList = {});

    const QStringList& allowList() const { return allowList_; }

    // The verdict on a link campaign's target (a rendering without one is malformed).
    LinkVerdict evaluate(const RenderSpec& rendering) const;
    bool allowsBodyLink(const QUrl& uri) const;
    bool hostAllowed(const QString& host) const;

    // The text shown for a refused link, by its scheme.
    static QString refusalOf(const QUrl& uri);
    // "https://" (any case), a host of ASCII letters, digits, dots and hyphens, no port but 443,
    // then only a path, query or fragment free of white space, "<", ">", '"' and "\".
    static bool isStrictHttps(const QString& text);
    // At least 6 units, the first being "https:" in any ASCII case.
    static bool hasAsciiPrefix(const QString& text);
    // The longest public suffix of the host the table knows, or nothing.
    static std::optional<QString> publicSuffixOf(const QString& host);
    // Addresses only, and no parameter but subject, body, cc, bcc and to, none hiding an
    // attachment.
    static bool safeMailto(const QUrl& uri);
    // "A" to "Z" lower-cased, every other character left alone.
    static QString asciiLower(const QString& text);

    bool operator==(const LinkPolicy&) const = default;

private:
    bool httpsLinkAllowed(const QUrl& url, const QString& text) const;

    QStringList allowList_;
};
