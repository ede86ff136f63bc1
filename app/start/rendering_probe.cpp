/*
 * Asks the host how it renders, turns the answer into the shared flags and writes one log line.
 * The reply callback does all of this, so code that reads the flags before the host has answered
 * sees their GPU defaults. An error reply is only reported and changes no flag.
 */
#include "app/start/rendering_probe.h"

#include "app/itsm/itsm_warn.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/stack_trace.h"

void SoftwareRenderingFlags::setAll(bool software) {
    shellWindowMorph = smoothScroll = pointerSheen = pressFeedback = mainWindowChrome = software;
}

bool SoftwareRenderingFlags::morphJumps() const {
    return shellWindowMorph && smoothScroll && pointerSheen && pressFeedback && mainWindowChrome;
}

SoftwareRenderingFlags& softwareRenderingFlags() {
    static SoftwareRenderingFlags flags;
    return flags;
}

namespace {

// Only a real boolean true counts: the number 1 or the text "true" would pass toBool but is
// treated as GPU here.
bool isSoftware(const QVariantMap& answer) {
    const QVariant software = answer.value(QStringLiteral("software"));
    return software.typeId() == QMetaType::Bool && software.toBool();
}

}  // namespace

QString renderingLogLine(const QVariantMap& answer) {
    const bool software = isSoftware(answer);
    QString prefix;
    // Without a renderer name the adapter part is left out, so an answer holding only software =
    // true gives "Shell: rendering on the CPU (no GPU)" and the rest of that text.
    if (answer.value(QStringLiteral("renderer")).typeId() == QMetaType::QString) {
        // The four values go into one arg call, so a %1 inside a vendor name is not replaced in
        // turn.
        prefix = QStringLiteral("render adapter vendor=\"%1\" renderer=\"%2\" software=%3 (%4): ")
                     .arg(answer.value(QStringLiteral("vendor")).toString(), answer.value(QStringLiteral("renderer")).toString(),
                          software ? QStringLiteral("1") : QStringLiteral("0"), answer.value(QStringLiteral("why")).toString());
    }
    return QStringLiteral("Shell: ") + prefix + QStringLiteral("rendering on the ") +
           (software ? QStringLiteral("CPU (no GPU): fewer, cheaper frames (itsm_render), one-jump page changes")
                     : QStringLiteral("GPU"));
}

void noteRendering(std::function<void()> finished) {
    const MethodChannel channel(channel_names::kWidgetWindow);
    const QVariantMap args{{QStringLiteral("phase"), QStringLiteral("renderInfo")}};
    channel.invoke(QStringLiteral("glassMorph"), args, [finished = std::move(finished)](const MethodReply& reply) {
        const auto info = [](const QString& line) { AppLogger::instance().logInfo(line); };
        if (reply.kind == MethodReply::Kind::Value) {
            // A value that cannot be read as a map becomes an empty one, which sets the flags to
            // false and logs GPU.
            const QVariantMap answer = reply.value.toMap();
            const bool software = isSoftware(answer);
            softwareRenderingFlags().setAll(software);
            info(renderingLogLine(answer));
        } else {
            const AppError error = reply.kind == MethodReply::Kind::NotImplemented
                                       ? AppError::missingNativeSide(channel_names::kWidgetWindow + QStringLiteral(" glassMorph"))
                                       : AppError::platformChannel(reply.errorCode, reply.errorMessage);
            reportFailure(QStringLiteral("Shell: rendering not known"), error, StackTrace::here(), info);
        }
        if (finished) finished();
    });
}
