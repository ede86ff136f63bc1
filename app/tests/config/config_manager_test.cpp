#include "app/config/config_manager.h"

#include <gtest/gtest.h>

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

TEST(ConfigManager, NullGivesTheDefaultAndAWrongTypeRaises) {
    AppTestRoot root;
    root.writeConfig(R"({"backend_server": {"port": null}, "sentry": {"env": 5}})");
    ConfigManager::loadConfig();
    EXPECT_EQ(ConfigManager::getServerPort(), 444);
    EXPECT_THROW(ConfigManager::getEnv(), AppError);

    root.writeConfig(R"({"backend_server": {"port": "444"}})");
    ConfigManager::loadConfig();
    try {
        ConfigManager::getServerPort();
        FAIL() << "a port written as text was accepted";
    } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), AppErrorKind::Type);
    }
}

TEST(ConfigManager, AMissingLoggerSwitchInALoadedFileIsATypeError) {
    AppTestRoot root;
    root.writeConfig(R"({"app_version": "1"})");
    ConfigManager::loadConfig();
    EXPECT_THROW(ConfigManager::isLogEnabled(), AppError);
    EXPECT_THROW(ConfigManager::getLoggerPath(), AppError);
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
