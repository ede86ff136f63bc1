#pragma once
// The host's side of ITSM on "varn/itsm_host": "openUrl" {url} opens an address with the
// system's URL handler (answers whether it did); "isAppFocused" answers whether one of the
// app's windows has the keyboard focus.

#include <QUrl>

#include <functional>

#include "app/native/host_channel.h"

class ItsmHostChannel final : public MethodHandler {
public:
    using Opener = std::function<bool(const QUrl& url)>;

    // `opener` defaults to the system's URL handler.
    explicit ItsmHostChannel(Opener opener = {});
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override;

private:
    Opener opener_;
};
