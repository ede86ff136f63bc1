#include "app/model/global_data.h"

#include <QRegularExpression>

#include "app/service/app_logger.h"

GlobalData& GlobalData::instance() {
    static GlobalData data(AppLogger::instance());
    return data;
}

GlobalData::GlobalData(AppLogger& logger) : logger_(logger) {}

void GlobalData::setHardwareId(const QString& id) {
    if (id.isEmpty()) return logger_.logError(QStringLiteral("Invalid hardware ID provided"));
    hardwareId_ = id;
    logger_.logInfo(QStringLiteral("Hardware ID updated: ") + id);
}

void GlobalData::setMac(const QString& mac) {
    if (mac.isEmpty()) return logger_.logError(QStringLiteral("Invalid MAC address provided"));
    mac_ = mac;
    logger_.logInfo(QStringLiteral("MAC address updated: ") + mac);
}

void GlobalData::setOrgId(long long id) {
    if (id < 1) return logger_.logError(QStringLiteral("Invalid organization ID provided"));
    orgId_ = id;
    logger_.logInfo(QStringLiteral("Organization ID updated: %1").arg(id));
}

void GlobalData::setUserId(long long id) {
    if (id < 1) return logger_.logError(QStringLiteral("Invalid user ID provided"));
    userId_ = id;
    logger_.logInfo(QStringLiteral("User ID updated: %1").arg(id));
}

void GlobalData::setUserName(const QString& name) {
    if (name.isEmpty()) return logger_.logError(QStringLiteral("Invalid username provided"));
    userName_ = name;
    logger_.logInfo(QStringLiteral("Username updated"));
}

bool isWellFormedUserKey(const QString& key) {
    static const QRegularExpression form(QStringLiteral(R"(^[0-9]+_\S+\z)"));
    return form.match(key.trimmed()).hasMatch();
}
