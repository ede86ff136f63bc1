// Many producers at once, as on the Endpoint Security path, while the workers upload and deliver.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "NotifierRig.h"
#include "notifier/DuplicateSuppression.h"

namespace {

using namespace std::chrono_literals;
using zeph::testing::Reply;

constexpr int kProducers = 8;
constexpr int kPerProducer = 5;

TEST(NotifierConcurrency, ProducersOnManyThreadsLoseNothingAndEveryAcceptedRowIsDeleted) {
    notifier_test::NotifierRig rig;
    zeph::testing::BackendStandIn backend;
    backend.on("POST", "/zephapp/report-data", Reply::json(200, "{}"));
    notifier_test::NotifierRig::Session session;
    session.serverAddress = backend.baseUrl();
    rig.configure(session);
    NotifierSetup setup = rig.setup();
    setup.httpClients = notifier_test::standInClients(backend);
    auto subject = std::make_unique<notifier>(std::move(setup));

    // A batch reader claiming and giving back rows all along, as the minute job does.
    std::atomic<bool> producing{true};
    std::thread batchReader([&] {
        while (producing.load()) {
            std::string error;
            notifier_store::IncidentClaim claim = subject->claimRecords(50, error);
            for (const ReportingInfo& record : claim.records()) {
                EXPECT_EQ(record.destination.rfind("batch ", 0), 0u) << "held by the report thread: " << record.destination;
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                const std::string name = std::to_string(p) + "-" + std::to_string(i);
                subject->reportAndSend(notifier_test::incident("sent " + name));
                subject->report(notifier_test::incident("batch " + name));
                subject->notify("notice " + name);
                sendNotification("key " + std::to_string(i));
                subject->getTimestampWithTimeZone();
            }
        });
    }
    for (auto& producer : producers) producer.join();
    producing.store(false);
    batchReader.join();

    constexpr std::size_t total = kProducers * kPerProducer;
    ASSERT_TRUE(backend.waitForRequest("POST", "/zephapp/report-data", total, 60s));
    ASSERT_TRUE(rig.log.waitFor("[DBG-BT-TRACE] STEP-12 SUCCESS deleting local DB record", total, 60s));
    ASSERT_TRUE(rig.transport->waitForCount(total, 60s));
    subject.reset();

    // Every upload carried its own row and deleted it; the batch rows wait, each once.
    auto remaining = notifier_test::storedColumn(rig.storePath(), "destination");
    EXPECT_EQ(remaining.size(), total);
    EXPECT_EQ(std::set<std::string>(remaining.begin(), remaining.end()).size(), total);
    for (const auto& destination : remaining) EXPECT_EQ(destination.rfind("batch ", 0), 0u) << destination;
    std::set<std::string> bodies;
    for (const auto& request : backend.requestsTo("POST", "/zephapp/report-data")) bodies.insert(request.body);
    EXPECT_EQ(bodies.size(), total);
}

}  // namespace
