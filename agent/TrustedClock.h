#pragma once
// The process-wide clock the daemon reports and enforces times with: the backend's time of the
// last configuration reply plus the time the machine has run since (asleep or awake). The
// backend is the authority: every live reply re-anchors the clock, backwards too.
//
// Before the first reply of a process, readings follow the machine's clock but never fall below
// a floor: the latest backend time of the previous process (the trusted-time state file) and the
// time in manifest.json. The floor guards against the local clock and local files setting time
// back; only a live backend reply (`updateFromBackend`) anchors the clock. Re-applying the
// manifest's older time as an anchor would pull readings back after every reply, and a week-old
// manifest at start-up would set the clock a week behind.
//
// Local files are read only when they are regular files: a folder, pipe or device in their place
// counts as no file, with an error line.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class Clock;
}

namespace varn {

// Time since the machine booted, including time asleep. Injectable so tests never wait.
class BootClock {
public:
    virtual ~BootClock() = default;
    virtual std::chrono::nanoseconds sinceBoot() const = 0;
};

// CLOCK_BOOTTIME.
BootClock& systemBootClock();

// The backend's time text ("%d-%d-%dT%d:%d:%d", then an optional "Z", "+hh:mm" or "-hh:mm";
// no suffix means UTC; fractional seconds are ignored) as seconds since 1970 UTC. Empty when the
// text does not start with six numbers in that shape.
std::optional<std::int64_t> backendTimeToUtc(const std::string& text);

class TrustedClock {
public:
    // The daemon's clock, on the system clocks and the state file under the path root; the
    // first call loads the persisted floor and zone.
    static TrustedClock& getInstance();

    // A clock on the given sources; loads the floor and zone from `stateFilePath` now.
    TrustedClock(const platform::Clock& wallClock, const BootClock& bootClock, std::string stateFilePath);
    TrustedClock(const TrustedClock&) = delete;
    TrustedClock& operator=(const TrustedClock&) = delete;

    // The manifest whose time and zone the clock picks up by itself (looked at, at most, every
    // 2 s of readings, and parsed only when its modification time changed).
    void setManifestPath(const std::string& path);

    // A live backend reply: anchors the clock at `currentTime` (earlier than the readings so far
    // too), sets the floor to it, takes `timezone` when not empty, and persists. A text that is
    // not a date changes nothing. Never throws; a state file that cannot be written is skipped.
    void updateFromBackend(const std::string& currentTime, const std::string& timezone);

    // Raises the floor to the manifest's `current_time` (and takes its non-empty `timezone`);
    // true when a valid time was found and applied. Never anchors, so it never moves the readings
    // of an anchored clock.
    bool refreshFromManifest(const std::string& path);

    // Seconds since 1970 UTC.
    std::time_t now();

    // `now()` broken down in the backend's zone when one is known (else, and for a zone name the
    // time-zone database does not know, in the machine's zone); returns the seconds broken down.
    // Changes no process-wide time-zone state.
    std::time_t nowLocalTm(std::tm& out);

    // 2: never anchored in this process; 1: last anchored more than 180 s ago; 0: otherwise.
    int trustLevel();

private:
    std::mutex mutex;
    bool anchored = false;
    std::int64_t anchorUtc = 0;
    std::int64_t anchorMono = 0;
    std::int64_t lastSyncMono = 0;
    std::int64_t floorUtc = 0;
    std::string tz;
    std::string manifestPath;
    std::optional<std::int64_t> lastAutoRefreshMono;  // empty: the first reading always looks
    std::int64_t lastManifestMtime = 0;

    const platform::Clock& wallClock_;
    const BootClock& bootClock_;
    const std::string stateFilePath_;

    std::int64_t monoSeconds() const;
    std::time_t readingLocked(std::int64_t mono) const;
    void persist();  // caller holds the mutex
    void loadPersisted();
    // True (and noted) when the manifest is due for a look: at most once per 2 s of readings.
    bool autoRefreshDueLocked(std::int64_t mono);
};

}  // namespace varn
