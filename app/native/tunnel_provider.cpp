/*
 * Holds the host's tunnel client and a substitute for when none is installed. The substitute
 * throws TunnelError from initialize and start, yet stop and the queries return quietly, so
 * teardown code needs no special case. It drops the stage listener, so no stage arrives.
 */
#include "app/native/tunnel_provider.h"

namespace {

class NoTunnelClient final : public TunnelProvider {
public:
    void initialize(const QString&) override { throw TunnelError("no tunnel client on this host"); }
    void setStageListener(StageListener) override {}
    void start(const QString&, const QString&, const QString&) override { throw TunnelError("no tunnel client on this host"); }
    void stop() override {}
    bool isConnected() const override { return false; }
    TunnelStatistics statistics() override { return {}; }
};

TunnelProvider* installed = nullptr;

}  // namespace

TunnelProvider& tunnelProvider() {
    static NoTunnelClient none;
    return installed != nullptr ? *installed : none;
}

void setTunnelProvider(TunnelProvider* provider) { installed = provider; }
