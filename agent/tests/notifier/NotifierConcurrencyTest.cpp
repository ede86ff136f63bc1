// Many producers at once, as on the Endpoint Security path, while the workers upload and deliver.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NotifierRig.h"
#include "notifier/DuplicateSuppression.h"

namespace {

using namespace std::chrono_literals;
using zeph::testing::Reply;

// Both tests start this many threads. In the first one each thread also reports kPerProducer
// incidents of each kind, so 8 * 5 = 40 is the number of uploads, stored batch rows and notices it
// looks for.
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
    // Captures subject by reference, so this thread has to be joined before subject.reset().
    std::thread batchReader([&] {
        while (producing.load()) {
            std::string error;
            notifier_store::IncidentClaim claim = subject->claimRecords(50, error);
            for (const ReportingInfo& record : claim.records()) {
                // rfind with position 0 is a starts-with test. Seeing a "sent " row here would
                // mean a reader had been given a row the report thread was still uploading, which
                // could then go out twice.
                EXPECT_EQ(record.destination.rfind("batch ", 0), 0u) << "held by the report thread: " << record.destination;
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // Producer and index make each name unique, for example "3-4", so a lost or
                // doubled row shows up in the set sizes below.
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
    // Cleared only once the producers are done, so that claiming overlaps with the whole of the
    // reporting.
    producing.store(false);
    batchReader.join();

    constexpr std::size_t total = kProducers * kPerProducer;
    // The three waits cover separate stages. A request reaches the backend before its row is
    // deleted, so the delete lines are waited for too, and the notices arrive through the
    // transport independently of both.
    ASSERT_TRUE(backend.waitForRequest("POST", "/zephapp/report-data", total, 60s));
    ASSERT_TRUE(rig.log.waitFor("[DBG-BT-TRACE] STEP-12 SUCCESS deleting local DB record", total, 60s));
    ASSERT_TRUE(rig.transport->waitForCount(total, 60s));
    subject.reset();

    // Every upload carried its own row and deleted it; the batch rows wait, each once.
    auto remaining = notifier_test::storedColumn(rig.storePath(), "destination");
    EXPECT_EQ(remaining.size(), total);
    // Equal sizes for the list and the set rule out a duplicate standing in for a lost row.
    EXPECT_EQ(std::set<std::string>(remaining.begin(), remaining.end()).size(), total);
    for (const auto& destination : remaining) EXPECT_EQ(destination.rfind("batch ", 0), 0u) << destination;
    std::set<std::string> bodies;
    for (const auto& request : backend.requestsTo("POST", "/zephapp/report-data")) bodies.insert(request.body);
    // Each body holds its own destination, so 40 different bodies mean 40 different incidents
    // arrived, even if one had been posted twice.
    EXPECT_EQ(bodies.size(), total);
}

// Reports racing each other are committed together. A row the store rejects (a trigger refuses it
// here) fails alone: every other report returns true and its row is there exactly once.
TEST(NotifierConcurrency, ReportsCommittedTogetherAreEachStoredOnceAndARejectedRowFailsAlone) {
    notifier_test::NotifierRig rig;
    auto subject = std::make_unique<notifier>(rig.setup());
    {
        // The notifier is built first because the trigger needs the INCIDENT_DATA table to exist.
        // A trigger is kept in the database file, so one made over this second connection also
        // applies to the notifier's inserts.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(rig.storePath().c_str(), &db), SQLITE_OK);
        const int rc = sqlite3_exec(db,
                                    "CREATE TRIGGER reject BEFORE INSERT ON INCIDENT_DATA "
                                    "WHEN NEW.destination LIKE 'rejected %' BEGIN SELECT RAISE(ABORT, 'rejected'); END;",
                                    nullptr, nullptr, nullptr);
        // Closed before rc is checked, so a failed assertion does not leave the connection open.
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK);
    }

    constexpr int kReports = 40;
    const auto nameOf = [](int p, int i) {
        // Indexes 3, 11, 19, 27 and 35 are rejected: 5 of each producer's 40, leaving 35 * 8 = 280
        // rows to be stored.
        return (i % 8 == 3 ? "rejected " : "stored ") + std::to_string(p) + "-" + std::to_string(i);
    };
    std::atomic<int> ready{0};
    // Sized in advance with one inner vector per thread. The bits of a vector<bool> share words,
    // so two threads writing to the same one would race even at different indexes.
    std::vector<std::vector<bool>> results(kProducers, std::vector<bool>(kReports));
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            // A start gate: no thread reports until all eight have been counted in, which makes it
            // likely that reports overlap and share a commit.
            ready.fetch_add(1);
            while (ready.load() < kProducers) std::this_thread::yield();
            for (int i = 0; i < kReports; ++i) results[p][i] = subject->report(notifier_test::incident(nameOf(p, i)));
        });
    }
    for (auto& producer : producers) producer.join();
    subject.reset();

    // A multiset keeps repeats, so a row stored twice makes the comparison fail, while the order
    // in which the threads got their rows in does not matter.
    std::multiset<std::string> expected;
    for (int p = 0; p < kProducers; ++p) {
        for (int i = 0; i < kReports; ++i) {
            const std::string name = nameOf(p, i);
            const bool wanted = name.rfind("stored ", 0) == 0;
            // The return value is checked against the name alone, so a good report that shared a
            // commit with a rejected one must still have returned true.
            EXPECT_EQ(results[p][i], wanted) << name;
            if (wanted) expected.insert(name);
        }
    }
    const auto stored = notifier_test::storedColumn(rig.storePath(), "destination");
    EXPECT_EQ(std::multiset<std::string>(stored.begin(), stored.end()), expected);
}

}  // namespace
