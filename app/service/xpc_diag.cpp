#include "app/service/xpc_diag.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "app/process/tick_source.h"
#include "app/service/log_masking.h"

namespace {
std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> installed;
    return installed;
}
}  // namespace

void xpcDiag(const QString& text) {
    const QString masked = maskSecrets(text);
    if (sink()) {
        sink()(masked);
        return;
    }
    const QByteArray line = masked.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

QString xpcDiagTime() {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(tickSource().now().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(since.count()).toString(Qt::ISODateWithMs);
}

void setXpcDiagSink(std::function<void(const QString&)> sink_) { sink() = std::move(sink_); }

QString describePush(const QVariant& push) {
    if (push.typeId() != QMetaType::QVariantMap) {
        return QStringLiteral("not a map (%1)").arg(QLatin1String(push.metaType().name() ? push.metaType().name() : "invalid"));
    }
    const QVariantMap map = push.toMap();
    const QVariant command = map.value(QStringLiteral("command"));
    const QString shownCommand = command.typeId() == QMetaType::QString ? u'"' + command.toString().left(64) + u'"'
                                                                        : QStringLiteral("none");
    const qsizetype size = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact).size();
    return QStringLiteral("command %1, %2 bytes").arg(shownCommand).arg(size);
}
