#pragma once
// Bringing a freshly signed-in app up to date: the ITSM switch, the secure-access switch and the
// policy document, each sent again when known. Called by the sign-in hand-over of the XPC
// endpoint, in this order, after it has replied to the app.

// The flag states the feature-flag code keeps, under `s_itsmFlagMutex` and `s_ztnaFlagMutex`
// (Zeph/ProcessTables.h). The known-flags stay false until a flag was first applied.
extern bool s_itsmFlagKnown;
extern bool s_itsmFlag;
extern bool s_ztnaFlagKnown;
extern bool s_ztnaFlag;

class GlobalConfigs;
class notifier;

// On the process-wide notifier and configuration store.
void resendItsmStatusToApp();
void resendZtnaStatusToApp();
void resendAppJsonToApp();

// The same through a given notifier (and store).
void resendItsmStatusToApp(notifier& target);
void resendZtnaStatusToApp(notifier& target);
void resendAppJsonToApp(notifier& target, const GlobalConfigs& configs);
