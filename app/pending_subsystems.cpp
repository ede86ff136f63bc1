#include "app/pending_subsystems.h"

#include <atomic>

#include "app/process/tick_source.h"

#include "app/service/app_logger.h"

void itsmLog(const QString& text, bool warning) {
    if (warning) {
        AppLogger::instance().logWarning(text);
    } else {
        AppLogger::instance().logInfo(text);
    }
}

namespace {

PendingSubsystems& defaults() {
    static PendingSubsystems entries;
    return entries;
}

std::atomic<PendingSubsystems*> installed{nullptr};
std::atomic<bool> softwareRenderingFlag{false};

ItsmAltGuardSink& altGuardSink() {
    static ItsmAltGuardSink sink;
    return sink;
}

}  // namespace

PendingSubsystems& pendingSubsystems() {
    PendingSubsystems* replacement = installed.load();
    return replacement != nullptr ? *replacement : defaults();
}

void setPendingSubsystems(PendingSubsystems* replacement) { installed.store(replacement); }

bool softwareRendering() { return softwareRenderingFlag.load(); }
void setSoftwareRendering(bool on) { softwareRenderingFlag.store(on); }

void setItsmAltGuardSink(ItsmAltGuardSink sink) { altGuardSink() = std::move(sink); }
ItsmAltGuardSink itsmAltGuardSink() { return altGuardSink(); }

DeviceRemoval& DeviceRemoval::instance() {
    static DeviceRemoval removal;
    return removal;
}

void DeviceRemoval::connect(LogSink log, FlagSender sendFlag) {
    log_ = std::move(log);
    sendFlag_ = std::move(sendFlag);
}

void DeviceRemoval::markRemoved() {
    if (removedAt_) {
        // The uninstall-flag re-sends belong to the ITSM core; until it lands the flag goes once.
        if (!confirmed_ && sendFlag_) sendFlag_();
        confirmed_ = true;
        return;
    }
    removedAt_ = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(tickSource().now().time_since_epoch()).count());
    reason_ = QStringLiteral("login error 143");
}

void DeviceRemoval::clear() {
    removedAt_.reset();
    reason_.clear();
}

void DeviceRemoval::confirmedByLogin() {
    if (sendFlag_) sendFlag_();
    if (log_) log_(QStringLiteral("DeviceRemoval: removal confirmed by sign-in; uninstall flag sent"));
    if (!removedAt_) markRemoved();
    confirmed_ = true;
}
