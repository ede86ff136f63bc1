/*
 * Reads the server settings once, on the first call of any getter, and answers later calls from
 * that stored copy, so a setting changed afterwards has no effect here.
 */
#include "app/constants/constants.h"

#include "app/config/config_manager.h"

namespace {

struct Fixed {
    QString backendServerAddress;
    QString loginUrl;
    QString ipamURL;
    int fetchStatsTimer = 5;
};

const Fixed& fixed() {
    static const Fixed values = [] {
        Fixed f;
        f.backendServerAddress = ConfigManager::getServerAddress() + u':' + QString::number(ConfigManager::getServerPort());
        f.loginUrl = f.backendServerAddress + QStringLiteral("/zephapp/user-login");
        f.ipamURL = f.backendServerAddress + QStringLiteral("/ipam/allocateIp");
        f.fetchStatsTimer = ConfigManager::getZTNAStatRequestInterval();
        return f;
    }();
    return values;
}

}  // namespace

QString Constants::backendServerAddress() { return fixed().backendServerAddress; }
QString Constants::loginUrl() { return fixed().loginUrl; }
QString Constants::ipamURL() { return fixed().ipamURL; }
int Constants::fetchStatsTimer() { return fixed().fetchStatsTimer; }
