#pragma once
// A tunnel client that brings no tunnel up: it walks the stages a real one reports, after set
// delays, and counts made-up traffic while "connected". The host program installs it, so the
// app's secure access runs end to end here; tests script failures, denial and stalls.

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>

#include "app/native/tunnel_provider.h"

class ScriptedTunnelProvider final : public TunnelProvider {
public:
    struct Script {
        std::chrono::milliseconds step{200};  // between two stages
        bool failInitialize = false;
        bool failStart = false;
        bool failStop = false;
        bool deny = false;   // preparing, then denied
        bool stall = false;  // preparing, connecting, then nothing more
        std::uint64_t downloadPerRead = 48 * 1024;
        std::uint64_t uploadPerRead = 12 * 1024;
    };

    ScriptedTunnelProvider() : ScriptedTunnelProvider(Script{}) {}
    explicit ScriptedTunnelProvider(Script script) : script_(script) {}

    void setScript(const Script& script) { script_ = script; }

    void initialize(const QString& name) override;
    void setStageListener(StageListener listener) override { listener_ = std::move(listener); }
    void start(const QString& bundleId, const QString& server, const QString& configuration) override;
    void stop() override;
    bool isConnected() const override { return connected_; }
    TunnelStatistics statistics() override;

    // Reports `stage` on the next turn of the loop, as the client would on its own (a stage no
    // script walks, such as reconnecting).
    void announce(TunnelStage stage) { report(stage, 0); }

    // What the app handed over, for tests.
    int starts() const { return starts_; }
    int stops() const { return stops_; }
    const QString& name() const { return name_; }
    const QString& bundleId() const { return bundleId_; }
    const QString& server() const { return server_; }
    const QString& configuration() const { return configuration_; }

private:
    // Reports `stage` after `steps` steps unless a later start or stop came first.
    void report(TunnelStage stage, int steps);
    void cancelPending() { ++generation_; }

    Script script_;
    StageListener listener_;
    QObject context_;  // pending stages die with the provider
    unsigned generation_ = 0;
    bool initialized_ = false;
    bool up_ = false;  // started and not stopped
    bool connected_ = false;
    std::uint64_t download_ = 0;
    std::uint64_t upload_ = 0;
    int starts_ = 0;
    int stops_ = 0;
    QString name_;
    QString bundleId_;
    QString server_;
    QString configuration_;
};
