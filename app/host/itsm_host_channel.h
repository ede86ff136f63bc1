#pragma once
// The host's side of ITSM on "varn/itsm_host": "openUrl" {url} opens an address with the
// system's URL handler (answers whether it did); "isAppFocused" answers whether one of the
// app's windows has the keyboard focus.

#include "app/native/host_channel.h"

class ItsmHostChannel final : public MethodHandler {
public:
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override;
};
