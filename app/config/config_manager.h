#pragma once
// The app's settings: the JSON object of the asset "assets/config/config.json", read at
// start-up and held in memory. Each getter reads its key at call time and answers its default
// when no settings are loaded, the key or its parent object is absent, or the value is null; a
// value of another type raises AppError (TypeError).

#include <QString>

#include <nlohmann/json.hpp>
#include <optional>

class ConfigManager {
public:
    // The asset is read through the bounded reader: larger than this or nested deeper than 64
    // levels, it is refused like any other broken file.
    static constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

    // Reads the asset; when it is a JSON object it replaces the settings. Never fails: any
    // trouble prints "Error loading config: <error>" on standard output and keeps the settings
    // as they were.
    static void loadConfig();

    static QString getServerAddress();
    static int getServerPort();
    static QString getServerIP();
    static bool isLogEnabled();
    static QString getLoggerPath();
    static QString getSentryDsn();
    static QString getSentryProductName();
    static QString getEnv();
    static QString getAppVersion();
    static QString getAKFilePath();
    static int getLoginRequestInterval();
    static int getZTNAStatRequestInterval();
    static int getZTNAIpamRequestInterval();
    static int getOtpWebviewCloseInterval();
    static int getRegisterWebviewCloseInterval();
    static QString getWebSocketSignatue();
    // The secure-access gateway's address inside the tunnel (host name or IP address).
    static QString getZtnaGatewayAddress();
    // The object under "itsm" as it stands (no type test); nothing without settings or key.
    static std::optional<nlohmann::json> get();

    // The package id for error reporting: the digits before the first "_" of a well-formed
    // enrolment key in the key file, else "unknown". The key itself goes nowhere.
    static QString getPackageId();

    // "~" and "~/rest" become the home folder (HOME, else USERPROFILE) and home + "/rest";
    // anything else, or no home, stays as it is.
    static QString _expandHome(const QString& path);

    // Forgets the loaded settings (tests).
    static void resetForTest();
};
