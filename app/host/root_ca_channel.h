#pragma once
// The native side of "com.varn/rootca" on this build: "verifyRootCATrust" answers the trimmed
// text of the marker `root_ca_trust` ("trusted", "untrusted" or "absent"), "absent" when there
// is none, and a platform error when the marker is oversized or unreadable. Reads only.

#include "app/native/host_channel.h"

class RootCaChannel final : public MethodHandler {
public:
    explicit RootCaChannel(QString markerPlace);
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override;

private:
    QString markerPlace_;
};
