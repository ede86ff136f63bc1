#pragma once
// The host's "varn/shell_open": "open" with an address opens it with the desktop's default
// handler and answers whether that worked. Only https addresses with a host are opened (checked
// again here); anything else answers false.

#include <QUrl>

#include <functional>

#include "app/native/host_channel.h"

class ShellOpenChannel final : public MethodHandler {
public:
    using Opener = std::function<bool(const QUrl& url)>;

    // `opener` defaults to the desktop's handler.
    explicit ShellOpenChannel(Opener opener = {});
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override;

private:
    Opener opener_;
};
