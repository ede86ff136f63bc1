// The event backend stand-in as a program: client certificates required from the given CA, the
// root it writes trusted by the client, a line per batch, the totals at SIGTERM.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>
#include <utility>

#include "ChildProcess.h"
#include "EdrChannelRig.h"

namespace {

using namespace std::chrono_literals;

// The program's listening address, once it printed it; empty when it did not in time.
std::string listeningAddress(const zeph::testing::ChildProcess& program) {
    std::string target;
    const std::regex listening("listening on (127\\.0\\.0\\.1:[0-9]+)");
    zeph::testing::ChildProcess::waitFor(
        [&] {
            const std::string out = program.stdoutText();
            std::smatch address;
            if (std::regex_search(out, address, listening)) target = address[1];
            return !target.empty();
        },
        edrtest::kWait);
    return target;
}

GrpcTlsConfig trusting(const std::string& root) {
    GrpcTlsConfig tls;
    tls.enable = true;
    tls.caPath = root;
    tls.targetNameOverride = std::string(zeph::testing::kBackendHost);
    return tls;
}

TEST(EventBackendProgram, ServesBatchesOverMutualTlsAndReportsThem) {
    edrtest::ScratchDir dir;
    const std::string root = dir.file("root.pem");
    const std::string clientCa = dir.file("client-ca.pem");
    zeph::testing::writeTextFile(clientCa, zeph::testing::TestPki::shared().clientCa().certPem(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    zeph::testing::ChildProcess program({.args = {ZEPH_EVENT_BACKEND_PROGRAM, root, "--client-ca", clientCa}});
    const std::string target = listeningAddress(program);
    ASSERT_FALSE(target.empty()) << program.stdoutText();

    GrpcClient client;
    const GrpcTlsConfig tls = trusting(root);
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

// A backend that stops answering without closing its connection (here: the process stopped)
// ends the control stream through the keepalive pings, so the stream can be opened again.
TEST(EventBackendProgram, AStreamToABackendThatStoppedAnsweringEnds) {
    edrtest::ScratchDir dir;
    const std::string root = dir.file("root.pem");
    zeph::testing::ChildProcess program({.args = {ZEPH_EVENT_BACKEND_PROGRAM, root}});
    const std::string target = listeningAddress(program);
    ASSERT_FALSE(target.empty()) << program.stdoutText();
    // Resumed and stopped by SIGTERM rather than killed, so it removes its scratch folder.
    struct Resume {
        zeph::testing::ChildProcess& program;
        ~Resume() {
            program.signal(SIGCONT);
            program.signal(SIGTERM);
            program.wait(edrtest::kWait);
        }
    } resume{program};

    GrpcClient client;
    client.setKeepalive({.interval = 1s, .timeout = 1s});
    std::string err;
    ASSERT_TRUE(client.init(target, trusting(root), err)) << err;
    ASSERT_TRUE(client.connect());
    std::atomic<bool> greeted{false};
    GrpcClient::ChannelHooks hooks;
    hooks.makeHello = [&] {
        greeted = true;
        return Edr::Hello{};
    };
    hooks.onResponse = [](Edr::EventResponse, std::size_t) {};
    std::promise<std::pair<bool, std::string>> ended;
    std::thread stream([&] {
        std::string streamErr;
        const bool ok = client.streamChannel(hooks, streamErr);
        ended.set_value({ok, streamErr});
    });
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return greeted.load(); }, edrtest::kWait));
    program.signal(SIGSTOP);

    auto result = ended.get_future();
    const bool endedInTime = result.wait_for(edrtest::kWait) == std::future_status::ready;
    if (!endedInTime) client.closeChannel();
    stream.join();
    ASSERT_TRUE(endedInTime) << "the stream to a silent backend stayed open";
    const auto [ok, streamErr] = result.get();
    EXPECT_FALSE(ok);
    EXPECT_NE(streamErr.find("code=14"), std::string::npos) << streamErr;
}

}  // namespace
