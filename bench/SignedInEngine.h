#pragma once
// The ITSM engine the widget benches drive: started on its rig's private folder and signed in as
// the sample device. Without a folder the row is skipped with the reason.

#include <benchmark/benchmark.h>

#include <utility>

#include "app/tests/itsm/engine_rig.h"

inline ItsmEngine* startSignedInEngine(EngineRig& rig, benchmark::State& state) {
    if (!rig.folder()) {
        state.SkipWithError("no ITSM folder");
        return nullptr;
    }
    ItsmEngine& engine = rig.start();
    rig.signIn(std::pair{7LL, 12LL});
    return &engine;
}
