/*
 * Checks how serverConfig.json is loaded into GlobalConfigs. A complete file fills all fields,
 * while a faulty one leaves them all at their defaults and start-up still goes on. The fixture's
 * load writes the text under a temporary root, runs initGlobalConfigs on a new store and gathers
 * the getters into one Loaded value, which is compared with kAll or kNothing. Faulty inputs are
 * mostly made by removing or replacing one key of a valid document. The parser behind the load is
 * also called directly, where a fault surfaces as an exception.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dc/CapturedLog.h"
#include "TempRoot.h"
#include "globalConfigs.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace {

using zeph::testing::CapturedLog;
using zeph::testing::TempRoot;
namespace paths = zeph::paths;

json validServerConfig() {
    return json{{"server_address", "https://backend.test"},
                {"server_ip", "127.0.0.1"},
                {"server_domain", "backend.test"},
                {"fallback_server_ip", "127.0.0.2"},
                {"server_port", 8443},
                {"api_connection_timeout", 30},
                {"app_version", "2.4.1"},
                {"os", "macOS"},
                {"os_version", "14.5"},
                {"environment", "staging"}};
}

json without(json document, const std::string& key) {
    // Erasing a key that is absent does nothing, so a misspelt name would leave the document valid
    // and the case would fail for loading successfully.
    document.erase(key);
    return document;
}

json with(json document, const std::string& key, json value) {
    document[key] = std::move(value);
    return document;
}

// The defaulted comparison covers all ten fields, so a single field filled from a refused file is
// enough to make it differ from kNothing.
struct Loaded {
    std::string address, ip, domain, fallback, version, os, osVersion, env;
    std::int32_t port = 0, timeout = 0;
    bool operator==(const Loaded&) const = default;
};

Loaded loadedFrom(const GlobalConfigs& configs) {
    // The values are matched to members by position: eight strings, then the two numbers. Swapping
    // two strings would still compile, so this order must follow the declaration.
    return {configs.getServerAddress(), configs.getServerIp(),   configs.getServerDomain(), configs.getFallbackServerIp(),
            configs.getAppVersion(),    configs.getOs(),         configs.getOsVersion(),    configs.getEnv(),
            configs.getServerPort(),    configs.getApiConnectionTimeout()};
}

const Loaded kNothing{};
// Repeats the values of validServerConfig() in the order of Loaded; a change to one needs the same
// change in the other.
const Loaded kAll{"https://backend.test", "127.0.0.1", "backend.test", "127.0.0.2", "2.4.1", "macOS", "14.5", "staging", 8443, 30};

class ServerConfigTest : public ::testing::Test {
protected:
    // Runs the start-up load with `text` as serverConfig.json (nullptr: no file).
    Loaded load(const char* text) {
        // The root outlives a single call, so passing nullptr means "no file" only if the test has
        // not written one before.
        if (text) root.writeFile(paths::kServerConfigJson, text);
        GlobalConfigs configs(commands);
        EXPECT_TRUE(configs.initGlobalConfigs());  // start-up goes on whatever the file holds
        // The rest of the load happened all the same.
        EXPECT_EQ(configs.getGetConfigApiPath(), "/zephapp/get-config");
        EXPECT_EQ(configs.getJsonUpdateInterval(), 10u);
        return loadedFrom(configs);
    }

    TempRoot root;
    coreUtility::CommandHandler commands;
};

TEST_F(ServerConfigTest, AWholeFileFillsEveryField) {
    CapturedLog general(LOGGER);
    EXPECT_EQ(load(validServerConfig().dump().c_str()), kAll);
    EXPECT_TRUE(general.has("[info] https://backend.test 127.0.0.1 2.4.1 macOS 14.5 127.0.0.2 env=staging"));
}

TEST_F(ServerConfigTest, AMissingEnvironmentIsProduction) {
    Loaded expected = kAll;
    expected.env = "production";
    EXPECT_EQ(load(without(validServerConfig(), "environment").dump().c_str()), expected);
}

TEST_F(ServerConfigTest, AnyFaultFailsTheWholeLoadAndStartUpGoesOn) {
    std::vector<std::pair<std::string, std::string>> cases;  // name, file text
    for (const char* key : {"server_address", "server_ip", "server_domain", "fallback_server_ip", "server_port",
                            "api_connection_timeout", "app_version", "os", "os_version"}) {
        cases.emplace_back(std::string("missing ") + key, without(validServerConfig(), key).dump());
    }
    // These values would pass if they were silently converted: 8443.5 would be cut to 8443, true
    // would become 1, and 4294967296 is 2^32, whose low 32 bits are 0. -3000000000 lies below the
    // 32-bit minimum of -2147483648. A missing environment has a default, but one that is present
    // with the wrong type is a fault.
    const std::vector<std::pair<std::string, json>> wrongTypes = {
        {"server_port", "8443"},          {"server_port", true},   {"server_port", 8443.5},
        {"server_port", 4294967296LL},    {"server_port", -3000000000LL},
        {"api_connection_timeout", "30"}, {"server_address", 5},   {"server_domain", nullptr},
        {"os", json::array({"macOS"})},   {"environment", 5},      {"environment", nullptr},
    };
    for (const auto& [key, value] : wrongTypes) {
        cases.emplace_back(key + " = " + value.dump(), with(validServerConfig(), key, value).dump());
    }
    cases.emplace_back("invalid JSON", R"({"server_address": "https://backend.test",)");
    cases.emplace_back("empty file", "");
    cases.emplace_back("an array", "[]");
    // The JSON after the comment line is valid, so the comment alone has to cause the refusal.
    cases.emplace_back("comments", "// settings\n" + validServerConfig().dump());

    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        CapturedLog general(LOGGER);
        EXPECT_EQ(load(text.c_str()), kNothing);
        EXPECT_EQ(general.count("[error] Error: "), 1u);
    }
}

TEST_F(ServerConfigTest, AMissingFileFailsTheLoad) {
    CapturedLog general(LOGGER);
    EXPECT_EQ(load(nullptr), kNothing);
    EXPECT_TRUE(general.has("[error] Error: Failed to open file [" + root.at(paths::kServerConfigJson) +
                            "]: No such file or directory"));
}

TEST_F(ServerConfigTest, TheFixedRoutesAreSet) {
    GlobalConfigs configs(commands);
    configs.initGlobalConfigs();
    EXPECT_EQ(configs.getGetConfigApiPath(), "/zephapp/get-config");
    EXPECT_EQ(configs.getAppListApiPath(), "/zephapp/endpoint/installed-apps");
    EXPECT_EQ(configs.getEnrollCertApiPath(), "/zephapp/enroll-certificate");
}

TEST(ParseJsonData, ReturnsTheRecordAndThrowsOnAFault) {
    TempRoot root;
    const std::string path = root.writeFile(paths::kServerConfigJson, validServerConfig().dump());
    const serverData data = parseJsonData(path);
    EXPECT_EQ(data.server_domain, "backend.test");
    EXPECT_EQ(data.server_port, 8443);
    EXPECT_EQ(data.environment, "staging");

    root.writeFile(paths::kServerConfigJson, with(validServerConfig(), "server_port", "8443").dump());
    EXPECT_THROW(parseJsonData(path), json::type_error);
    root.writeFile(paths::kServerConfigJson, "{");
    // The JSON library's parse_error does not derive from std::runtime_error, so this would fail
    // if the parser's own exception came through unchanged.
    EXPECT_THROW(parseJsonData(path), std::runtime_error);
}

}  // namespace
