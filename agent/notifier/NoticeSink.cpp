/*
 * Keeps one process-wide atomic pointer to the sink in force. Installing swaps the pointer without
 * taking ownership, and senders read it without a lock.
 */
#include "notifier/NoticeSink.h"

#include <atomic>

namespace {

class DroppingNoticeSink final : public NoticeSink {
public:
    void notify(std::string) override {}
    bool report(ReportingInfo) override { return false; }
    bool reportAndSend(ReportingInfo) override { return false; }
    void storeDiskRecoveryKey(DiskRecoveryInfo) override {}
    std::string getTimestampWithTimeZone() override { return {}; }
};

// Function-local statics are built on first call, so the pointer is never null here.
std::atomic<NoticeSink*>& installed() {
    static DroppingNoticeSink dropping;
    static std::atomic<NoticeSink*> sink{&dropping};
    return sink;
}

}  // namespace

NoticeSink& noticeSink() { return *installed().load(std::memory_order_acquire); }

void installNoticeSink(NoticeSink& sink) { installed().store(&sink, std::memory_order_release); }

// Nested guards must end in reverse order, or a stale sink is put back.
ScopedNoticeSink::ScopedNoticeSink(NoticeSink& sink) : previous_(installed().exchange(&sink, std::memory_order_acq_rel)) {}

ScopedNoticeSink::~ScopedNoticeSink() { installed().store(previous_, std::memory_order_release); }
