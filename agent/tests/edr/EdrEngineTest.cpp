// The EDR engine over a scratch root against the loopback event backend: target rules, the
// readiness wait, start/stop/reload with and without a client certificate, the scan cycle on
// scripted collectors and the collector thread's stop.
#include "edr/EDR.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "ChildProcess.h"
#include "EventBackendStandIn.h"
#include "LogLines.h"
#include "TempRoot.h"
#include "TestPki.h"
#include "certManager/CertManager.h"
#include "edr/EventLogManager.h"
#include "edr/EventLogging.h"
#include "edr/GrpcClient.h"
#include "hwinfo/HwInfo.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/hw/HardwareRegistry.h"
#include "responseExecute/BlockListManager.h"
#include "responseExecute/DirectiveSignature.h"
#include "responseExecute/EventResponseHandler.h"
#include "systemInfo/SystemInfo.h"
#include "proto/EventWire.h"
#include "sysLogInfo/SysLogCollector.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace {

using namespace std::chrono_literals;
using zeph::testing::EventBackendStandIn;
using zeph::testing::LogLines;

// Runs the EDR engine against a loopback backend and checks what arrives there, what is logged and
// when collectors commit. EngineRig builds the parts; a scan cycle asks the collectors for events
// and puts them in the spool, and the manager's sender ships them from there. Tests start the
// engine directly or through startEdrWith, whose readiness hooks they script. The path root, the
// CertManager instance and the collector loop's stop flag belong to the whole process, so a test
// has to set up what it needs of them. kWait limits waits and is not a pause.
constexpr auto kWait = std::chrono::milliseconds(20'000);

// The scheme matters only when no port is given: http means 80, https or no scheme means 443. The
// path is cut off, and a URL without a host gives an empty target.
TEST(EdrTarget, UrlTable) {
    const struct {
        const char* url;
        const char* target;
    } rows[] = {
        {"https://ingest.example.com:8443/v1/events", "ingest.example.com:8443"},
        {"http://ingest.example.com", "ingest.example.com:80"},
        {"http://ingest.example.com:9000/x", "ingest.example.com:9000"},
        {"ingest.example.com", "ingest.example.com:443"},
        {"https://ingest.example.com", "ingest.example.com:443"},
        {"https:///path", ""},
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(edrTargetOfUrl(row.url), row.target) << row.url;
}

TEST(EdrTarget, FeatureJsonRows) {
    zeph::testing::TempRoot root;
    // 200 nested lists are well-formed JSON, and the row that uses them also holds a usable URL,
    // so an empty target can come only from a limit on depth. The row with 2 MiB of padding (2u <<
    // 20 characters) does the same for size.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const struct {
        const char* name;
        std::string text;
        std::string target;
    } rows[] = {
        {"named", R"({"edr":{"enable":true,"edr_ingestion_url":"https://h.example:7443/p"}})", "h.example:7443"},
        {"edr not an object", R"({"edr":"https://h.example"})", ""},
        {"numeric url", R"({"edr":{"edr_ingestion_url":443}})", ""},
        {"no url", R"({"edr":{"enable":true}})", ""},
        {"not json", "{edr:", ""},
        {"a list", R"([{"edr":{"edr_ingestion_url":"h"}}])", ""},
        {"too deep", R"({"edr":{"edr_ingestion_url":"h.example"},"x":)" + deep + "}", ""},
        {"too large", R"({"edr":{"edr_ingestion_url":"h.example"},"pad":")" + std::string(2u << 20, 'p') + "\"}", ""},
    };
    for (const auto& row : rows) {
        const std::string path = root.writeFile("/feature.json", row.text);
        EXPECT_EQ(readEdrGrpcTargetFromFeatureJson(path), row.target) << row.name;
    }
    EXPECT_EQ(readEdrGrpcTargetFromFeatureJson(root.at("/none.json")), "");
}

// A collector that runs a script and counts its commits.
class ScriptedCollector final : public EdrCollector {
public:
    using Body = std::function<bool(std::vector<Edr::Event>&, std::string&)>;
    // The counter belongs to the test and has to outlive the collector; null means commits are not
    // counted.
    ScriptedCollector(Body body, std::atomic<int>* commits) : body_(std::move(body)), commits_(commits) {}
    bool collect(std::vector<Edr::Event>& events, std::string& error) override { return body_(events, error); }
    void commitState() override {
        if (commits_) ++*commits_;
    }

private:
    Body body_;
    std::atomic<int>* commits_;
};

// The entry carries a factory, not a collector. Each collector it makes shares the same counter,
// so commits add up whether the engine makes one collector or one per cycle.
EdrCollectorEntry scripted(std::string name, ScriptedCollector::Body body, std::atomic<int>* commits = nullptr) {
    return {std::move(name), [body, commits] { return std::make_unique<ScriptedCollector>(body, commits); }};
}

// Gives count process events with pids from 100 up, so 3 gives 100, 101 and 102. A count of 0
// succeeds with nothing found, which is a different case from failing().
ScriptedCollector::Body producing(int count) {
    return [count](std::vector<Edr::Event>& events, std::string&) {
        for (int i = 0; i < count; ++i) {
            Edr::Event event;
            event.category = 1;
            Edr::Process::Details details;
            details.pid = static_cast<std::uint32_t>(100 + i);
            event.payload = details;
            events.push_back(std::move(event));
        }
        return true;
    };
}

ScriptedCollector::Body failing(std::string text) {
    return [text](std::vector<Edr::Event>&, std::string& error) {
        error = text;
        return false;
    };
}

// One engine of fresh parts over a scratch root whose feature file names the event backend.
struct EngineRig {
    // Order matters from here down: members are destroyed from the last to the first, so the
    // manager goes before the spool, and the spool before the client it refers to.
    zeph::testing::TempRoot root;
    // Optional lets one backend take both server-only TLS and mutual TLS, and the tests tell them
    // apart by the peer's common name.
    EventBackendStandIn backend{zeph::testing::EventBackendOptions{.clientCerts = zeph::testing::ClientCertMode::Optional}};
    platform::hw::FakeHardwareRegistry registry;
    // A pointer, like the identity below, so that it is built in the constructor body after the
    // serial and the files are in place.
    std::unique_ptr<HwInfo> hardware;
    std::unique_ptr<SystemInfo> identity;
    GrpcClient client;
    EventLogging spool{client};
    qorv::eventlog::EventLogManager manager{spool, client};
    BlockListManager lists;
    std::unique_ptr<directivesig::DirectiveVerifier> verifier;
    std::unique_ptr<EventResponseHandler> responses;
    std::unique_ptr<EDR> engine;
    std::atomic<int> telemetrySnapshots{0};

    explicit EngineRig(std::vector<EdrCollectorEntry> collectors = {}) {
        // The root is process-wide and has to be set before the parts look up their paths. With
        // two rigs alive the later one's root holds for both.
        zeph::paths::setRoot(root.path());
        root.writeFile(zeph::paths::kFeatureJson,
                       R"({"edr":{"enable":true,"edr_ingestion_url":"https://)" + backend.target() + R"("}})");
        root.writeFile(zeph::paths::kSystemCaBundle, backend.rootCaPem());
        root.writeFile(zeph::paths::kEnrolmentKeyFile, "acme_secret\n");
        registry.platformSerial = "C02TEST";
        hardware = std::make_unique<HwInfo>(registry);
        identity = std::make_unique<SystemInfo>(root.at(zeph::paths::kEnrolmentKeyFile), *hardware,
                                                [] { return std::string("test-mac"); });
        verifier = std::make_unique<directivesig::DirectiveVerifier>(std::string(zeph::paths::kDirectiveKeysFile));
        responses = std::make_unique<EventResponseHandler>(EventResponseHandler::Parts{
            client, spool, lists, *identity, *verifier, platform::systemClock(), std::chrono::milliseconds(200), {}});
        // The certificate hooks ask CertManager when they are called, so a pair installed after
        // the rig is built is still found. The last part is a target that the feature file
        // overrides; the first engine test expects the backend's target in the start line.
        engine = std::make_unique<EDR>(EDR::Parts{
            manager, client, *responses, spool, lists, *identity,
            [] { return CertManager::getInstance().hasValidClientCert(); },
            [] { return CertManager::getInstance().getClientCertPath(); },
            [] { return CertManager::getInstance().getClientKeyPath(); },
            [] { return std::string("alice"); },
            [this] {
                ++telemetrySnapshots;
                return nlohmann::json{{"cpu", "1.000000 %"}};
            },
            std::move(collectors), "unused.example:443"});
    }
    ~EngineRig() {
        std::string ignored;
        // Comes first because the engine was given the handler that the next line destroys.
        engine->stop(ignored);
        responses.reset();
        zeph::paths::setRoot("");
    }

    void installClientCert(const std::string& commonName) {
        const auto pair = zeph::testing::TestPki::shared().issueClientCert(commonName);
        root.writeFile(zeph::paths::kClientCertFile, pair.certPem);
        root.writeFile(zeph::paths::kClientKeyFile, pair.keyPem);
    }

    bool startEngine() {
        std::string err;
        // init has to come before start. The error text is dropped, so a failing test shows only
        // false.
        if (!engine->init(err)) return false;
        return engine->start(err);
    }
};

std::vector<EdrCollectorEntry> threeEvents() { return {scripted("ProcessCollector", producing(3))}; }

TEST(EdrEngine, WithoutACertificateTheChannelIsServerOnlyTls) {
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    EngineRig rig(threeEvents());
    ASSERT_TRUE(rig.startEngine());
    EXPECT_TRUE(rig.engine->started());
    EXPECT_EQ(log.count("[Tag: EDR] No valid mTLS client certificate yet"), 1u);
    EXPECT_TRUE(log.has("[Tag: EDR] Starting EventLogManager (db=" + rig.root.at(zeph::paths::kEdrSpoolDb) +
                        ", target=" + rig.backend.target() + ", tls=on, sendInterval=600s)"));
    std::string err;
    ASSERT_TRUE(rig.engine->runScanCycle(err)) << err;
    // The sender's own interval is 600 s and this wait at most 20 s, so an arrival shows that the
    // cycle set off the drain.
    ASSERT_TRUE(rig.backend.waitForEvents(3, kWait));
    const auto batches = rig.backend.batches();
    // An empty name means that the client presented no certificate.
    EXPECT_EQ(batches.front().peerCommonName, "");
    const auto& header = batches.front().events.front().header();
    EXPECT_EQ(batches.front().events.front().cat(), zeph::testing::eventwire::CATEGORY_PROCESS);
    EXPECT_EQ(header.agent_uid(), rig.identity->getAgentUid());
    EXPECT_EQ(header.org_id(), "acme");
    EXPECT_EQ(header.hostname(), "test-mac");
    EXPECT_EQ(header.user_name(), "alice");
    EXPECT_EQ(header.platform(), "macos");
    EXPECT_EQ(nlohmann::json::parse(header.telemetry_info_json()), (nlohmann::json{{"cpu", "1.000000 %"}}));
    // One snapshot for three events: it is not taken anew for each event.
    EXPECT_EQ(rig.telemetrySnapshots.load(), 1);

    // A second start builds nothing; a second stop tears down nothing.
    ASSERT_TRUE(rig.engine->start(err));
    EXPECT_EQ(log.count("[Tag: EDR] EDR::start: already started; ignoring"), 1u);
    EXPECT_EQ(rig.telemetrySnapshots.load(), 1);
    EXPECT_TRUE(rig.engine->stop(err));
    EXPECT_FALSE(rig.engine->started());
    EXPECT_TRUE(rig.engine->stop(err));
    EXPECT_EQ(log.count("[Tag: EDR] EDR::stop: not started; nothing to tear down"), 1u);
}

TEST(EdrEngine, WithACertificateMutualTlsAndAReloadCarriesTheNewName) {
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    EngineRig rig(threeEvents());
    rig.installClientCert("agent-one");
    ASSERT_TRUE(rig.startEngine());
    EXPECT_EQ(log.count("tls=mtls, sendInterval=600s)"), 1u);
    std::string err;
    ASSERT_TRUE(rig.engine->runScanCycle(err)) << err;
    ASSERT_TRUE(rig.backend.waitForBatches(1, kWait));
    EXPECT_EQ(rig.backend.batches().back().peerCommonName, "agent-one");
    // Batches and the control stream are separate calls to the backend, so the name is checked on
    // both.
    ASSERT_TRUE(rig.backend.waitForHellos(1, kWait));
    EXPECT_EQ(rig.backend.hellos().back().peerCommonName, "agent-one");

    rig.installClientCert("agent-two");
    ASSERT_TRUE(rig.engine->reloadTls(err)) << err;
    EXPECT_TRUE(rig.engine->started());
    EXPECT_EQ(log.count("[Tag: EDR] reloadTls: restarting transport to pick up the new mTLS client certificate"), 1u);
    // Counted before the cycle, so the wait below is for a batch newer than those sent under the
    // old name.
    const std::size_t before = rig.backend.batchCount();
    ASSERT_TRUE(rig.engine->runScanCycle(err)) << err;
    ASSERT_TRUE(rig.backend.waitForBatches(before + 1, kWait));
    EXPECT_EQ(rig.backend.batches().back().peerCommonName, "agent-two");
    // Polls for the name and not for a number of hellos, since the earlier stream has already left
    // one under agent-one.
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] {
        const auto hellos = rig.backend.hellos();
        return !hellos.empty() && hellos.back().peerCommonName == "agent-two";
    }, kWait));
}

TEST(EdrEngine, ARenewedPairReachesTheNextBatchAndStream) {
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    EngineRig rig(threeEvents());
    rig.installClientCert("agent-one");
    ASSERT_TRUE(rig.startEngine());
    std::string err;
    ASSERT_TRUE(rig.engine->runScanCycle(err)) << err;
    ASSERT_TRUE(rig.backend.waitForBatches(1, kWait));
    EXPECT_EQ(rig.backend.batches().back().peerCommonName, "agent-one");

    // Five days before the installed certificate ends: the manager renews it as the backend
    // signs requests, saves the pair and reloads this engine.
    const std::int64_t inAYearLess5Days =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        360 * 86400;
    // The four services are the clock, the identity for the request, the signing and the reload.
    // Signing goes straight to the test CA and not through the event backend, and the reload runs
    // the engine's own reloadTls.
    CertManager certs(CertManager::Services{
        [=] { return inAYearLess5Days; },
        [&rig](std::string& org, std::string& uid, std::string& error) {
            // Identity is filled in only if no earlier call has done so; an empty agent uid is the
            // sign of that.
            if (rig.identity->getAgentUid().empty() && !rig.identity->initSystemInfo(error)) return false;
            org = rig.identity->getOrgId();
            uid = rig.identity->getAgentUid();
            return true;
        },
        [](const std::string& csr, std::string& cert, std::string&) {
            cert = zeph::testing::TestPki::shared().signClientRequest(csr);
            return true;
        },
        [&rig](std::string& error) { return rig.engine->reloadTls(error); },
    });
    ASSERT_TRUE(certs.checkAndRenewIfDue(err)) << err;
    const std::string cn = certmanager::buildCsrCommonName("acme", rig.identity->getAgentUid());
    EXPECT_EQ(log.count("[Tag: CERT_MGR] Client certificate enrolled and saved"), 1u);
    EXPECT_EQ(log.count("[Tag: EDR] reloadTls: restarting transport to pick up the new mTLS client certificate"), 1u);
    EXPECT_TRUE(rig.engine->started());

    const std::size_t before = rig.backend.batchCount();
    ASSERT_TRUE(rig.engine->runScanCycle(err)) << err;
    ASSERT_TRUE(rig.backend.waitForBatches(before + 1, kWait));
    EXPECT_EQ(rig.backend.batches().back().peerCommonName, cn);
    EXPECT_TRUE(zeph::testing::ChildProcess::waitFor([&] {
        const auto hellos = rig.backend.hellos();
        return !hellos.empty() && hellos.back().peerCommonName == cn;
    }, kWait));
}

TEST(EdrEngine, ReloadWhileNotStartedChangesNothing) {
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    EngineRig rig;
    // Starts with old text to show that a successful reload clears it.
    std::string err = "stale";
    // With no transport to restart this is a success, and it must not start the engine as a side
    // effect.
    EXPECT_TRUE(rig.engine->reloadTls(err));
    EXPECT_EQ(err, "");
    EXPECT_FALSE(rig.engine->started());
    EXPECT_EQ(log.count("[Tag: EDR] reloadTls: EDR not started"), 1u);
    EXPECT_EQ(rig.telemetrySnapshots.load(), 0);
}

TEST(EdrEngine, ASpoolFolderThatCannotBeMadeFailsTheStart) {
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    EngineRig rig;
    // A file where the data folder belongs.
    std::filesystem::remove_all(rig.root.at(zeph::paths::kZephDataDir));
    // With a plain file in its place the folder cannot be created, and start has to fail and not
    // put the spool elsewhere.
    rig.root.writeFile("/Library/Application Support/zeph", "not a folder");
    std::string err;
    ASSERT_TRUE(rig.engine->init(err) || true);
    EXPECT_FALSE(rig.engine->start(err));
    EXPECT_FALSE(rig.engine->started());
    EXPECT_EQ(log.count("[Tag: EDR] Could not create EDR spool dir [" + rig.root.at(zeph::paths::kZephDataDir) + "]: "), 1u);
    EXPECT_EQ(log.count("falling back to cwd"), 0u);
}

// A start that fails (the spool cannot be made) is tried again after 5, 10, 20... checks until
// it succeeds, and a stop ends the retries.
TEST(EdrReadinessWait, AFailedStartIsRetriedOnTheBackOffUntilItSucceeds) {
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    EngineRig rig;
    rig.installClientCert("agent-retry");
    const std::string dataDir = rig.root.at(zeph::paths::kZephDataDir);
    std::filesystem::remove_all(dataDir);
    rig.root.writeFile("/Library/Application Support/zeph", "not a folder");
    int sleeps = 0;
    bool shutdown = false;
    // The hooks are, in order, signed in, certificate present, shutdown asked for, and sleep.
    // Sleep returns at once here, so the back-off passes without real time.
    EdrReadiness readiness{[] { return true; }, [] { return true; }, [&] { return shutdown; }, [&] {
                               // After two failed starts the way is clear.
                               if (++sleeps == 15) {
                                   std::filesystem::remove(dataDir);
                                   std::filesystem::create_directories(dataDir);
                               }
                           }};
    EXPECT_TRUE(startEdrWith(*rig.engine, readiness, [] {}));
    EXPECT_TRUE(rig.engine->started());
    EXPECT_EQ(sleeps, 15);
    EXPECT_EQ(log.count("; trying again in 5 s"), 1u);
    EXPECT_EQ(log.count("; trying again in 10 s"), 1u);
    std::string err;
    // Stopped here because the next rig moves the process-wide root.
    rig.engine->stop(err);

    // Never clear: a stop ends the retries.
    EngineRig blocked;
    blocked.installClientCert("agent-retry-2");
    std::filesystem::remove_all(blocked.root.at(zeph::paths::kZephDataDir));
    blocked.root.writeFile("/Library/Application Support/zeph", "not a folder");
    int waits = 0;
    // Tries fail after 0, 5 and 15 waits and the next is due after 35, so a stop at 30 falls in
    // the middle of a back-off.
    EdrReadiness stopping{[] { return true; }, [] { return true; }, [&] { return waits >= 30; }, [&] { ++waits; }};
    EXPECT_FALSE(startEdrWith(*blocked.engine, stopping, [] { ADD_FAILURE() << "no collector without a start"; }));
    EXPECT_FALSE(blocked.engine->started());
}

// The hooks capture this, so the object has to outlive the EdrReadiness it hands out. They read
// the flags at each call and not when they are made.
struct CountingReadiness {
    bool login = false;
    bool cert = false;
    bool shutdown = false;
    int sleeps = 0;
    EdrReadiness readiness() {
        return {[this] { return login; }, [this] { return cert; }, [this] { return shutdown; }, [this] { ++sleeps; }};
    }
};

TEST(EdrReadinessWait, ShutdownReturnsFalseAndStartsNothing) {
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    EngineRig rig;
    CountingReadiness ready;
    ready.shutdown = true;
    int collectorsStarted = 0;
    EXPECT_FALSE(startEdrWith(*rig.engine, ready.readiness(), [&] { ++collectorsStarted; }));
    // Shutdown is looked at before the first sleep and before init, as the missing Initializing
    // line shows.
    EXPECT_EQ(ready.sleeps, 0);
    EXPECT_EQ(collectorsStarted, 0);
    EXPECT_FALSE(rig.engine->started());
    EXPECT_EQ(log.count("Initializing EDR module"), 0u);
}

TEST(EdrReadinessWait, CertificateWithoutSignInStartsAfterAllChecks) {
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    EngineRig rig;
    rig.installClientCert("agent-wait");
    CountingReadiness ready;
    ready.cert = true;
    int collectorsStarted = 0;
    EXPECT_TRUE(startEdrWith(*rig.engine, ready.readiness(), [&] { ++collectorsStarted; }));
    // A certificate alone does not cut the wait short: all 120 checks run, none of them really
    // sleeping, and then the engine starts.
    EXPECT_EQ(ready.sleeps, 120);
    EXPECT_EQ(collectorsStarted, 1);
    EXPECT_TRUE(rig.engine->started());
    EXPECT_EQ(log.count("[Tag: EDR] Login + cert enrollment confirmed"), 1u);
    EXPECT_TRUE(log.has("EDR module started (600s scan interval)"));
}

TEST(EdrReadinessWait, NothingReadyStartsAfterAllChecksWithTheWarning) {
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    EngineRig rig;
    CountingReadiness ready;
    EXPECT_TRUE(startEdrWith(*rig.engine, ready.readiness(), [] {}));
    EXPECT_EQ(ready.sleeps, 120);
    EXPECT_EQ(log.count("[Tag: EDR] Starting EDR without client cert after 120s wait"), 1u);

    CountingReadiness atOnce;
    atOnce.login = atOnce.cert = true;
    EngineRig second;
    second.installClientCert("agent-fast");
    EXPECT_TRUE(startEdrWith(*second.engine, atOnce.readiness(), [] {}));
    EXPECT_EQ(atOnce.sleeps, 0);
}

TEST(EdrScanCycle, FiveFailuresAreFiveLinesAndNoDrain) {
    std::atomic<int> commits{0};
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    EngineRig rig({scripted("ProcessCollector", failing("p"), &commits),
                   scripted("NetworkConnectionCollector", failing("c"), &commits),
                   scripted("NetworkInterfaceCollector", failing("i"), &commits),
                   scripted("PackageCollector", failing("k"), &commits),
                   scripted("SysLogCollector", failing("s"), &commits)});
    std::string err;
    // True although every collector failed: with no events there is nothing the spool could
    // refuse.
    EXPECT_TRUE(rig.engine->runScanCycle(err));
    // The whole log is compared, which fixes the order: collectors run as listed, and one failure
    // does not keep the next from running.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[Tag: EDR] EDR scan cycle: starting collection across all collectors",
                               "[Tag: EDR] ProcessCollector failed: p",
                               "[Tag: EDR] NetworkConnectionCollector failed: c",
                               "[Tag: EDR] NetworkInterfaceCollector failed: i",
                               "[Tag: EDR] PackageCollector failed: k",
                               "[Tag: EDR] SysLogCollector failed: s",
                               "[Tag: EDR] EDR scan cycle: no events collected this cycle",
                           }));
    EXPECT_EQ(commits.load(), 0);
    EXPECT_EQ(rig.backend.batchCount(), 0u);
}

TEST(EdrScanCycle, StateIsCommittedOnlyOnceTheEventsAreSpooled) {
    std::atomic<int> commits{0};
    std::atomic<int> failedCommits{0};
    EngineRig rig({scripted("ProcessCollector", producing(2), &commits),
                   scripted("PackageCollector", failing("no"), &failedCommits)});
    std::string err;
    // Not started: the spool is not open, so the events are not stored and nothing is committed.
    EXPECT_FALSE(rig.engine->runScanCycle(err));
    // 2 of 2 counts events and not collectors; the one that failed added none.
    EXPECT_EQ(err, "failed to queue 2 of 2 events to the spool");
    EXPECT_EQ(commits.load(), 0);

    ASSERT_TRUE(rig.startEngine());
    EXPECT_TRUE(rig.engine->runScanCycle(err)) << err;
    // One commit from two cycles: the refused one left the count at 0, and this one stored its
    // events.
    EXPECT_EQ(commits.load(), 1);
    EXPECT_EQ(failedCommits.load(), 0);

    // A cycle that found nothing commits too.
    std::atomic<int> emptyCommits{0};
    // This engine is never started, yet its cycle succeeds, because with no events it does not
    // need the spool.
    EngineRig empty({scripted("ProcessCollector", producing(0), &emptyCommits)});
    EXPECT_TRUE(empty.engine->runScanCycle(err));
    EXPECT_EQ(emptyCommits.load(), 1);
}

// A cycle larger than the spool's bound keeps its newest events, says how many it dropped, and
// still commits and ships what it stored.
TEST(EdrScanCycle, ACycleOverTheSpoolBoundShipsAndCommitsWhatItStored) {
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    std::atomic<int> commits{0};
    EngineRig rig({scripted("ProcessCollector", producing(150), &commits)});
    ASSERT_TRUE(rig.startEngine());
    // 100 rows is the limit that bites; 1ull << 30 is too large for these events to reach. Of 151
    // rows, 150 events and the notice about dropping, 100 stay, so 51 events go and 99 remain.
    rig.spool.setBound({100, 1ull << 30});
    std::string err;
    EXPECT_TRUE(rig.engine->runScanCycle(err)) << err;
    EXPECT_EQ(commits.load(), 1);
    EXPECT_EQ(log.count("[Tag: EDR] EDR scan cycle: the spool's bound dropped 51 of this cycle's events and 0 older ones"),
              1u);
    ASSERT_TRUE(rig.backend.waitForEvents(100, kWait));  // 99 of the cycle's and the notice
}

// A backend that holds every batch and has stopped reading the control stream: the stop still
// ends within its bound (the calls are cancelled), and so does a reload, which is what the
// configuration loop runs on a renewed certificate.
TEST(EdrEngine, StopAndReloadEndWithinTheirBoundWhateverTheBackendHolds) {
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    EngineRig rig(threeEvents());
    rig.backend.setBatchReply(zeph::testing::BatchReply::stalled());
    zeph::testing::StreamStep stopReading;
    stopReading.kind = zeph::testing::StreamStep::Kind::StopReading;
    rig.backend.setStreamScript({stopReading});
    ASSERT_TRUE(rig.startEngine());
    // The cycle runs on its own thread because the backend holds its batch and the call may not
    // come back until the transport is stopped.
    std::thread cycle([&] {
        std::string err;
        rig.engine->runScanCycle(err);
    });
    // Both the held batch and the stream have to be in place before the timing starts; otherwise
    // the reload might find no held call to cancel.
    ASSERT_TRUE(rig.backend.waitForStalled(1, kWait));
    ASSERT_TRUE(rig.backend.waitForHellos(1, kWait));

    const auto timed = [](auto action) {
        const auto began = std::chrono::steady_clock::now();
        action();
        return std::chrono::steady_clock::now() - began;
    };
    // Each would wait out the 30 s call deadline (or for ever on the stream) without the bound.
    std::string err;
    const auto reload = timed([&] { EXPECT_TRUE(rig.engine->reloadTls(err)) << err; });
    // With the 5 s bound named in the log line the limit is 20 s, still under the 30 s call
    // deadline, so a reload that waited out the deadline fails here.
    EXPECT_LT(reload, kEdrStopBound + 15s);
    // The held batch was never acknowledged, so its events are still in the spool and the new
    // sender stalls on them again. Waiting for that gives the stop below a call to cancel.
    ASSERT_TRUE(rig.backend.waitForStalled(1, kWait));  // the reloaded sender's first drain
    const auto stop = timed([&] { EXPECT_TRUE(rig.engine->stop(err)) << err; });
    EXPECT_LT(stop, kEdrStopBound + 15s);
    cycle.join();
    EXPECT_EQ(log.count("[Tag: EDR] EDR stop: not done within 5 s; calls to the event backend cancelled"), 2u);
    EXPECT_EQ(log.count("[Tag: EDR] EDR module stopped (response plane + sender + gRPC channel released)"), 2u);
    rig.backend.releaseStalled();
}

// The flag is process-wide and an earlier stopEdrCollector leaves it set, so a loop started
// without this would end at once. It has to run before the thread is created, or it could wipe out
// a stop.
void resetLoopStop() {
    std::lock_guard lock(g_edrLoopMtx);
    g_edrLoopStop = false;
}

TEST(EdrCollectorThread, AThrowingCycleLeavesTheThreadAliveAndAStopInTheWaitEndsIt) {
    std::atomic<int> cycles{0};
    LogLines log(LOGGER, zeph::testing::kMessageOnly);
    EngineRig rig({scripted("ProcessCollector", [&](std::vector<Edr::Event>&, std::string&) -> bool {
        ++cycles;
        throw std::runtime_error("collector blew up");
    })});
    resetLoopStop();
    std::thread loop([&] { edrCollectorLoopOn(*rig.engine); });
    ASSERT_TRUE(log.waitFor("[Tag: EDR] EDR scan cycle ended by an exception: collector blew up"));
    // The thread now waits out its interval; a stop ends the wait at once.
    stopEdrCollector();
    // Returns only when the loop has ended, so a stop that failed to wake the wait would hang here
    // for the rest of the interval.
    loop.join();
    EXPECT_EQ(cycles.load(), 1);
}

TEST(EdrCollectorThread, AStopDuringACycleEndsTheThreadRightAfterIt) {
    std::mutex gate;
    std::condition_variable changed;
    bool inCycle = false;
    bool release = false;
    std::atomic<int> cycles{0};
    EngineRig rig({scripted("ProcessCollector", [&](std::vector<Edr::Event>&, std::string&) {
        ++cycles;
        std::unique_lock lock(gate);
        inCycle = true;
        changed.notify_all();
        // Waiting gives up gate, which lets the test thread see inCycle and later set release.
        changed.wait(lock, [&] { return release; });
        return true;
    })});
    resetLoopStop();
    std::thread loop([&] { edrCollectorLoopOn(*rig.engine); });
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return inCycle; }));
    }
    // Must not wait for the cycle: the cycle is held until release is set below, so a blocking
    // stop would never return.
    stopEdrCollector();
    {
        std::lock_guard lock(gate);
        release = true;
    }
    changed.notify_all();
    loop.join();
    EXPECT_EQ(cycles.load(), 1);
}

// The daemon's own collector list over the scratch root: a bundle, a followed log and a listening
// socket give every kind; a cycle whose batch the spool refused is reported again in full.
TEST(EdrScanCycle, TheDaemonsCollectorsDeliverEveryKindAndARefusedCycleComesAgain) {
    EngineRig rig(edrCollectors());
    rig.root.writeFile("/Applications/Probe.app/Contents/Info.plist",
                       R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleName</key><string>Probe</string>)"
                       R"(<key>CFBundleShortVersionString</key><string>4.2</string></dict></plist>)");
    rig.root.writeFile(SysLogCollector::kStatePath, "");
    rig.root.writeFile("/var/log/system.log", "probe line\n");
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one and the test does not depend on a fixed
    // number.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    std::string err;
    // Not started: the spool refuses the batch, so no collector records what it reported.
    EXPECT_FALSE(rig.engine->runScanCycle(err));

    // Looks only at events from the given index on, which separates the second cycle's events from
    // the first's. Package names and log messages are the texts that must appear just once.
    const auto deliveredSince = [&](std::size_t from) {
        std::set<std::int32_t> categories;
        std::vector<std::string> probes;
        const auto events = rig.backend.events();
        for (std::size_t i = from; i < events.size(); ++i) {
            const Edr::Event event = Edr::toEdr(events[i]);
            categories.insert(event.category);
            if (const auto* package = std::get_if<Edr::Package::Details>(&event.payload)) probes.push_back(package->name);
            if (const auto* line = std::get_if<Edr::LogCollector::Details>(&event.payload)) probes.push_back(line->message);
        }
        return std::pair{categories, probes};
    };
    ASSERT_TRUE(rig.startEngine());
    ASSERT_TRUE(rig.engine->runScanCycle(err)) << err;
    ASSERT_TRUE(rig.backend.waitForBatches(1, kWait));
    const std::size_t firstCount = rig.backend.events().size();
    const auto [categories, probes] = deliveredSince(0);
    for (const std::int32_t category : {1, 3, 5, 6, 7}) EXPECT_TRUE(categories.contains(category)) << category;
    // An exact list: each appears once although two cycles found them, because the refused one
    // stored and committed nothing.
    EXPECT_EQ(probes, (std::vector<std::string>{"Probe", "probe line"}));

    // Committed now: the next cycle has neither again.
    const std::size_t batches = rig.backend.batchCount();
    ASSERT_TRUE(rig.engine->runScanCycle(err)) << err;
    ASSERT_TRUE(rig.backend.waitForBatches(batches + 1, kWait));
    // Only packages and log lines are checked, as kinds such as processes may be reported again in
    // a later cycle.
    EXPECT_TRUE(deliveredSince(firstCount).second.empty());
    ::close(listener);
}

}  // namespace
