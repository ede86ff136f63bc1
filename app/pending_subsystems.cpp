#include "app/pending_subsystems.h"

#include <atomic>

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

ItsmSwitch& ItsmSwitch::instance() {
    static ItsmSwitch itsmSwitch;
    return itsmSwitch;
}

bool ItsmSwitch::noteServiceMessage(const QString& word, QString& why) {
    const QString normal = word.trimmed().toLower();
    if (normal == u"1" || normal == u"on") {
        serviceOn_ = true;
    } else if (normal == u"0" || normal == u"off") {
        serviceOn_ = false;
    } else {
        why = QStringLiteral("itsm_feature word not understood: \"%1\"").arg(word.trimmed().left(40));
        return false;
    }
    return true;
}

void ItsmSwitch::noteAppFeatures(Tri campaigns, Tri supportRequests) {
    if (campaigns == campaigns_ && supportRequests == supportRequests_) return;
    campaigns_ = campaigns;
    supportRequests_ = supportRequests;
    const auto listeners = listeners_;  // a listener may add another
    for (const auto& listener : listeners) listener();
}

void ItsmSwitch::addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
