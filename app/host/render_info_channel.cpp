/*
 * Finds out whether hardware or software draws the app's windows. The probe collects the
 * platform's name and the GL strings; a separate step turns them into the answer without touching
 * GL, so it works on a probe filled by hand as well. The channel runs both at the first matching
 * request and gives that same answer from then on.
 */
#include "app/host/render_info_channel.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <optional>

QVariantMap renderInfoFor(const RenderProbe& probe) {
    QString why;
    if (probe.platform == u"offscreen") {
        why = QStringLiteral("offscreen platform");
    } else if (!probe.contextMade) {
        why = QStringLiteral("no GL context");
    } else {
        const QString renderer = probe.renderer.toLower();
        for (const char* rasteriser : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
            if (renderer.contains(QLatin1String(rasteriser))) {
                why = QStringLiteral("software rasteriser");
                break;
            }
        }
    }
    // An empty reason is the verdict "hardware". A renderer "llvmpipe (LLVM)" is lower-cased,
    // contains "llvmpipe" and so sets the reason, which makes `software` true.
    const bool software = !why.isEmpty();
    return {{QStringLiteral("software"), software},
            {QStringLiteral("renderer"), probe.contextMade ? probe.renderer : QStringLiteral("none")},
            {QStringLiteral("vendor"), probe.contextMade ? probe.vendor : QStringLiteral("none")},
            {QStringLiteral("why"), software ? why : QStringLiteral("hardware renderer")}};
}

RenderProbe probeRenderer() {
    RenderProbe probe;
    probe.platform = QGuiApplication::platformName();
    if (probe.platform == u"offscreen") return probe;  // nothing is drawn on screen
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    // GL strings can be read only with a current context; a failure at any of these steps leaves
    // `contextMade` false, which is answered as "no GL context".
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) return probe;
    QOpenGLFunctions* gl = context.functions();
    const auto text = [gl](GLenum name) {
        const auto* value = reinterpret_cast<const char*>(gl->glGetString(name));
        // glGetString gives null on an error, which becomes an empty text.
        return value != nullptr ? QString::fromUtf8(value) : QString();
    };
    probe.contextMade = true;
    probe.vendor = text(GL_VENDOR);
    probe.renderer = text(GL_RENDERER);
    context.doneCurrent();
    return probe;
}

void RenderInfoChannel::invoke(const QString& method, const QVariant& args, ReplyCallback reply) {
    if (method != u"glassMorph" || args.toMap().value(QStringLiteral("phase")).toString() != u"renderInfo") {
        reply(MethodReply::notImplemented());
        return;
    }
    // Set up on the first matching call, so the QGuiApplication must exist by then; a later change
    // of renderer does not show.
    static const std::optional<QVariantMap> answer = renderInfoFor(probeRenderer());
    reply(MethodReply::of(*answer));
}
