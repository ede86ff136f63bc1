// Self-protection's answer to a file operation on the Endpoint Security queue: an unprotected
// path (switch and path index only), and a protected path touched by an authorised agent program
// (index, then the identity table under its shared lock), with 500 live processes known.

#include <memory>
#include <string>

#include "BenchMain.h"
#include "LatencySamples.h"
#include "platform/es/EndpointSecurity.h"
#include "selfProtection/ProtectionStateManager.h"
#include "selfProtection/SelfProtectionEnforcement.h"

namespace {

constexpr int kLiveProcesses = 500;
constexpr int kAgentPid = 4001;
constexpr int kSelfPid = 100;

struct Rig {
    zeph::bench::TempFolder folder{"zeph-sp-bench"};
    ProtectionStateManager state{folder.path() + "/.zeph_protection_state"};
    SelfProtectionEnforcer enforcer{state, EnforcementHooks{}, kSelfPid};  // no block is ever reported here
    std::string executable = "/usr/local/varn/updater";
    es_file_t file{};
    es_process_t process{};
    es_message_t message;

    Rig() {
        for (int pid = 1000; pid < 1000 + kLiveProcesses; ++pid) {
            state.registerProcessIdentity({pid}, {"OTHERTEAM1", "com.other.tool", "/opt/tool", true});
        }
        state.registerProcessIdentity({kAgentPid}, {"V4RNTEAM01", "com.varn.updater", executable, true});
        file.path = {executable.size(), executable.data()};
        process.audit_token = platform::es::makeAuditToken({.pid = kAgentPid});
        process.executable = &file;
        message.process = &process;
    }
};

Rig& rig() {
    static Rig shared;
    return shared;
}

void BM_UnprotectedPath(benchmark::State& state) {
    Rig& r = rig();
    const std::string path = "/Users/me/Documents/quarterly report.docx";
    zeph::bench::timeEachCall(state, 1'000'000, [&] { return r.enforcer.enforce(&r.message, path, ProtectedOp::Modify); });
}
BENCHMARK(BM_UnprotectedPath)->Threads(1)->Threads(8)->UseRealTime();

void BM_ProtectedPathByAuthorisedProcess(benchmark::State& state) {
    Rig& r = rig();
    const std::string path = "/Library/Application Support/zeph/serverFiles/app.json";
    zeph::bench::timeEachCall(state, 1'000'000, [&] { return r.enforcer.enforce(&r.message, path, ProtectedOp::Modify); });
}
BENCHMARK(BM_ProtectedPathByAuthorisedProcess)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
