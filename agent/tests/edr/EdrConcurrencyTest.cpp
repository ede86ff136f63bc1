// Everything that enters the spool and the channel at once: producers storing events, the
// sender's drains, flushes from another thread, and the channel being rebuilt and dropped under
// them. Every stored event reaches the backend at least once, and the races are checked by the
// thread sanitizer build.

#include <atomic>
#include <future>
#include <thread>

#include "SpoolRig.h"
#include "edr/EventLogManager.h"

namespace {

using namespace std::chrono_literals;
using edrtest::kWait;
using qorv::eventlog::EventLogConfig;
using qorv::eventlog::EventLogManager;

class EdrConcurrencyTest : public edrtest::SpoolTest {};

TEST_F(EdrConcurrencyTest, ProducersDrainsFlushesAndChannelRebuildsAtOnce) {
    EventLogManager manager(spool_, client_, clock_);
    EventLogConfig config;
    config.dbPath = path_;
    config.grpcTarget = backend_.target();
    config.tls = edrtest::tlsFor(backend_);
    std::string err;
    ASSERT_TRUE(manager.init(config, err)) << err;
    ASSERT_TRUE(manager.start(err)) << err;

    constexpr int kProducers = 3;
    constexpr int kLists = 20;
    constexpr int kPerList = 25;
    std::atomic<bool> producing{true};
    std::vector<std::future<void>> workers;
    for (int p = 0; p < kProducers; ++p) {
        workers.push_back(std::async(std::launch::async, [&, p] {
            for (int list = 0; list < kLists; ++list) {
                std::vector<Edr::Event> events;
                for (int i = 0; i < kPerList; ++i) {
                    events.push_back(edrtest::processEvent(
                        "p" + std::to_string(p) + "-" + std::to_string(list) + "-" + std::to_string(i)));
                }
                EXPECT_TRUE(manager.logEvents(std::move(events)));
                EXPECT_TRUE(manager.logEvent(edrtest::networkEvent("single-" + std::to_string(p) + "-" + std::to_string(list))));
            }
        }));
    }
    workers.push_back(std::async(std::launch::async, [&] {
        while (producing) {
            std::string flushErr;
            manager.flushNow(flushErr);  // may fail while the channel is being rebuilt
            clock_.advance(600s);        // and the sender drains too
        }
    }));
    workers.push_back(std::async(std::launch::async, [&] {
        while (producing) {
            std::string initErr;
            EXPECT_TRUE(client_.init(backend_.target(), edrtest::tlsFor(backend_), initErr)) << initErr;
            client_.disconnect();
            EXPECT_TRUE(client_.init(backend_.target(), edrtest::tlsFor(backend_), initErr)) << initErr;
            std::this_thread::yield();
        }
    }));
    for (int p = 0; p < kProducers; ++p) workers[p].get();
    producing = false;
    for (std::size_t w = kProducers; w < workers.size(); ++w) workers[w].get();

    ASSERT_TRUE(client_.init(backend_.target(), edrtest::tlsFor(backend_), err)) << err;
    for (int attempt = 0; attempt < 20 && spool_.storedRows() > 0; ++attempt) {
        if (!client_.connect()) continue;
        manager.flushNow(err);
    }
    manager.stop();
    const std::size_t expected = kProducers * kLists * (kPerList + 1);
    EXPECT_EQ(spool_.storedRows(), 0u);
    EXPECT_EQ(backend_.countsByUid().size(), expected);
}

}  // namespace
