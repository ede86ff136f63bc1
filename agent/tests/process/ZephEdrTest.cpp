// The real daemon with EDR switched on by the sample organisation's feature file: it signs in to
// the HTTPS stand-in, holds a client certificate of the event stand-in's client CA, and ships
// this machine's processes to the event stand-in; killed while a batch stalls, it sends every
// spooled event again after a restart.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "EventBackendStandIn.h"
#include "FileText.h"
#include "SampleBackend.h"
#include "SignedIn.h"
#include "TestPki.h"
#include "ZephProcessRig.h"

namespace {

using namespace zeph_process_test;
using zeph::testing::BatchReply;
using zeph::testing::EventBackendStandIn;
using zeph::testing::SampleBackend;
namespace eventwire = zeph::testing::eventwire;

constexpr auto kEdrWait = 90s;

// A copy of the sample organisation whose feature file turns EDR on at the event stand-in.
std::string edrSample(const std::string& eventTarget) {
    const fs::path dir = zeph::testing::makeTempDir("zeph-edr-sample");
    fs::copy(ZEPH_SAMPLE_ORGANISATION_DIR, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    nlohmann::json features = nlohmann::json::parse(zeph::testing::readWholeFile(dir / "feature.json"));
    features["edr"] = {{"enable", true}, {"edr_ingestion_url", "https://" + eventTarget}};
    std::ofstream(dir / "feature.json", std::ios::trunc) << features.dump(4);
    return dir.string();
}

class ZephWithEdr : public ZephProcess {
protected:
    void SetUp() override {
        ZephProcess::SetUp();
        caFile = signIn(root, backend, "edr-process-token", "session=edr");
        root.writeFile(zeph::paths::kEnrolmentKeyFile, "sampleorg_enrolmentkey\n");
        const auto pair = zeph::testing::TestPki::shared().issueClientCert("agent-process");
        root.writeFile(zeph::paths::kClientCertFile, pair.certPem);
        ::chmod(root.writeFile(zeph::paths::kClientKeyFile, pair.keyPem).c_str(), 0600);
    }
    void TearDown() override {
        ZephProcess::TearDown();
        fs::remove_all(sampleDir);
    }

    std::unique_ptr<ChildProcess> startWithEdr() { return start({"ZEPH_CA_FILE=" + caFile}); }

    EventBackendStandIn events{zeph::testing::EventBackendOptions{.clientCerts = zeph::testing::ClientCertMode::Optional}};
    std::string sampleDir = edrSample(events.target());
    SampleBackend backend{sampleDir, "localhost"};
    std::string caFile;
};

TEST_F(ZephWithEdr, ProcessBatchesArriveStampedAndTheDaemonStopsWithZero) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    auto zeph = startWithEdr();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    ASSERT_TRUE(events.waitForBatches(1, kEdrWait)) << generalLog();

    const auto batches = events.batches();
    EXPECT_EQ(batches.front().peerCommonName, "agent-process");
    ASSERT_FALSE(batches.front().events.empty());
    std::set<std::uint32_t> pids;
    for (const eventwire::EventLog& event : batches.front().events) {
        EXPECT_EQ(event.cat(), eventwire::CATEGORY_PROCESS);
        EXPECT_TRUE(event.header().agent_uid().starts_with("sampleorg-")) << event.header().agent_uid();
        EXPECT_EQ(event.header().org_id(), "sampleorg");
        EXPECT_EQ(event.header().platform(), "macos");
        const auto telemetry = nlohmann::json::parse(event.header().telemetry_info_json(), nullptr, false);
        EXPECT_TRUE(telemetry.is_object()) << event.header().telemetry_info_json();
        pids.insert(event.process().pid());
    }
    // The daemon reports itself among this machine's processes.
    std::uint32_t seen = 0;
    for (const auto& batch : events.batches()) {
        for (const auto& event : batch.events) {
            if (event.process().pid() == static_cast<std::uint32_t>(zeph->pid())) ++seen;
        }
    }
    EXPECT_GE(seen, 1u);
    EXPECT_NE(generalLog().find("[Tag: EDR] Login + cert enrollment confirmed"), std::string::npos);

    zeph->signal(SIGTERM);
    const ExitStatus status = zeph->wait(30s);
    EXPECT_TRUE(status.exited) << generalLog();
    EXPECT_EQ(status.code, 0);
}

TEST_F(ZephWithEdr, KilledWhileABatchStallsItSendsEverySpooledEventAfterARestart) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    events.setBatchReply(BatchReply::stalled());
    auto first = startWithEdr();
    ASSERT_TRUE(waitForStarted()) << generalLog() << first->stderrText();
    ASSERT_TRUE(events.waitForStalled(1, kEdrWait)) << generalLog();
    std::set<std::string> spooled;
    for (const auto& batch : events.batches()) {
        for (const auto& event : batch.events) spooled.insert(event.header().event_uid());
    }
    ASSERT_FALSE(spooled.empty());
    first->signal(SIGKILL);
    first->wait(30s);
    // The stalled call stays unanswered: only batches of the second daemon can be accepted.
    const std::size_t beforeRestart = events.batchCount();
    events.setBatchReply(BatchReply::accept());

    auto second = startWithEdr();
    ASSERT_TRUE(waitForStarted()) << generalLog() << second->stderrText();
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] {
            std::set<std::string> accepted;
            const auto batches = events.batches();
            for (std::size_t i = beforeRestart; i < batches.size(); ++i) {
                if (!batches[i].accepted) continue;
                for (const auto& event : batches[i].events) accepted.insert(event.header().event_uid());
            }
            for (const std::string& uid : spooled) {
                if (!accepted.contains(uid)) return false;
            }
            return true;
        },
        kEdrWait))
        << generalLog();
    // Each event of the stalled batch arrived at least twice: once stalled, once accepted.
    EXPECT_GE(events.duplicateCount(), spooled.size());
    std::cout << "spooled before the kill: " << spooled.size() << ", duplicates: " << events.duplicateCount() << "\n";
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(30s).code, 0);
}

}  // namespace
