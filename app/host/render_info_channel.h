#pragma once
// The host's "glassMorph" {"phase": "renderInfo"} on "varn/widget_window": what draws the app's
// windows. A GL context is made once on an offscreen surface; the offscreen platform, no
// context at all and the software rasterisers (llvmpipe, softpipe, swrast) count as software.

#include <QString>
#include <QVariantMap>

#include "app/native/host_channel.h"

struct RenderProbe {
    QString platform;  // the window platform's name ("xcb", "offscreen", ...)
    bool contextMade = false;
    QString vendor;
    QString renderer;
};

// The answer map for a probe: "software", "renderer", "vendor", "why".
QVariantMap renderInfoFor(const RenderProbe& probe);

// Makes a GL context of the running application and reads its vendor and renderer.
RenderProbe probeRenderer();

class RenderInfoChannel final : public MethodHandler {
public:
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override;
};
