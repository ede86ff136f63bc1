#pragma once
// The host's "bringWindowToFront" {title}: raises and activates the visible top-level window of
// that title; a platform error when there is none.

#include "app/native/host_channel.h"

class WindowFrontChannel final : public MethodHandler {
public:
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override;
};
