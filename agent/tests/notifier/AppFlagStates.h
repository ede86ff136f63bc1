#pragma once
// The daemon's ITSM and secure-access flag states, which the app resends read, set by a test.

#include <mutex>

#include "Zeph/ProcessTables.h"
#include "notifier/ResendToApp.h"

namespace notifier_test {

inline void setAppFlags(bool itsmKnown, bool itsm, bool ztnaKnown, bool ztna) {
    {
        std::lock_guard lock(s_itsmFlagMutex);
        s_itsmFlagKnown = itsmKnown;
        s_itsmFlag = itsm;
    }
    std::lock_guard lock(s_ztnaFlagMutex);
    s_ztnaFlagKnown = ztnaKnown;
    s_ztnaFlag = ztna;
}

}  // namespace notifier_test
