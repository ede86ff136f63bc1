#pragma once
// One daemon push as the inbox keeps it.

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

struct MessageModel {
    QString command;  // "" when absent
    QString message;  // "" when absent
    QDateTime receivedAt;

    // From a push map: "command" and "message" texts or absent, "os" a text or absent,
    // "side_popup_show" a bool or absent. Nothing (and `error` says why) otherwise.
    static std::optional<MessageModel> fromJson(const QVariantMap& push, QString& error);
};
