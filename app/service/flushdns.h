#pragma once
// While the secure-access tunnel is up, names resolved before it (or outside it) must not
// stick: every 30 seconds the app asks the daemon to flush the system's DNS cache (the daemon
// runs it as root). Started by the tunnel's "Connected", stopped by its disconnect. Each request
// waits at most 8 seconds; a silent daemon counts as a refusal, and nothing is retried before
// the next tick. `PreventZTNA` has the same shape; nothing starts it.

#include <functional>
#include <memory>

#include "app/process/ticker.h"

class AppLogger;

class Flushdns {
public:
    static constexpr int kIntervalSeconds = 30;
    static constexpr std::chrono::seconds kRequestLimit{8};

    static Flushdns& instance();
    explicit Flushdns(AppLogger& logger);
    ~Flushdns();
    Flushdns(const Flushdns&) = delete;
    Flushdns& operator=(const Flushdns&) = delete;

    // Starts the ticker; a second call while started is logged and changes nothing.
    void initialize();
    // One request; `done` gets the daemon's answer (false on a refusal, an error or a time-out).
    void flushDnsCommand(std::function<void(bool)> done = {});
    // Stops the ticker when started; otherwise nothing.
    void dispose();

    bool started() const { return started_; }

private:
    void onMainPort(const PortMessage& message);

    AppLogger& logger_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<Ticker> ticker_;
    unsigned portGeneration_ = 0;  // messages to closed ports carry an older one
    bool started_ = false;
};

class PreventZTNA {
public:
    static PreventZTNA& instance();

    // Stops its ticker when started, each step ignoring its own failure; otherwise nothing.
    void dispose();
    bool started() const { return started_; }

private:
    std::unique_ptr<Ticker> ticker_;
    bool started_ = false;
};
