#include "app/shell/data/support_toast.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include "app/shell/model/safe_text.h"

namespace {

constexpr qsizetype kMaxLaunchUnits = 8193;
constexpr qsizetype kMaxTagRef = 64;

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// One component of a query string: "+" is a space, "%XX" a byte of UTF-8; none on a broken escape.
std::optional<QString> decodeComponent(QStringView part) {
    QByteArray bytes;
    bytes.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
        const QChar c = part[i];
        if (c == u'+') {
            bytes.append(' ');
        } else if (c == u'%') {
            if (i + 2 >= part.size()) return std::nullopt;
            const int high = hexValue(part[i + 1]);
            const int low = hexValue(part[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            bytes.append(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            bytes.append(QString(c).toUtf8());
        }
    }
    return QString::fromUtf8(bytes);
}

// The pairs of a query string (a later key wins); none when it cannot be read.
std::optional<QHash<QString, QString>> splitQuery(const QString& query) {
    QHash<QString, QString> pairs;
    for (const QStringView piece : QStringView(query).split(u'&')) {
        if (piece.isEmpty()) continue;
        const qsizetype equals = piece.indexOf(u'=');
        const std::optional<QString> key = decodeComponent(equals < 0 ? piece : piece.left(equals));
        const std::optional<QString> value = decodeComponent(equals < 0 ? QStringView() : piece.mid(equals + 1));
        if (!key || !value) return std::nullopt;
        pairs.insert(*key, *value);
    }
    return pairs;
}

QString refForTag(const QString& ref) {
    QString kept;
    for (const QChar c : ref) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-') kept.append(c);
    }
    return kept.left(kMaxTagRef);
}

}  // namespace

SupportToast SupportToast::of(const SupportNotice& notice) {
    return {ShellToast{QStringLiteral("support-") + refForTag(notice.ticketRef), kSupportToastGroup,
                       QStringLiteral("Varn · Support"), SafeText::cut(SafeText::xmlChars(notice.title), 80),
                       SafeText::cut(SafeText::xmlChars(notice.text), 200),
                       QStringLiteral("action=support&ticket=") + QString::fromLatin1(QUrl::toPercentEncoding(notice.ticketId)),
                       false}};
}

std::optional<QString> SupportToast::ticketOf(const QString& launch) {
    const QString trimmed = launch.trimmed();
    // Refused before parsing: a huge text never reaches the parser.
    if (trimmed.isEmpty() || trimmed.size() > kMaxLaunchUnits) return std::nullopt;
    const std::optional<QHash<QString, QString>> query = splitQuery(trimmed);
    if (!query || query->value(QStringLiteral("action")) != QStringLiteral("support")) return std::nullopt;
    static const QRegularExpression ticket(QStringLiteral("^[0-9A-Za-z-]{1,64}\\z"));
    const QString id = query->value(QStringLiteral("ticket"));
    return ticket.match(id).hasMatch() ? id : QString();
}
