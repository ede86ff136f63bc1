#include "app/config/config_manager.h"

#include <QFile>
#include <QRegularExpression>

#include <climits>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/constants/app_paths.h"
#include "app/model/global_data.h"
#include "app/service/app_error.h"
#include "coreUtility/BoundedJson.h"

namespace {

using Json = nlohmann::json;

// Defaults of the settings that name the maker's services: none is built in. An unset backend
// address reaches nothing, an empty DSN leaves error reporting off, an empty fallback address
// gives no fallback client and an empty signature or gateway address keeps the gateway socket off.
constexpr const char* kDefaultServerAddress = "https://backend.invalid";
constexpr int kDefaultServerPort = 444;
constexpr std::size_t kMaxKeyFileBytes = 4096;

struct Settings {
    std::mutex mutex;
    std::shared_ptr<const Json> map;
};

Settings& settings() {
    static Settings s;
    return s;
}

std::shared_ptr<const Json> currentMap() {
    std::lock_guard lock(settings().mutex);
    return settings().map;
}

QString dotted(std::initializer_list<std::string_view> keys) {
    QString name;
    for (std::string_view key : keys) {
        if (!name.isEmpty()) name += u'.';
        name += QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    }
    return name;
}

[[noreturn]] void wrongType(std::initializer_list<std::string_view> keys, const char* expected) {
    throw AppError(AppErrorKind::Type, QStringLiteral("setting %1 is not %2").arg(dotted(keys), QLatin1String(expected)));
}

// The value at a nested key, or nullptr when there are no settings, a key is absent or the
// value is null. A parent that is not an object is a type error.
const Json* member(const Json* map, std::initializer_list<std::string_view> keys) {
    const Json* at = map;
    for (std::string_view key : keys) {
        if (at == nullptr || at->is_null()) return nullptr;
        if (!at->is_object()) wrongType(keys, "inside an object");
        const auto found = at->find(key);
        if (found == at->end()) return nullptr;
        at = &*found;
    }
    return at == nullptr || at->is_null() ? nullptr : at;
}

QString text(std::initializer_list<std::string_view> keys, const QString& fallback) {
    const auto map = currentMap();
    const Json* value = member(map.get(), keys);
    if (value == nullptr) return fallback;
    if (!value->is_string()) wrongType(keys, "a text");
    return QString::fromStdString(value->get<std::string>());
}

int integer(std::initializer_list<std::string_view> keys, int fallback) {
    const auto map = currentMap();
    const Json* value = member(map.get(), keys);
    if (value == nullptr) return fallback;
    if (!value->is_number_integer()) wrongType(keys, "an integer");
    const auto number = value->get<long long>();
    if (number < INT_MIN || number > INT_MAX) wrongType(keys, "an integer in range");
    return static_cast<int>(number);
}

// The asset's text, or an error.
bool readAsset(const QString& path, QByteArray& bytes, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    bytes = file.read(static_cast<qint64>(ConfigManager::kMaxConfigBytes) + 1);
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

void ConfigManager::loadConfig() {
    QString error;
    QByteArray bytes;
    if (readAsset(app_paths::asset("assets/config/config.json"), bytes, error)) {
        boundedJson::Limits limits;
        limits.maxBytes = kMaxConfigBytes;
        std::string parseError;
        Json parsed;
        if (!boundedJson::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), limits,
                                "config.json", parsed, parseError)) {
            error = QString::fromStdString(parseError);
        } else if (!parsed.is_object()) {
            error = QStringLiteral("config.json is not a JSON object");
        } else {
            std::lock_guard lock(settings().mutex);
            settings().map = std::make_shared<const Json>(std::move(parsed));
            return;
        }
    }
    std::fprintf(stdout, "Error loading config: %s\n", error.toUtf8().constData());
    std::fflush(stdout);
}

QString ConfigManager::getServerAddress() { return text({"backend_server", "address"}, QString::fromLatin1(kDefaultServerAddress)); }
int ConfigManager::getServerPort() { return integer({"backend_server", "port"}, kDefaultServerPort); }
QString ConfigManager::getServerIP() { return text({"backend_server", "fallback_ip"}, QString()); }

bool ConfigManager::isLogEnabled() {
    const auto map = currentMap();
    if (!map) return false;
    const Json* value = member(map.get(), {"logger", "enabled"});
    if (value == nullptr || !value->is_boolean()) wrongType({"logger", "enabled"}, "a boolean");
    return value->get<bool>();
}

QString ConfigManager::getLoggerPath() {
    const auto map = currentMap();
    if (!map) return QString();
    const Json* path = member(map.get(), {"logger", "path"});
    if (path == nullptr || !path->is_object()) wrongType({"logger", "path"}, "an object");
    return _expandHome(text({"logger", "path", "macos_logger_path"}, QString()));
}

QString ConfigManager::getSentryDsn() { return text({"sentry", "dsn"}, QString()); }
QString ConfigManager::getSentryProductName() { return text({"sentry", "product_name"}, QStringLiteral("VarnApp-Mac")); }
QString ConfigManager::getEnv() { return text({"sentry", "env"}, QStringLiteral("prod")); }
QString ConfigManager::getAppVersion() { return text({"app_version"}, QStringLiteral("Invalid")); }

QString ConfigManager::getAKFilePath() {
    const QString configured = text({"ak_file_path"}, QString());
    if (configured.isEmpty()) return app_paths::enrolmentKeyFile();
    // A fixed path on the Mac: relocated under the root like every other.
    return configured.startsWith(u'/') ? app_paths::resolve(configured.toStdString()) : configured;
}

int ConfigManager::getLoginRequestInterval() { return integer({"login_request_interval"}, 10); }
int ConfigManager::getZTNAStatRequestInterval() { return integer({"ztna_stat_request_interval"}, 5); }
int ConfigManager::getZTNAIpamRequestInterval() { return integer({"ztna_ipam_request_interval"}, 10); }
int ConfigManager::getOtpWebviewCloseInterval() { return integer({"otp_webview_close_interval"}, 5); }
int ConfigManager::getRegisterWebviewCloseInterval() { return integer({"register_webview_close_interval"}, 5); }
QString ConfigManager::getWebSocketSignatue() { return text({"web_socket_signature"}, QString()); }
QString ConfigManager::getZtnaGatewayAddress() { return text({"ztna_gateway_address"}, QString()); }

std::optional<nlohmann::json> ConfigManager::get() {
    const auto map = currentMap();
    if (!map) return std::nullopt;
    const auto found = map->find("itsm");
    if (found == map->end()) return std::nullopt;
    return *found;
}

QString ConfigManager::getPackageId() {
    const QString unknown = QStringLiteral("unknown");
    try {
        QFile file(getAKFilePath());
        if (!file.open(QIODevice::ReadOnly)) return unknown;
        const QByteArray bytes = file.read(kMaxKeyFileBytes + 1);
        if (bytes.size() > static_cast<qsizetype>(kMaxKeyFileBytes)) return unknown;
        const QString key = QString::fromUtf8(bytes).trimmed();
        if (!isWellFormedUserKey(key)) return unknown;
        return key.left(key.indexOf(u'_'));
    } catch (...) {
        return unknown;
    }
}

QString ConfigManager::_expandHome(const QString& path) {
    if (path != u"~" && !path.startsWith(QStringLiteral("~/"))) return path;
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = qEnvironmentVariable("USERPROFILE");
    if (home.isEmpty()) return path;
    if (path == u"~") return home;
    return home + u'/' + path.mid(2);
}

void ConfigManager::resetForTest() {
    std::lock_guard lock(settings().mutex);
    settings().map.reset();
}
