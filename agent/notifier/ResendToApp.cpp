#include "notifier/ResendToApp.h"

#include <mutex>

#include "Zeph/ProcessTables.h"
#include "globalConfigs.h"
#include "notifier.h"

// Defined beside the flags they guard, so every user of the flags links them.
std::mutex s_itsmFlagMutex;
std::mutex s_ztnaFlagMutex;
bool s_itsmFlagKnown = false;
bool s_itsmFlag = false;
bool s_ztnaFlagKnown = false;
bool s_ztnaFlag = false;

void resendItsmStatusToApp() { resendItsmStatusToApp(notifier::getInstance()); }
void resendZtnaStatusToApp() { resendZtnaStatusToApp(notifier::getInstance()); }
void resendAppJsonToApp() { resendAppJsonToApp(notifier::getInstance(), *GlobalConfigs::getInstance()); }

void resendItsmStatusToApp(notifier& target) {
    // Held while queuing, so a flag change cannot slip in between.
    std::lock_guard lock(s_itsmFlagMutex);
    if (s_itsmFlagKnown) target.notifyToITSMStatus(s_itsmFlag);
}

void resendZtnaStatusToApp(notifier& target) {
    std::lock_guard lock(s_ztnaFlagMutex);
    if (s_ztnaFlagKnown) target.notifyToZTNAStatus(s_ztnaFlag);
}

void resendAppJsonToApp(notifier& target, const GlobalConfigs& configs) {
    json document = configs.getJsonConfig();
    if (document.is_object() && !document.empty()) target.notifyToAppJson(std::move(document));
}
