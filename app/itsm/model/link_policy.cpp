/*
 * Decides whether a link may be opened. `evaluate` judges a campaign's target and gives a verdict
 * with an intent when it passes, while `allowsBodyLink` judges a link from a body and gives only
 * yes or no. Both https paths combine the strict text pattern, the parsed URL's parts and
 * `hostAllowed`, which compares the host with the allow-list normalised in the constructor. Mailto
 * links take a separate path, where addresses and parameters are percent-decoded before they are
 * tested.
 */
#include "app/itsm/model/link_policy.h"

#include <QRegularExpression>

#include <string>
#include <unordered_set>
#include <vector>

#include "app/itsm/model/percent_decode.h"
#include "app/itsm/model/public_suffix_table.h"

namespace {

// White space as ECMAScript's "\s" counts it (PCRE's own "\s" differs outside ASCII).
#define ECMA_SPACE \
    "\\x{09}-\\x{0D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"

const QRegularExpression& strictHttpsPattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("https://[A-Za-z0-9.-]+(?::443)?(?:[/?#][^" ECMA_SPACE "<>\"\\\\]*)?")));
    return pattern;
}

const QRegularExpression& addressPattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._+'-]+@[A-Za-z0-9.-]+")));
    return pattern;
}

// Left unanchored on purpose: the word counts at the start of the text or after "&", "?" or ";",
// with white space allowed around it, as in "hi& attachment =x".
const QRegularExpression& attachPattern() {
    static const QRegularExpression pattern(QStringLiteral("(^|[&?;])[" ECMA_SPACE "]*attach(ment)?[" ECMA_SPACE "]*="),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

#undef ECMA_SPACE

struct SuffixSets {
    std::unordered_set<std::string_view> exceptions;
    std::unordered_set<std::string_view> wildcardBases;
    std::unordered_set<std::string_view> rules;
};

// Built on first use and then shared. The sets hold views, so the table's text has to outlive
// them.
const SuffixSets& suffixSets() {
    static const SuffixSets sets = [] {
        const PublicSuffixRules& table = publicSuffixRules();
        return SuffixSets{{table.exceptions.begin(), table.exceptions.end()},
                          {table.wildcardBases.begin(), table.wildcardBases.end()},
                          {table.rules.begin(), table.rules.end()}};
    }();
    return sets;
}

// "Example.COM. " becomes "example.com". Allow-list entries and tested hosts both go through here,
// so they compare as equal text.
QString normalisedHost(const QString& text) {
    QString host = LinkPolicy::asciiLower(text.trimmed());
    while (host.endsWith(u'.')) host.chop(1);
    return host;
}

// Addresses separated by commas, each trimmed; `allowNone` lets one empty part through.
bool addressList(const QString& text, bool allowNone) {
    const QStringList parts = text.split(u',');
    // Splitting an empty text yields one empty part, which is how "cc=" gets through. A trailing
    // comma yields two parts, and the empty one is refused.
    if (allowNone && parts.size() == 1 && parts.front().trimmed().isEmpty()) return true;
    for (const QString& part : parts) {
        if (!addressPattern().match(part.trimmed()).hasMatch()) return false;
    }
    return true;
}

bool hidesAttachment(const QString& text) { return attachPattern().match(text).hasMatch(); }

bool mailtoParameterSafe(const QString& part) {
    static const QStringList kNames = {QStringLiteral("subject"), QStringLiteral("body"), QStringLiteral("cc"),
                                       QStringLiteral("bcc"), QStringLiteral("to")};
    const qsizetype equals = part.indexOf(u'=');
    // A parameter without "=" is all name and has an empty value.
    const QString name = equals < 0 ? part : part.left(equals);
    const QString value = equals < 0 ? QString() : part.mid(equals + 1);

    // A name encoded twice ("%2561ttach") must not decode to something else the second time.
    const std::optional<QString> once = percentDecodeStrict(name);
    const std::optional<QString> twice = once ? percentDecodeStrict(*once) : std::nullopt;
    if (!twice) return false;
    const QString plainName = LinkPolicy::asciiLower(once->trimmed());
    // Both decodings must agree: "%73ubject" gives "subject" twice and passes, while "%2573ubject"
    // gives "%73ubject" first and is refused.
    if (!kNames.contains(plainName) || LinkPolicy::asciiLower(twice->trimmed()) != plainName) return false;

    // "+" is read as a space here, as form decoding does, so the attachment test sees such a space
    // as white space.
    const std::optional<QString> decoded = percentDecodeStrict(QString(value).replace(u'+', QStringLiteral("%20")));
    if (!decoded || hidesAttachment(*decoded)) return false;
    // A value that cannot be decoded a second time is no reason to refuse: "100%25" becomes
    // "100%", which is ordinary text.
    if (const std::optional<QString> again = percentDecodeStrict(*decoded); again && hidesAttachment(*again)) return false;

    if (plainName == u"cc" || plainName == u"bcc" || plainName == u"to") {
        const std::optional<QString> addresses = percentDecodeStrict(value);
        if (!addresses || !addressList(*addresses, true)) return false;
    }
    return true;
}

}  // namespace

jsonRead::Json LinkOpenIntent::toJson() const {
    jsonRead::Json out = jsonRead::Json::object();
    out["url"] = url.toString(QUrl::FullyEncoded).toStdString();
    out["campaign_id"] = campaignId.toStdString();
    out["sub_kind"] = subKind.toStdString();
    // Absent values leave their key out instead of writing null.
    if (fileName) out["file_name"] = fileName->toStdString();
    if (sha256) out["sha256"] = sha256->toStdString();
    return out;
}

LinkPolicy::LinkPolicy(const QStringList& allowList) {
    for (const QString& entry : allowList) {
        QString normal = normalisedHost(entry);
        if (!normal.isEmpty()) allowList_.push_back(std::move(normal));
    }
}

LinkVerdict LinkPolicy::evaluate(const RenderSpec& rendering) const {
    if (!rendering.link) return {LinkVerdictKind::malformed, {}, std::nullopt};
    const LinkTarget& target = *rendering.link;
    // The scheme is tested first, so an http link is reported as `notHttps` and not as malformed.
    if (asciiLower(target.url.scheme()) != u"https") return {LinkVerdictKind::notHttps, target, std::nullopt};
    // The encoded form gives an international name in its ASCII spelling, the only one the strict
    // pattern admits.
    const QString host = target.url.host(QUrl::FullyEncoded);
    // The raw text is matched as well as the parsed URL, since `QUrl` may tidy what it parses. A
    // port of -1 means that none was given.
    if (!isStrictHttps(target.rawUrl) || host.isEmpty() || !target.url.userInfo().isEmpty() ||
        (target.url.port() != -1 && target.url.port() != 443)) {
        return {LinkVerdictKind::malformed, target, std::nullopt};
    }
    if (!hostAllowed(host)) return {LinkVerdictKind::hostNotAllowed, target, std::nullopt};
    return {LinkVerdictKind::allowed, target, LinkOpenIntent{target.url, rendering.id, rendering.subKind, target.fileName, target.sha256}};
}

bool LinkPolicy::allowsBodyLink(const QUrl& uri) const {
    if (!uri.isValid()) return false;
    const QString scheme = asciiLower(uri.scheme());
    if (scheme == u"mailto") return safeMailto(uri);
    // Here there is no raw text, so the URL's fully encoded form is matched instead.
    if (scheme == u"https") return httpsLinkAllowed(uri, uri.toString(QUrl::FullyEncoded));
    return false;
}

bool LinkPolicy::httpsLinkAllowed(const QUrl& url, const QString& text) const {
    const QString host = url.host(QUrl::FullyEncoded);
    return isStrictHttps(text) && !host.isEmpty() && url.userInfo().isEmpty() && (url.port() == -1 || url.port() == 443) &&
           hostAllowed(host);
}

bool LinkPolicy::hostAllowed(const QString& host) const {
    const QString normal = normalisedHost(host);
    if (normal.isEmpty()) return false;
    for (const QString& entry : allowList_) {
        // A plain entry matches that one host and not its subdomains.
        if (!entry.startsWith(u"*.")) {
            if (entry == normal) return true;
            continue;
        }
        const QString base = entry.mid(2);
        // The dot in front of the base makes "*.example.com" match "a.example.com" but neither
        // "example.com" nor "badexample.com".
        if (base.isEmpty() || !normal.endsWith(u'.' + base)) continue;
        const std::optional<QString> suffix = publicSuffixOf(normal);
        if (!suffix) return true;
        // For "*.co.uk" and "shop.co.uk" the suffix "co.uk" equals the base, so the entry is
        // passed over; for "*.example.com" the suffix "com" is shorter and the host is allowed.
        // Later entries still get their turn.
        if (*suffix == base || suffix->endsWith(u'.' + base)) continue;  // would reach across a public suffix
        return true;
    }
    return false;
}

// Chooses by scheme alone without consulting the policy, so the text means something only once a
// link has been refused.
QString LinkPolicy::refusalOf(const QUrl& uri) {
    const QString scheme = asciiLower(uri.scheme());
    if (scheme == u"mailto") return QStringLiteral("Blocked: Unsupported mailto link parameters.");
    if (scheme == u"https") return QStringLiteral("Blocked: Link domain is not on your organisation's allowlist.");
    return QStringLiteral("Blocked: Unsupported link type.");
}

bool LinkPolicy::isStrictHttps(const QString& text) {
    if (text.size() <= 7 || asciiLower(text.left(8)) != u"https://") return false;
    return strictHttpsPattern().match(QStringLiteral("https://") + text.mid(8)).hasMatch();
}

bool LinkPolicy::hasAsciiPrefix(const QString& text) { return text.size() >= 6 && asciiLower(text.left(6)) == u"https:"; }

std::optional<QString> LinkPolicy::publicSuffixOf(const QString& host) {
    const SuffixSets& sets = suffixSets();
    const std::string text = host.toStdString();
    const std::string_view view(text);
    std::vector<std::size_t> labelStarts{0};
    for (std::size_t at = view.find('.'); at != std::string_view::npos; at = view.find('.', at + 1)) labelStarts.push_back(at + 1);

    // Candidates run from the whole host to its last label, so the first hit is the longest.
    for (std::size_t i = 0; i < labelStarts.size(); ++i) {
        const std::string_view candidate = view.substr(labelStarts[i]);
        const bool labelFollows = i + 1 < labelStarts.size();
        // An exception is itself not a suffix; what follows its first label is. It is tested
        // before the rules so that it overrides a wildcard covering the same name.
        if (sets.exceptions.count(candidate) != 0) {
            if (!labelFollows) return std::nullopt;
            return QString::fromStdString(std::string(view.substr(labelStarts[i + 1])));
        }
        if (sets.rules.count(candidate) != 0) return QString::fromStdString(std::string(candidate));
        // A wildcard base covers exactly one more label: with "ck" as a base, "foo.ck" is itself a
        // suffix.
        if (labelFollows && sets.wildcardBases.count(view.substr(labelStarts[i + 1])) != 0) {
            return QString::fromStdString(std::string(candidate));
        }
    }
    return std::nullopt;
}

bool LinkPolicy::safeMailto(const QUrl& uri) {
    if (!uri.isValid()) return false;
    const std::optional<QString> path = percentDecodeStrict(uri.path(QUrl::FullyEncoded));
    // At least one recipient is required in the path, unlike in "cc", "bcc" and "to".
    if (!path || !addressList(*path, false)) return false;
    if (!uri.hasQuery()) return true;
    // An ampersand still written as an HTML entity would otherwise leave a name like "amp;cc",
    // which no known parameter matches.
    const QString query = uri.query(QUrl::FullyEncoded).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    for (const QString& part : query.split(u'&', Qt::SkipEmptyParts)) {
        if (!mailtoParameterSafe(part)) return false;
    }
    return true;
}

QString LinkPolicy::asciiLower(const QString& text) {
    // Works without Unicode case rules, so no character outside ASCII can turn into an ASCII
    // letter.
    QString lower = text;
    for (QChar& c : lower) {
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return lower;
}
