#include "notification/Diagnostics.h"

#include <memory>
#include <mutex>

#include "notification/SnapshotSlot.h"

namespace notification {
namespace {

// Emitting happens on the notice path of many threads, so it reads the sink without waiting;
// only replacing it takes a mutex. A sink in progress keeps running with the object it started
// with, and may itself emit or replace the sink.
struct SinkState {
    std::mutex writerMutex;
    SnapshotSlot<DiagnosticSink> sink{std::make_unique<const DiagnosticSink>()};
};

SinkState& sinkState() {
    // Never destroyed, like the service that reports through it.
    static SinkState* const state = new SinkState();
    return *state;
}

}  // namespace

void Diagnostics::setSink(DiagnosticSink sink) {
    SinkState& state = sinkState();
    std::lock_guard lock(state.writerMutex);
    state.sink.publish(std::make_unique<const DiagnosticSink>(std::move(sink)));
}

void Diagnostics::emit(DiagnosticLevel level, const std::string& message) {
    const auto sink = sinkState().sink.read();
    if (!*sink) return;
    try {
        (*sink)(level, message);
    } catch (...) {
        // A failing sink must not disturb the code that reports.
    }
}

}  // namespace notification
