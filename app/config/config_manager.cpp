#include "app/config/config_manager.h"

#include <QFile>
#include <QRegularExpression>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "app/constants/app_paths.h"
#include "app/model/global_data.h"
#include "app/service/log_masking.h"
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
    std::set<std::string> warned;  // "key: problem" already told once in this process
};

Settings& settings() {
    static Settings s;
    return s;
}

std::shared_ptr<const Json> currentMap() {
    std::lock_guard lock(settings().mutex);
    return settings().map;
}

// The first `count` keys joined by dots.
QString dotted(std::initializer_list<std::string_view> keys, std::size_t count = SIZE_MAX) {
    QString name;
    for (std::string_view key : keys) {
        if (count-- == 0) break;
        if (!name.isEmpty()) name += u'.';
        name += QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    }
    return name;
}

void printLoadError(const QString& error) {
    std::fprintf(stdout, "Error loading config: %s\n", error.toUtf8().constData());
    std::fflush(stdout);
}

// A wrongly typed value never stops the app: the getter answers its default and the key is
// named once per process (start-up loads the same file twice and reads keys many times).
void wrongType(const QString& key, const char* expected) {
    const QString text = QStringLiteral("setting %1 is not %2; its default is used").arg(key, QLatin1String(expected));
    {
        std::lock_guard lock(settings().mutex);
        if (!settings().warned.insert(text.toStdString()).second) return;
    }
    printLoadError(text);
}

// The value at a nested key, or nullptr when there are no settings, a key is absent, the value
// is null or a parent is not an object (then the key is named once).
const Json* member(const Json* map, std::initializer_list<std::string_view> keys) {
    const Json* at = map;
    std::size_t depth = 0;
    for (std::string_view key : keys) {
        if (at == nullptr || at->is_null()) return nullptr;
        if (!at->is_object()) {
            // The parent is named: one warning for all the keys under it.
            wrongType(dotted(keys, depth), "an object");
            return nullptr;
        }
        ++depth;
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
    if (!value->is_string()) {
        wrongType(dotted(keys), "a text");
        return fallback;
    }
    return QString::fromStdString(value->get<std::string>());
}

int integer(std::initializer_list<std::string_view> keys, int fallback, long long lowest = INT_MIN,
            long long highest = INT_MAX) {
    const auto map = currentMap();
    const Json* value = member(map.get(), keys);
    if (value == nullptr) return fallback;
    if (!value->is_number_integer()) {
        wrongType(dotted(keys), "an integer");
        return fallback;
    }
    // An unsigned value above the signed range reads as negative: it is out of range too.
    const bool huge = value->is_number_unsigned() && value->get<unsigned long long>() > static_cast<unsigned long long>(highest);
    const auto number = value->get<long long>();
    if (huge || number < lowest || number > highest) {
        wrongType(dotted(keys), "an integer in range");
        return fallback;
    }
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
            {
                std::lock_guard lock(settings().mutex);
                settings().map = std::make_shared<const Json>(std::move(parsed));
            }
            checkTypes();
            return;
        }
    }
    printLoadError(error);
}

void ConfigManager::checkTypes() {
    (void)getServerAddress();
    (void)getServerPort();
    (void)getServerIP();
    (void)isLogEnabled();
    (void)getLoggerPath();
    (void)getSentryDsn();
    (void)getSentryProductName();
    (void)getEnv();
    (void)getAppVersion();
    (void)getAKFilePath();
    (void)getLoginRequestInterval();
    (void)getZTNAStatRequestInterval();
    (void)getZTNAIpamRequestInterval();
    (void)getOtpWebviewCloseInterval();
    (void)getRegisterWebviewCloseInterval();
    (void)getSignInWindowLimit();
    (void)getNoticeListLimit();
    (void)getNoticeListTextLimit();
    (void)getWebSocketSignatue();
    (void)getZtnaGatewayAddress();
}

QString ConfigManager::getServerAddress() { return text({"backend_server", "address"}, QString::fromLatin1(kDefaultServerAddress)); }
int ConfigManager::getServerPort() { return integer({"backend_server", "port"}, kDefaultServerPort, 1, 65535); }
QString ConfigManager::getServerIP() { return text({"backend_server", "fallback_ip"}, QString()); }

bool ConfigManager::isLogEnabled() {
    const auto map = currentMap();
    const Json* value = member(map.get(), {"logger", "enabled"});
    if (value == nullptr) return false;
    if (!value->is_boolean()) {
        wrongType(QStringLiteral("logger.enabled"), "a boolean");
        return false;
    }
    return value->get<bool>();
}

QString ConfigManager::getLoggerPath() {
    const auto map = currentMap();
    const Json* path = member(map.get(), {"logger", "path"});
    if (path == nullptr) return QString();
    if (!path->is_object()) {
        wrongType(QStringLiteral("logger.path"), "an object");
        return QString();
    }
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
int ConfigManager::getSignInWindowLimit() { return integer({"sign_in_window_limit"}, 3, 1, 50); }
int ConfigManager::getNoticeListLimit() { return integer({"notice_list_limit"}, 500, 1, 100000); }
int ConfigManager::getNoticeListTextLimit() { return integer({"notice_list_text_limit"}, 4 * 1024 * 1024, 64 * 1024, 256 * 1024 * 1024); }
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
        addMaskedValue(key);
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
    settings().warned.clear();
}
