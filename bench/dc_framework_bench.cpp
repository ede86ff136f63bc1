// The rate limit of block notices, as self-protection calls it on the event queue: a lookup and
// an insert under one mutex, with 300 keys held (above the pruning bound, none old enough to go).

#include <atomic>

#include "BenchMain.h"
#include "LatencySamples.h"
#include "dc/BlockNoticeRateLimiter.h"

namespace {

constexpr int kKeysHeld = 300;

void fillOnce() {
    static const bool filled = [] {
        for (int key = 0; key < kKeysHeld; ++key) shouldNotifyForBlock(key);
        return true;
    }();
    (void)filled;
}

void BM_ShouldNotifyForBlock(benchmark::State& state) {
    fillOnce();
    // Each thread walks the held keys; most calls fall inside the 5 s window and answer false.
    int key = static_cast<int>(state.thread_index()) * 37 % kKeysHeld;
    zeph::bench::timeEachCall(state, 1'000'000, [&key] {
        key = (key + 1) % kKeysHeld;
        return shouldNotifyForBlock(key);
    });
}
BENCHMARK(BM_ShouldNotifyForBlock)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
