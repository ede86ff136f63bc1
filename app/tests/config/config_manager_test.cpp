#include "app/config/config_manager.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/constants/constants.h"
#include "app/service/app_error.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

// Standard output of a call, to see "Error loading config: ..." lines.
template <typename Call>
std::string stdoutOf(Call call) {
    ::testing::internal::CaptureStdout();
    call();
    return ::testing::internal::GetCapturedStdout();
}

TEST(ConfigManager, WithoutTheAssetEveryGetterAnswersItsDefault) {
    AppTestRoot root;
    const std::string out = stdoutOf([] { ConfigManager::loadConfig(); });
    EXPECT_EQ(out.rfind("Error loading config: ", 0), 0u) << out;

    EXPECT_EQ(ConfigManager::getServerPort(), 444);
    EXPECT_EQ(ConfigManager::getEnv(), "prod");
    EXPECT_EQ(ConfigManager::getAppVersion(), "Invalid");
    EXPECT_FALSE(ConfigManager::isLogEnabled());
    EXPECT_FALSE(ConfigManager::get().has_value());
    EXPECT_EQ(ConfigManager::getLoggerPath(), "");
    // Nothing of the maker's services is built in.
    EXPECT_EQ(ConfigManager::getServerAddress(), "https://backend.invalid");
    EXPECT_EQ(ConfigManager::getServerIP(), "");
    EXPECT_EQ(ConfigManager::getSentryDsn(), "");
    EXPECT_EQ(ConfigManager::getWebSocketSignatue(), "");
    EXPECT_EQ(ConfigManager::getZtnaGatewayAddress(), "");
    EXPECT_EQ(ConfigManager::getSentryProductName(), "VarnApp-Mac");
    EXPECT_EQ(ConfigManager::getAKFilePath(), root.path() + "/Library/Application Support/VarnSecure/ak.txt");
    EXPECT_EQ(ConfigManager::getLoginRequestInterval(), 10);
    EXPECT_EQ(ConfigManager::getZTNAStatRequestInterval(), 5);
    EXPECT_EQ(ConfigManager::getZTNAIpamRequestInterval(), 10);
    EXPECT_EQ(ConfigManager::getOtpWebviewCloseInterval(), 5);
    EXPECT_EQ(ConfigManager::getRegisterWebviewCloseInterval(), 5);
}

TEST(ConfigManager, ALoadedFileAnswersItsValues) {
    AppTestRoot root;
    root.writeConfig(R"({"backend_server": {"address": "https://b.example", "port": 8443, "fallback_ip": "10.0.0.1"},
                         "logger": {"enabled": true, "path": {"macos_logger_path": "/var/log/app.log"}},
                         "sentry": {"dsn": "https://k@r.example/1", "env": "stage"}, "app_version": "2.1",
                         "login_request_interval": 30, "itsm": {"shell": {"startup_timeout_s": 9}},
                         "ztna_gateway_address": "10.8.0.1", "web_socket_signature": "s"})");
    EXPECT_EQ(stdoutOf([] { ConfigManager::loadConfig(); }), "");
    EXPECT_EQ(ConfigManager::getServerAddress(), "https://b.example");
    EXPECT_EQ(ConfigManager::getServerPort(), 8443);
    EXPECT_EQ(ConfigManager::getServerIP(), "10.0.0.1");
    EXPECT_TRUE(ConfigManager::isLogEnabled());
    EXPECT_EQ(ConfigManager::getLoggerPath(), "/var/log/app.log");
    EXPECT_EQ(ConfigManager::getEnv(), "stage");
    EXPECT_EQ(ConfigManager::getAppVersion(), "2.1");
    EXPECT_EQ(ConfigManager::getLoginRequestInterval(), 30);
    EXPECT_EQ(ConfigManager::getZtnaGatewayAddress(), "10.8.0.1");
    EXPECT_EQ(ConfigManager::getWebSocketSignatue(), "s");
    ASSERT_TRUE(ConfigManager::get().has_value());
    EXPECT_EQ((*ConfigManager::get())["shell"]["startup_timeout_s"], 9);
}

TEST(ConfigManager, NullGivesTheDefault) {
    AppTestRoot root;
    root.writeConfig(R"({"backend_server": {"port": null}, "sentry": {"env": null}})");
    EXPECT_EQ(stdoutOf([] { ConfigManager::loadConfig(); }), "");
    EXPECT_EQ(ConfigManager::getServerPort(), 444);
    EXPECT_EQ(ConfigManager::getEnv(), "prod");
}

// A wrongly typed value never stops the app: its getter answers the default, and the key is
// named once, when the file is loaded, however often it is read afterwards or loaded again.
TEST(ConfigManager, AWronglyTypedValueGivesTheDefaultWithOneWarningNamingTheKey) {
    struct Row {
        const char* settings;
        const char* warning;
        std::function<bool()> defaulted;
    };
    const Row rows[] = {
        {R"({"login_request_interval": "10"})", "setting login_request_interval is not an integer",
         [] { return ConfigManager::getLoginRequestInterval() == 10; }},
        {R"({"sentry": {"dsn": 5}})", "setting sentry.dsn is not a text", [] { return ConfigManager::getSentryDsn().isEmpty(); }},
        {R"({"sentry": {"env": 5}})", "setting sentry.env is not a text", [] { return ConfigManager::getEnv() == "prod"; }},
        {R"({"app_version": 5})", "setting app_version is not a text", [] { return ConfigManager::getAppVersion() == "Invalid"; }},
        {R"({"backend_server": {"port": "443"}})", "setting backend_server.port is not an integer",
         [] { return ConfigManager::getServerPort() == 444; }},
        {R"({"backend_server": 5})", "setting backend_server is not an object",
         [] { return ConfigManager::getServerAddress() == "https://backend.invalid" && ConfigManager::getServerPort() == 444; }},
        {R"({"backend_server": {"port": 99999999999}})", "setting backend_server.port is not an integer in range",
         [] { return ConfigManager::getServerPort() == 444; }},
        {R"({"backend_server": {"port": 18446744073709551615}})", "setting backend_server.port is not an integer in range",
         [] { return ConfigManager::getServerPort() == 444; }},
        {R"({"backend_server": {"port": 70000}})", "setting backend_server.port is not an integer in range",
         [] { return ConfigManager::getServerPort() == 444; }},
        {R"({"logger": {"enabled": "yes"}})", "setting logger.enabled is not a boolean", [] { return !ConfigManager::isLogEnabled(); }},
        {R"({"logger": {"enabled": true, "path": "/tmp/x.log"}})", "setting logger.path is not an object",
         [] { return ConfigManager::getLoggerPath().isEmpty(); }},
        {R"({"sign_in_window_limit": 0})", "setting sign_in_window_limit is not an integer in range",
         [] { return ConfigManager::getSignInWindowLimit() == 3; }},
        {R"({"notice_list_limit": "many"})", "setting notice_list_limit is not an integer",
         [] { return ConfigManager::getNoticeListLimit() == 500; }},
    };
    for (const Row& row : rows) {
        ConfigManager::resetForTest();
        AppTestRoot root;
        root.writeConfig(row.settings);
        const std::string out = stdoutOf([] {
            ConfigManager::loadConfig();
            ConfigManager::loadConfig();
        });
        const std::string expected = std::string("Error loading config: ") + row.warning + "; its default is used\n";
        EXPECT_EQ(out, expected) << row.settings;
        std::string later;
        bool defaulted = false;
        later = stdoutOf([&] { defaulted = row.defaulted(); });
        EXPECT_TRUE(defaulted) << row.settings;
        EXPECT_EQ(later, "") << row.settings;
    }
    ConfigManager::resetForTest();
}

TEST(ConfigManager, AMissingLoggerSwitchInALoadedFileTurnsFileLoggingOff) {
    AppTestRoot root;
    root.writeConfig(R"({"app_version": "1"})");
    EXPECT_EQ(stdoutOf([] { ConfigManager::loadConfig(); }), "");
    EXPECT_FALSE(ConfigManager::isLogEnabled());
    EXPECT_EQ(ConfigManager::getLoggerPath(), "");
}

TEST(ConfigManager, BrokenFilesKeepThePreviousSettingsAndSayWhy) {
    struct Case {
        const char* name;
        QByteArray content;
    };
    const QByteArray tooLarge = "{\"pad\": \"" + QByteArray(2 * 1024 * 1024, 'x') + "\"}";
    const QByteArray tooDeep = "{\"a\": " + QByteArray(100, '[') + QByteArray(100, ']') + "}";
    const Case cases[] = {
        {"2 MiB", tooLarge},
        {"100 deep", tooDeep},
        {"not JSON", "{\"app_version\": "},
        {"not an object", "[1, 2]"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        AppTestRoot root;
        root.writeConfig(R"({"app_version": "first"})");
        ConfigManager::loadConfig();
        AppTestRoot::writeFile(root.path() + "/Applications/VarnSecure.app/Contents/Resources/assets/config/config.json",
                               c.content);
        const std::string out = stdoutOf([] { ConfigManager::loadConfig(); });
        EXPECT_EQ(out.rfind("Error loading config: ", 0), 0u) << c.name << ": " << out;
        EXPECT_EQ(ConfigManager::getAppVersion(), "first") << c.name;
    }
}

TEST(ConfigManager, ExpandHome) {
    AppTestRoot root;
    qputenv("HOME", "/Users/a");
    struct Case {
        const char* path;
        const char* expanded;
    };
    const Case cases[] = {
        {"~/Library/Logs/app.log", "/Users/a/Library/Logs/app.log"},
        {"~", "/Users/a"},
        {"~user/x", "~user/x"},
        {"/abs/~/x", "/abs/~/x"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ConfigManager::_expandHome(c.path), c.expanded) << c.path;

    qputenv("HOME", "");
    qputenv("USERPROFILE", "/Users/b");
    EXPECT_EQ(ConfigManager::_expandHome("~/x"), "/Users/b/x");
    qunsetenv("USERPROFILE");
    EXPECT_EQ(ConfigManager::_expandHome("~/x"), "~/x");
}

TEST(ConfigManager, TheLoggerPathIsExpanded) {
    AppTestRoot root;
    root.writeConfig(R"({"logger": {"enabled": false, "path": {"macos_logger_path": "~/Library/Logs/app.log"}}})");
    ConfigManager::loadConfig();
    EXPECT_EQ(ConfigManager::getLoggerPath(), root.home() + "/Library/Logs/app.log");
}

TEST(ConfigManager, PackageIdComesFromAWellFormedKeyOnly) {
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        const char* id;
    };
    const Case cases[] = {
        {"well formed", QByteArray("42_x\n"), "42"},
        {"malformed", QByteArray("42-x"), "unknown"},
        {"empty", QByteArray(""), "unknown"},
        {"missing", std::nullopt, "unknown"},
        {"larger than 4 KiB", QByteArray("42_") + QByteArray(5000, 'k'), "unknown"},
    };
    for (const Case& c : cases) {
        AppTestRoot root;
        if (c.file) AppTestRoot::writeFile(ConfigManager::getAKFilePath(), *c.file);
        EXPECT_EQ(ConfigManager::getPackageId(), c.id) << c.name;
    }
}

// Runs last in this program on purpose: Constants is fixed for the process at first use.
TEST(Constants, LoginUrlIsFixedAtFirstUse) {
    AppTestRoot root;
    root.writeConfig(R"({"backend_server": {"address": "https://one.example", "port": 8443}})");
    ConfigManager::loadConfig();
    EXPECT_EQ(Constants::backendServerAddress(), "https://one.example:8443");
    EXPECT_EQ(Constants::loginUrl(), "https://one.example:8443/zephapp/user-login");

    root.writeConfig(R"({"backend_server": {"address": "https://two.example", "port": 9443}})");
    ConfigManager::loadConfig();
    EXPECT_EQ(ConfigManager::getServerAddress(), "https://two.example");
    EXPECT_EQ(Constants::loginUrl(), "https://one.example:8443/zephapp/user-login");
}

}  // namespace
