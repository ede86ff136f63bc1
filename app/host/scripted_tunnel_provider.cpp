/*
 * Plays a tunnel client with timers: calls fail at once when the script says so, and otherwise
 * queue stages that reach the listener from the event loop. initialize() must come before start().
 * Start and stop raise a shared generation number, which silences the stages queued before them.
 */
#include "app/host/scripted_tunnel_provider.h"

#include <QTimer>

void ScriptedTunnelProvider::initialize(const QString& name) {
    if (script_.failInitialize) throw TunnelError("the tunnel client refused to initialise");
    name_ = name;
    // A repeated call takes the new name but reports no second "disconnected".
    if (initialized_) return;
    initialized_ = true;
    report(TunnelStage::disconnected, 0);
}

void ScriptedTunnelProvider::start(const QString& bundleId, const QString& server, const QString& configuration) {
    if (!initialized_) throw TunnelError("the tunnel client is not initialised");
    if (script_.failStart) throw TunnelError("the tunnel extension refused to start");
    ++starts_;
    bundleId_ = bundleId;
    server_ = server;
    configuration_ = configuration;
    // Comes before the reports below, so that they carry the new generation and only older stages
    // are dropped.
    cancelPending();
    up_ = true;
    connected_ = false;
    download_ = upload_ = 0;
    // Steps count from the start, not from the stage before: at 200 ms a step, the stages come at
    // 200, 400 and 600 ms.
    report(TunnelStage::preparing, 1);
    if (script_.deny) {
        report(TunnelStage::denied, 2);
        return;
    }
    report(TunnelStage::connecting, 2);
    if (!script_.stall) report(TunnelStage::connected, 3);
}

void ScriptedTunnelProvider::stop() {
    if (script_.failStop) throw TunnelError("the tunnel extension refused to stop");
    ++stops_;
    cancelPending();
    connected_ = false;
    download_ = upload_ = 0;
    if (!up_) return;
    up_ = false;
    report(TunnelStage::disconnecting, 1);
    report(TunnelStage::disconnected, 2);
}

TunnelStatistics ScriptedTunnelProvider::statistics() {
    // Reading moves the counters: by default the first read while connected gives 49152 bytes
    // down, the second 98304.
    if (connected_) {
        download_ += script_.downloadPerRead;
        upload_ += script_.uploadPerRead;
    }
    return {QString::number(download_), QString::number(upload_)};
}

void ScriptedTunnelProvider::report(TunnelStage stage, int steps) {
    const unsigned generation = generation_;
    QTimer::singleShot(script_.step * steps, &context_, [this, stage, generation] {
        if (generation != generation_) return;
        // Set before the listener runs, so isConnected() is already true inside it.
        if (stage == TunnelStage::connected) connected_ = true;
        if (listener_) listener_(stage);
    });
}
