#include "app/shell/model/security_toast.h"

#include <QHash>
#include <QUrl>

#include <algorithm>

#include "app/config/itsm_config.h"
#include "app/shell/model/safe_text.h"

namespace {

constexpr qsizetype kMaxItems = 20;
constexpr qsizetype kTitleUnits = 80;
constexpr qsizetype kTextUnits = 200;
constexpr qsizetype kBodyUnits = 300;
constexpr qsizetype kMaxTagUnits = 64;
constexpr qsizetype kMaxEncodedId = 256;

QString capped(const QString& text, qsizetype units) { return SafeText::cut(SafeText::xmlChars(text), units); }

bool isBlock(SecurityEventKind kind) {
    return kind == SecurityEventKind::usbBlocked || kind == SecurityEventKind::deviceBlocked ||
           kind == SecurityEventKind::uploadBlocked || kind == SecurityEventKind::appBlocked;
}

QString encodedId(const QString& id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); }

}  // namespace

QString toastHash(const QString& text) {
    quint32 hash = 2166136261u;
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

QString SecurityToastContent::tag() const {
    if (count > 1 || items.isEmpty()) return QStringLiteral("merged");
    const QString tag = QStringLiteral("event-") + items.front().id;
    return tag.size() > kMaxTagUnits ? QStringLiteral("event-") + toastHash(items.front().id) : tag;
}

QString SecurityToastContent::launchArgument() const {
    if (count <= 1 && !items.isEmpty()) {
        const QString encoded = encodedId(items.front().id);
        if (encoded.size() <= kMaxEncodedId) return QStringLiteral("action=inbox&filter=security&open=") + encoded;
    }
    // Whole milliseconds, the fraction dropped toward the past (a QDateTime holds no finer part).
    return QStringLiteral("action=inbox&filter=security&since=") + QString::number(since.toMSecsSinceEpoch());
}

SecurityToastPolicy SecurityToastPolicy::fromSettings() {
    return {static_cast<int>(ItsmConfig::value(ItsmKey::shellToastMergeThreshold)),
            ItsmConfig::_min(ItsmKey::shellToastMergeWindowMin)};
}

QString SecurityToastPolicy::_header(const std::optional<QString>& name) {
    if (name && *name != QStringLiteral("Varn")) return QStringLiteral("Varn · ") + *name;
    return QStringLiteral("Varn");
}

SecurityToastContent SecurityToastPolicy::single(const InboxItem& item) const {
    const SecurityEventKind kind = item.eventKind.value_or(SecurityEventKind::other);
    SecurityToastContent content;
    content.header = _header(item.protectionNamed ? std::optional<QString>(protectionNameOf(kind)) : QStringLiteral("Varn"));
    content.title = capped(item.title, kTitleUnits);
    content.body = capped(item.body.value_or(item.summary), kTextUnits);
    content.items = {item};
    content.count = 1;
    content.since = item.time;
    content.kind = kind;
    content.critical = wordsOf(kind).critical;
    return content;
}

SecurityToastContent SecurityToastPolicy::contentFor(const InboxItem& item, const QList<InboxItem>& recent) const {
    const QDateTime from = item.time.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(window).count());
    QList<InboxItem> folded;
    QHash<QString, qsizetype> placeOf;
    const auto fold = [&](const InboxItem& event) {
        const auto found = placeOf.constFind(event.id);
        if (found != placeOf.cend()) {
            folded[*found] = event;
        } else {
            placeOf.insert(event.id, folded.size());
            folded.append(event);
        }
    };
    for (const InboxItem& event : recent) {
        if (event.kind == InboxKind::security && event.time >= from && event.time <= item.time) fold(event);
    }
    fold(item);
    std::stable_sort(folded.begin(), folded.end(), [](const InboxItem& a, const InboxItem& b) { return a.time > b.time; });
    if (folded.size() < threshold) return single(item);

    // Kinds in the order of their newest event.
    QList<SecurityEventKind> kinds;
    QHash<int, int> counts;
    for (const InboxItem& event : folded) {
        const SecurityEventKind kind = event.eventKind.value_or(SecurityEventKind::other);
        if (!counts.contains(static_cast<int>(kind))) kinds.append(kind);
        ++counts[static_cast<int>(kind)];
    }
    const bool allBlocked = std::all_of(kinds.begin(), kinds.end(), isBlock);
    QStringList parts;
    for (const SecurityEventKind kind : kinds) {
        const int n = counts.value(static_cast<int>(kind));
        const SecurityEventWords& words = wordsOf(kind);
        QString part = QString::number(n) + u' ' + eventWord(n == 1 ? words.singular : words.plural);
        if (!allBlocked) part += u' ' + eventWord(words.verb);
        parts << part;
    }
    QString phrase = parts.size() == 1 ? parts.front() : parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) +
                                                             QStringLiteral(" and ") + parts.back();
    QString lead = phrase.left(1).toUpper() + phrase.mid(1);
    if (allBlocked) lead += QStringLiteral(" blocked");
    const bool reassuring = std::all_of(folded.begin(), folded.end(), [](const InboxItem& event) { return event.mayReassure(); });
    const InboxItem& newest = folded.front();
    const QString tail = reassuring ? QString() : QStringLiteral(" Latest: ") + capped(newest.body.value_or(newest.title), kTextUnits);

    const std::optional<SecurityEventKind> only = kinds.size() == 1 ? std::optional(kinds.front()) : std::nullopt;
    const bool allNamed = std::all_of(folded.begin(), folded.end(), [](const InboxItem& event) { return event.protectionNamed; });

    SecurityToastContent content;
    content.header = _header(only && allNamed ? std::optional<QString>(protectionNameOf(*only)) : std::nullopt);
    if (only) {
        const SecurityEventWords& words = wordsOf(*only);
        content.title = QString::number(folded.size()) + u' ' + eventWord(words.plural) + u' ' + eventWord(words.verb);
    } else {
        content.title = allBlocked ? QStringLiteral("%1 items blocked").arg(folded.size())
                                   : QStringLiteral("%1 security events").arg(folded.size());
    }
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(window).count();
    content.body = capped(lead + QStringLiteral(" in the last %1 min.").arg(minutes) + tail, kBodyUnits);
    content.items = folded.mid(0, kMaxItems);
    content.count = static_cast<int>(folded.size());
    content.since = folded.back().time;
    content.kind = only;
    content.critical = std::any_of(folded.begin(), folded.end(), [](const InboxItem& event) {
        return wordsOf(event.eventKind.value_or(SecurityEventKind::other)).critical;
    });
    return content;
}
