#include "app/constants/constants.h"

#include "app/config/config_manager.h"

namespace {

struct Fixed {
    QString backendServerAddress;
    QString loginUrl;
};

const Fixed& fixed() {
    static const Fixed values = [] {
        Fixed f;
        f.backendServerAddress = ConfigManager::getServerAddress() + u':' + QString::number(ConfigManager::getServerPort());
        f.loginUrl = f.backendServerAddress + QStringLiteral("/zephapp/user-login");
        return f;
    }();
    return values;
}

}  // namespace

QString Constants::backendServerAddress() { return fixed().backendServerAddress; }
QString Constants::loginUrl() { return fixed().loginUrl; }
