#include "app/shell/app/shell_launch.h"

#include <QStringList>

#include <map>

#include "app/itsm/model/percent_decode.h"

namespace {

// The pairs of a URL query string, percent-decoded ("+" is a blank); nothing when one is malformed.
std::optional<std::map<QString, QString>> queryPairs(const QString& text) {
    std::map<QString, QString> pairs;
    for (const QString& part : text.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(u'=');
        QString key = equals < 0 ? part : part.left(equals);
        QString value = equals < 0 ? QString() : part.mid(equals + 1);
        const auto decodedKey = percentDecodeStrict(key.replace(u'+', u' '));
        const auto decodedValue = percentDecodeStrict(value.replace(u'+', u' '));
        if (!decodedKey || !decodedValue) return std::nullopt;
        pairs.emplace(*decodedKey, *decodedValue);  // the first of a repeated key stands
    }
    return pairs;
}

QString filterText(InboxFilter filter) {
    switch (filter) {
        case InboxFilter::all: return QStringLiteral("InboxFilter.all");
        case InboxFilter::campaigns: return QStringLiteral("InboxFilter.campaigns");
        case InboxFilter::security: return QStringLiteral("InboxFilter.security");
        case InboxFilter::system: return QStringLiteral("InboxFilter.system");
    }
    return {};
}

}  // namespace

std::optional<ShellLaunch> ShellLaunch::parse(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxLength) return std::nullopt;
    const auto pairs = queryPairs(trimmed);
    if (!pairs) return std::nullopt;
    const auto value = [&pairs](const char* key) -> std::optional<QString> {
        const auto found = pairs->find(QLatin1String(key));
        return found == pairs->end() ? std::nullopt : std::optional<QString>(found->second);
    };
    if (value("action") != QStringLiteral("inbox")) return std::nullopt;

    ShellLaunch launch;
    const QString filter = value("filter").value_or(QString());
    if (filter == u"security") {
        launch.filter = InboxFilter::security;
    } else if (filter == u"system") {
        launch.filter = InboxFilter::system;
    } else if (filter == u"campaigns") {
        launch.filter = InboxFilter::campaigns;
    }
    if (const auto since = value("since")) {
        bool whole = false;
        const qlonglong ms = since->toLongLong(&whole);
        if (whole && ms >= -kMaxSinceMs && ms <= kMaxSinceMs) launch.since = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    }
    if (const auto open = value("open"); open && !open->isEmpty()) launch.openId = *open;
    return launch;
}

QString ShellLaunch::toString() const {
    return QStringLiteral("ShellLaunch(%1, %2, %3)")
        .arg(filterText(filter), openId.value_or(QStringLiteral("null")),
             since ? since->toString(Qt::ISODateWithMs) : QStringLiteral("null"));
}
