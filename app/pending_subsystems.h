#pragma once
// Entries of the app's subsystems that are not built yet (ITSM messaging, the tray shell, the
// shell screens, the campaign UI, the support centre), each as its owning subsystem names it.
//
// Every entry does the least that keeps the app truthful and is removed when its subsystem
// lands: the real one then takes the name in its own file. Nothing else goes in this file.

#include <QString>

#include <chrono>
#include <exception>

class StackTrace;

// --- ITSM tunables: the built-in defaults until the tunables read the "itsm" settings -------
namespace ItsmConfig {
std::chrono::seconds shellFirstFrameTimeout();   // 2 s
std::chrono::seconds shellStartupTimeout();      // 4 s
long long appJsonMaxBytes();                     // 2097152
std::chrono::minutes logDedupeWindow();          // 360 min
int shellFailuresToOffline();                    // 2
std::chrono::seconds shellMinStreak();           // 15 s
std::chrono::milliseconds shellZtnaMinInterval();  // 500 ms
// A port of 1 to 65535 as it is, anything else 444.
int safeBackendPort(int port);
}  // namespace ItsmConfig

// --- ITSM logging -----------------------------------------------------------------------------
// An ITSM line on the app's logger, at information level unless `warning`.
void itsmLog(const QString& text, bool warning = false);
// A warning the first time within the log de-dupe window, information afterwards.
void itsmWarn(const QString& text);
// Expected failure kinds go to `warn` as "<context>: <describeError>"; anything else to
// `AppLogger::logException`. Never raises.
using WarningSink = void (*)(const QString&);
void reportFailure(const QString& context, const std::exception& error, const StackTrace& stack,
                   WarningSink warn = itsmWarn);
