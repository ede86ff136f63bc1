#pragma once
// Whether this computer was removed from the console (the backend's error 143), app-wide. While it
// is removed, polling stops, toasts are cleared and the shell says so; once a sign-in in this
// process has seen or confirmed the removal, the uninstall flag goes to the agent again on a
// back-off ladder. The removal time is kept in the ITSM state so a restart remembers it, but a
// remembered removal stays quiet (no flag) until a sign-in confirms it again. A successful sign-in
// clears it. Lives on the app's event loop.

#include <QFuture>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "app/itsm/model/json_read.h"
#include "app/process/one_shot_timer.h"

class DeviceRemoval {
public:
    using Instant = jsonRead::Instant;
    using LogSink = std::function<void(const QString&)>;
    // Hands the uninstall flag to the agent; answers whether the agent took it.
    using FlagSender = std::function<QFuture<bool>()>;
    using StoreWriter = std::function<void(const std::optional<Instant>&)>;

    static constexpr std::array<std::chrono::seconds, 4> kResendLadder{std::chrono::seconds(60), std::chrono::seconds(300),
                                                                       std::chrono::seconds(900), std::chrono::seconds(1800)};
    static constexpr int kMaxResends = 6;

    static DeviceRemoval& instance();

    DeviceRemoval() = default;
    DeviceRemoval(const DeviceRemoval&) = delete;
    DeviceRemoval& operator=(const DeviceRemoval&) = delete;

    // The sign-in's log and flag sender; arms a re-send when one is due.
    void connect(LogSink log, FlagSender flagSender);
    // The engine's saver of the removal time and the value it loaded.
    void attachStore(StoreWriter writer, std::optional<Instant> storedValue);
    // The sign-in was answered with error 143.
    void markRemoved();
    // An ITSM route answered 143: removed, but without flag re-sends.
    void markQuiet(const QString& reason);
    // The removal check's login was answered 401 with code 286: the flag goes now.
    void confirmedByLogin();
    // A sign-in succeeded.
    void clear();

    const std::optional<Instant>& removedAt() const { return removedAt_; }
    bool removed() const { return removedAt_.has_value(); }
    bool resend() const { return resend_; }
    int resendCount() const { return resendCount_; }
    bool resendPending() const { return timer_.pending(); }

    // Called, in order, every time this computer becomes removed; one that throws is skipped.
    void addOnRemoved(std::function<void()> callback);
    // Listeners hear every change of `removedAt`.
    int addListener(std::function<void()> listener);
    void removeListener(int id);

private:
    void becomeRemoved(Instant when, bool resend, bool write, const QString& reason);
    void arm();
    void fire();
    void write(const std::optional<Instant>& value);
    void log(const QString& line) const;
    void notify();
    // Starts the sender and hands its answer to `done` (false when there is none, it throws or
    // its answer fails); at once when the answer is already there.
    void sendFlag(std::function<void(bool)> done);

    LogSink log_;
    FlagSender flagSender_;
    StoreWriter writer_;
    std::optional<Instant> removedAt_;
    bool resend_ = false;
    bool loginSucceeded_ = false;
    std::optional<Instant> stored_;
    int resendCount_ = 0;
    OneShotTimer timer_;
    std::vector<std::function<void()>> onRemoved_;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    int nextListener_ = 0;
    QObject context_;  // answers of the flag sender arriving after this object are dropped
};
