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

#include "ZephEdrRig.h"

namespace {

using namespace zeph_process_test;
using zeph::testing::BatchReply;
namespace eventwire = zeph::testing::eventwire;

TEST_F(ZephWithEdr, ProcessBatchesArriveStampedAndTheDaemonStopsWithZero) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    auto zeph = startWithEdr();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    ASSERT_TRUE(events.waitForBatches(1, kEdrWait)) << generalLog();

    const auto batches = events.batches();
    EXPECT_EQ(batches.front().peerCommonName, "agent-process");
    ASSERT_FALSE(batches.front().events.empty());
    for (const eventwire::EventLog& event : batches.front().events) {
        EXPECT_EQ(event.cat(), eventwire::CATEGORY_PROCESS);
        EXPECT_TRUE(event.header().agent_uid().starts_with("sampleorg-")) << event.header().agent_uid();
        EXPECT_EQ(event.header().org_id(), "sampleorg");
        EXPECT_EQ(event.header().platform(), "macos");
        const auto telemetry = nlohmann::json::parse(event.header().telemetry_info_json(), nullptr, false);
        EXPECT_TRUE(telemetry.is_object()) << event.header().telemetry_info_json();
    }
    // The daemon reports itself among this machine's processes (in whichever page of the spool).
    const auto daemonSeen = [&] {
        for (const auto& batch : events.batches()) {
            for (const auto& event : batch.events) {
                if (event.process().pid() == static_cast<std::uint32_t>(zeph->pid())) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(ChildProcess::waitFor(daemonSeen, kEdrWait));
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
