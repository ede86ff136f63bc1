// The event backend stand-in as a program: client certificates required from the given CA, the
// root it writes trusted by the client, a line per batch, the totals at SIGTERM.

#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "ChildProcess.h"
#include "EdrChannelRig.h"

namespace {

using namespace std::chrono_literals;

TEST(EventBackendProgram, ServesBatchesOverMutualTlsAndReportsThem) {
    edrtest::ScratchDir dir;
    const std::string root = dir.file("root.pem");
    const std::string clientCa = dir.file("client-ca.pem");
    zeph::testing::writeTextFile(clientCa, zeph::testing::TestPki::shared().clientCa().certPem(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    zeph::testing::ChildProcess program({.args = {ZEPH_EVENT_BACKEND_PROGRAM, root, "--client-ca", clientCa}});

    std::smatch address;
    const std::regex listening("listening on (127\\.0\\.0\\.1:[0-9]+)");
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor(
        [&] {
            static std::string out;
            out = program.stdoutText();
            return std::regex_search(out, address, listening);
        },
        edrtest::kWait));
    const std::string target = address[1];

    GrpcClient client;
    GrpcTlsConfig tls;
    tls.enable = true;
    tls.caPath = root;
    tls.targetNameOverride = std::string(zeph::testing::kBackendHost);
    std::string err;
    ASSERT_TRUE(client.init(target, edrtest::withClientCert(tls, dir, "agent-7"), err)) << err;
    ASSERT_TRUE(client.sendBatch({edrtest::processEvent("a"), edrtest::processEvent("b")}, err)) << err;
    ASSERT_TRUE(client.sendBatch({edrtest::processEvent("a")}, err)) << err;

    ASSERT_TRUE(client.init(target, tls, err)) << err;  // no client certificate: refused
    client.setUnaryDeadline(5s);
    EXPECT_FALSE(client.sendBatch({edrtest::processEvent("c")}, err));

    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor(
        [&] { return program.stdoutText().find("batch 2: 1 events from agent-7") != std::string::npos; }, edrtest::kWait));
    program.signal(SIGTERM);
    const auto status = program.wait(edrtest::kWait);
    EXPECT_TRUE(status.exited && status.code == 0);
    const std::string out = program.stdoutText();
    EXPECT_NE(out.find("batch 1: 2 events from agent-7"), std::string::npos) << out;
    EXPECT_NE(out.find("event backend stand-in: 2 batches, 3 events (1 repeated)"), std::string::npos) << out;
}

}  // namespace
