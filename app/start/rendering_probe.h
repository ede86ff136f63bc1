#pragma once
// Whether this machine draws without a GPU, asked once of the host: the modules that change
// their drawing then (the shell window morph, smooth scrolling, the pointer sheen, press
// feedback, the main-window chrome) each keep a flag, all set together.

#include <QString>
#include <QVariantMap>

#include <functional>

struct SoftwareRenderingFlags {
    bool shellWindowMorph = false;
    bool smoothScroll = false;
    bool pointerSheen = false;
    bool pressFeedback = false;
    bool mainWindowChrome = false;

    void setAll(bool software);
    // A window morph jumps straight to its target only when every flag is set.
    bool morphJumps() const;
};

SoftwareRenderingFlags& softwareRenderingFlags();

// The log line for the host's answer (a map with "software", "renderer", "vendor", "why").
QString renderingLogLine(const QVariantMap& answer);

// Asks "glassMorph" {"phase": "renderInfo"} on "varn/widget_window", sets the flags and logs the
// line; a failure is reported as "Shell: rendering not known" and leaves the flags as they were.
// `finished` runs after the answer was handled.
void noteRendering(std::function<void()> finished = {});
