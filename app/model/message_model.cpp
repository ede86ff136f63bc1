#include "app/model/message_model.h"

#include <chrono>

#include "app/process/tick_source.h"

namespace {

bool absentOr(const QVariantMap& push, const QString& key, QMetaType::Type type) {
    const auto found = push.constFind(key);
    return found == push.constEnd() || !found->isValid() || found->typeId() == type;
}

}  // namespace

std::optional<MessageModel> MessageModel::fromJson(const QVariantMap& push, QString& error) {
    const struct {
        const char* key;
        QMetaType::Type type;
        const char* what;
    } fields[] = {
        {"command", QMetaType::QString, "a text"},
        {"message", QMetaType::QString, "a text"},
        {"os", QMetaType::QString, "a text"},
        {"side_popup_show", QMetaType::Bool, "a bool"},
    };
    for (const auto& field : fields) {
        if (!absentOr(push, QLatin1String(field.key), field.type)) {
            error = QStringLiteral("\"%1\" is not %2").arg(QLatin1String(field.key), QLatin1String(field.what));
            return std::nullopt;
        }
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(tickSource().now().time_since_epoch());
    return MessageModel{push.value(QStringLiteral("command")).toString(), push.value(QStringLiteral("message")).toString(),
                        QDateTime::fromMSecsSinceEpoch(now.count())};
}
