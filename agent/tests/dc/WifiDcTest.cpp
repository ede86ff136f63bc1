// The Wi-Fi sweep: the "Wi-Fi" port looked up on a fake interface list, the interface taken down
// through the recording executor.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../varn/RecordedReporting.h"
#include "CapturedLog.h"
#include "dc/NetworkInterface.h"
#include "dc/eithernet_wifiDevDc.h"
#include "log.h"
#include "platform/command/RecordingCommandExecutor.h"
#include "platform/net/FakeNetworkInterfaceSource.h"

namespace {

using nlohmann::json;
using platform::NetworkInterfaceEntry;
using zeph::testing::CapturedLog;

json policyWith(const json& action) {
    return json{{"DEVICE_CONTROL_POLICY", {{"policy-1", {{"wifi", {{"action", action}}}}}}}};
}

class WifiDcTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(varn_test::startRecordedReporting(reports), 0); }
    void TearDown() override { varn_test::stopRecordedReporting(); }

    void passAndSweep(const json& action) {
        const json document = policyWith(action);
        Dc::parseJsonForDcPolicyId(document);
        wifi.parseJsonForGlobalAction(document);
        wifi.applyPolicy();
    }

    std::vector<std::string> reported() const {
        std::vector<std::string> messages;
        for (const auto& event : reports->all()) messages.push_back(event.message);
        return messages;
    }

    std::shared_ptr<varn::RecordedEvents> reports = std::make_shared<varn::RecordedEvents>();
    platform::RecordingCommandExecutor commands;
    platform::ScopedCommandExecutor commandsGuard{commands};
    platform::FakeNetworkInterfaceSource interfaces;
    eithernet_wifiDevDc wifi{interfaces};
};

TEST_F(WifiDcTest, OtherActionsListNothingAndRunNothing) {
    interfaces.setInterfaces(std::vector<NetworkInterfaceEntry>{{"Wi-Fi", "en0"}});
    for (const json& action : {json("allow"), json("readonly"), json(7)}) {
        SCOPED_TRACE(action.dump());
        passAndSweep(action);
    }
    EXPECT_EQ(interfaces.listings(), 0);
    EXPECT_TRUE(commands.commandLines().empty());
}

TEST_F(WifiDcTest, BlockTakesTheWifiInterfaceDownOnEveryPass) {
    interfaces.setInterfaces(std::vector<NetworkInterfaceEntry>{
        {std::nullopt, "lo0"}, {"Ethernet", "en1"}, {"Wi-Fi", std::nullopt}, {"Wi-Fi", "en0"}, {"Wi-Fi", "en9"}});
    CapturedLog dc(LOGGER_DC);
    passAndSweep("block");
    passAndSweep("block");
    EXPECT_EQ(commands.commandLines(), (std::vector<std::string>{"ifconfig 'en0' 'down'", "ifconfig 'en0' 'down'"}));
    EXPECT_EQ(dc.count("[info] Wi-Fi Device interface for hardware port: [Wi-Fi] is: [en0]"), 2u);
    EXPECT_EQ(dc.count("[info] Wi-Fi: [Command executed successfully]"), 2u);
    EXPECT_EQ(dc.count("[info] Wi-fi Checking port name: ["), 6u);  // Ethernet, Wi-Fi, Wi-Fi per pass
    EXPECT_TRUE(reported().empty());

    // Allowing afterwards brings nothing back up.
    passAndSweep("allow");
    EXPECT_EQ(commands.commandLines().size(), 2u);
}

TEST_F(WifiDcTest, AnInterfaceNameStaysOneArgument) {
    interfaces.setInterfaces(std::vector<NetworkInterfaceEntry>{{"Wi-Fi", "en0; reboot"}});
    passAndSweep("block");
    EXPECT_EQ(commands.commandLines(), std::vector<std::string>{"ifconfig 'en0; reboot' 'down'"});
}

TEST_F(WifiDcTest, LookupFailuresRunNothingAndAreLoggedAndReported) {
    struct Case {
        const char* name;
        std::optional<std::vector<NetworkInterfaceEntry>> interfaces;
        std::string errorStart;
        std::string errorEnd;
    };
    const std::vector<Case> cases = {
        {"no Wi-Fi port", std::vector<NetworkInterfaceEntry>{{"wi-fi", "en0"}, {"Wi-Fi 2", "en1"}, {"Ethernet", "en2"}},
         "No matching device interface found for hardware port: Wi-Fi", "Wi-Fi"},
        {"listing failed", std::nullopt, "Error at line ", ": Failed to get network interfaces"},
        {"300-byte name", std::vector<NetworkInterfaceEntry>{{std::string(300, 'x'), "en0"}, {"Wi-Fi", "en1"}}, "Error at line ",
         ":  Failed to convert CFString to std::string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports->clear();
        interfaces.setInterfaces(c.interfaces);
        CapturedLog dc(LOGGER_DC);
        passAndSweep("block");
        EXPECT_TRUE(commands.commandLines().empty());
        const auto messages = reported();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].starts_with(c.errorStart)) << messages[0];
        EXPECT_TRUE(messages[0].ends_with(c.errorEnd)) << messages[0];
        EXPECT_TRUE(dc.has("[info] WI-FI_ERROR: [" + messages[0] + "]"));
    }
}

TEST_F(WifiDcTest, ANonZeroExitIsAnErrorNotASuccess) {
    interfaces.setInterfaces(std::vector<NetworkInterfaceEntry>{{"Wi-Fi", "en0"}});
    commands.answerLinesStartingWith("ifconfig", {.started = true, .exitCode = 1, .output = {}, .waitStatus = {}});
    CapturedLog dc(LOGGER_DC);
    passAndSweep("block");
    const auto messages = reported();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("Wi-fi_Error: Failed to execute Command applyPolicy:")) << messages[0];
    EXPECT_TRUE(messages[0].ends_with("]: Command failed with exit code: 1")) << messages[0];
    EXPECT_TRUE(dc.has("[error] WI-FI_ERROR: [" + messages[0] + "]"));
    EXPECT_EQ(dc.count("Command executed successfully"), 0u);
}

TEST(NetworkInterfaceNames, FitTheBufferUpTo255Bytes) {
    EXPECT_EQ(NetworkInterface::convertCFStringToStdString(std::string(255, 'a')), std::string(255, 'a'));
    EXPECT_THROW(NetworkInterface::convertCFStringToStdString(std::string(256, 'a')), std::runtime_error);
}

TEST(SystemNetworkInterfaces, ListThisMachinesInterfacesUnderTheirOwnNames) {
    const auto interfaces = platform::IfaddrsNetworkInterfaceSource().copyAllInterfaces();
    ASSERT_TRUE(interfaces.has_value());
    bool loopback = false;
    for (const auto& entry : *interfaces) {
        EXPECT_EQ(entry.displayName, entry.bsdName);
        EXPECT_NE(entry.displayName, std::optional<std::string>("Wi-Fi"));
        loopback = loopback || entry.bsdName == std::optional<std::string>("lo");
    }
    EXPECT_TRUE(loopback);
}

}  // namespace
