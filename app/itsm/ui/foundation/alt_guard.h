#pragma once
// The app-wide Alt (Option) guard. It tells whether Alt is really held (a stuck Alt state after
// switching applications counts as released), lets controls refuse a keyboard activation that
// follows a real Alt press or release within 500 ms, and can log key events for diagnosis.
// Only key events the OS sent (spontaneous ones) move its Alt times. All on the UI thread.

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "app/itsm/ui/foundation/key_activator.h"

class QKeyEvent;

class ItsmAltGuard {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The first call installs the guard's one application event filter (which never consumes
    // an event); later calls do nothing.
    static void ensureInstalled();

    // Control, Shift, Meta: the keyboard flag. Alt: the flag, unless the Alt state is stale.
    static bool held(ItsmModifier modifier, Qt::KeyboardModifiers keyboard);
    // False while the framework says Alt is up; else stale without a real Alt press, or when
    // that press is 1500 ms old or older.
    static bool altStale();
    // A real Alt event happened less than 500 ms ago.
    static bool blocks();

    // "keys: <key> down|up|repeat synth=<bool> pressed=[...] os=[n/a] altGuard=blocks|off focus=...".
    // Held keys are named only when they are modifiers or logged keys; others are counted, so a
    // typed letter never reaches the log.
    static QString describe(const QKeyEvent& event);
    static QString describeFocus();

    // The filter's work for one key event (public so tests can drive it without a window).
    static void _onKey(const QKeyEvent& event);

    // Sink of key-event log lines (info level); empty switches logging off.
    static std::function<void(const QString&)> keyLog;
    // The present time; steady clock by default.
    static Clock now;
    // Whether the framework believes Alt is held; the application's keyboard state by default.
    static std::function<bool()> frameworkAltDown;

    // Forgets the Alt times and held keys and restores the defaults (tests).
    static void _reset();
};
