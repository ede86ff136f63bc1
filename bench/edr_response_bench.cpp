// The response plane's two costs:
//
// BM_SignatureCheck: one directive's Ed25519 check against the trusted keys file (the file's
//   trust checked at every call, parsed again only when it changed), on 1 and 4 threads sharing
//   one verifier, as the consumer and the receiver would. A BLOCK of a process with a realistic
//   path and identity. Counters: items_per_second (checks/s), merged p50/p99/max in ns.
// BM_BlockRoundTrip: 1,000 signed BLOCK directives (distinct paths and action ids) sent by the
//   loopback event backend over TLS, each verified, claimed, stored twice, applied to the block
//   lists and acknowledged by the handler on a real spool file. Counter: blocks_per_s (acks
//   received per second of wall time).

#include <benchmark/benchmark.h>

#include <string>

#include "BenchMain.h"
#include "HandlerRig.h"
#include "LatencySamples.h"
#include "paths/ZephPaths.h"
#include "proto/EventWire.h"

namespace {

namespace eventwire = varn::edr::events::v1;

constexpr int kBlocks = 1000;

Edr::EventResponse block(int i) {
    Edr::EventResponse d;
    d.command = Edr::Command::BLOCK;
    d.action_id = "bench-" + std::to_string(i) + "-5b2c9a1e";
    d.org_id = "acme";
    d.sign_key_id = handlertest::kKeyId;
    d.expires_at_ms = 0;
    d.event = edrtest::processEvent("evt-" + std::to_string(i), static_cast<std::uint32_t>(1000 + i));
    std::get<Edr::Process::Details>(d.event.payload).appInfo.filePath =
        "/Applications/Tool" + std::to_string(i) + ".app/Contents/MacOS/helper";
    return d;
}

eventwire::EventResponse toWire(const Edr::EventResponse& d) {
    eventwire::EventResponse out;
    out.set_command(static_cast<varn::edr::events::v1::ResponseCommand>(d.command));
    Edr::toProto(d.event, *out.mutable_event());
    out.set_action_id(d.action_id);
    out.set_org_id(d.org_id);
    return out;
}

struct Root {
    zeph::bench::TempFolder folder{"zeph-edr-response-bench"};
    Root() {
        zeph::paths::setRoot(folder.path());
        handlertest::writeTrustedFiles();
    }
};

void BM_SignatureCheck(benchmark::State& state) {
    static Root* root = nullptr;
    static directivesig::DirectiveVerifier* verifier = nullptr;
    static Edr::EventResponse signedBlock;
    static zeph::bench::MergedLatency latency;
    if (state.thread_index() == 0 && root == nullptr) {
        root = new Root();
        verifier = new directivesig::DirectiveVerifier(std::string(zeph::paths::kDirectiveKeysFile));
        signedBlock = block(1);
        const ossl::Key key = handlertest::signingKey();
        signedBlock.signature = directivesig::sign(signedBlock, key.get());
    }
    latency.run(state, 200'000, [] {
        std::string error;
        return verifier->verify(signedBlock, error);
    });
}
BENCHMARK(BM_SignatureCheck)->Threads(1)->Threads(4)->UseRealTime();

void BM_BlockRoundTrip(benchmark::State& state) {
    Root root;
    zeph::testing::EventBackendStandIn backend;
    const ossl::Key key = handlertest::signingKey();
    backend.setDirectiveSigner(handlertest::kKeyId, ossl::toPem(key.get()));
    std::uint64_t acked = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string spool = root.folder.path() + "/edr_events_" + std::to_string(round++) + ".db";
        handlertest::HandlerParts parts(backend.target(), edrtest::tlsFor(backend), spool, platform::systemClock());
        EventResponseHandler handler(parts.parts(platform::systemClock()));
        std::string err;
        const std::size_t hellos = backend.hellos().size();
        handler.start(err);
        if (!backend.waitForHellos(hellos + 1, edrtest::kWait)) {
            state.SkipWithError("no stream");
            return;
        }
        std::vector<eventwire::EventResponse> directives;
        for (int i = 0; i < kBlocks; ++i) directives.push_back(toWire(block(i)));
        const std::size_t before = backend.acks().size();
        state.ResumeTiming();
        for (const auto& d : directives) backend.sendDirective(d);
        if (!backend.waitForAcks(before + kBlocks, std::chrono::seconds(120))) {
            state.SkipWithError("acks missing");
            return;
        }
        state.PauseTiming();
        acked += kBlocks;
        for (const auto& ack : backend.acks()) {
            if (ack.status() != varn::edr::events::v1::Ack::OK) {
                state.SkipWithError(("not OK: " + ack.error()).c_str());
                return;
            }
        }
        handler.stop(err);
        state.ResumeTiming();
    }
    state.counters["blocks_per_s"] = benchmark::Counter(static_cast<double>(acked), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlockRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
