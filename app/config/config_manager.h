#pragma once
// The app's settings: the JSON object of the asset "assets/config/config.json", read at
// start-up and held in memory. Each getter reads its key at call time and answers its default
// when no settings are loaded, the key or its parent object is absent, or the value is null. A
// value of another type (or an integer out of its range) also gives the default: the key is
// named once per process on standard output ("Error loading config: setting <key> is not ...").
// No getter throws.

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
    // as they were. A loaded file has its keys' types checked at once, so every wrongly typed
    // key is named during start-up.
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
    // How many one-time-code and registration windows may be open at once (1 to 50; 3).
    static int getSignInWindowLimit();
    // How many user notices the inbox keeps, newest first (1 to 100000; 500).
    static int getNoticeListLimit();
    // The kept notices' texts together, in UTF-16 code units.
    static int getNoticeListTextLimit();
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

    // Reads every key once, so a wrongly typed one is named now.
    static void checkTypes();

    // Forgets the loaded settings and the keys already named (tests).
    static void resetForTest();
};
