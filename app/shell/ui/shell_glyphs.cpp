#include "app/shell/ui/shell_glyphs.h"

#include "app/itsm/ui/foundation/glyphs.h"

namespace ShellGlyphs {

namespace {

ItsmGlyph outline(std::vector<GlyphElement> elements, double stroke) { return ItsmGlyph{std::move(elements), false, stroke, 24}; }
GlyphPath path(const char* data) { return GlyphPath{QString::fromLatin1(data)}; }

}  // namespace

const ItsmGlyph& plug() {
    static const ItsmGlyph glyph = outline({path("M9 3h6v6H9zM7 9h10v8a5 5 0 0 1-10 0z"), path("M10.5 5.5h.01M13.5 5.5h.01")}, 1.6);
    return glyph;
}

const ItsmGlyph& cloudUpload() {
    static const ItsmGlyph glyph = outline(
        {path("M7 18a4.5 4.5 0 0 1-.6-9 6 6 0 0 1 11.4 1.6A3.8 3.8 0 0 1 17.5 18z"), path("M12 16v-5M9.5 13l2.5-2.5 2.5 2.5")}, 1.6);
    return glyph;
}

const ItsmGlyph& window() {
    static const ItsmGlyph glyph = outline({GlyphRect{3, 4, 18, 16, 2}, path("M3 9h18")}, 1.6);
    return glyph;
}

const ItsmGlyph& pulse() {
    static const ItsmGlyph glyph = outline({path("M3 12h4l2-6 4 12 2-6h6")}, 1.6);
    return glyph;
}

const ItsmGlyph& octagonAlert() { return ItsmGlyphs::octagon(); }
const ItsmGlyph& shieldCheck() { return ItsmGlyphs::shieldCheck(); }

const ItsmGlyph& monitor() {
    static const ItsmGlyph glyph = outline({GlyphRect{3.5, 4.5, 17, 13, 2}, path("M8.5 20.5h7M12 17.5v3")}, 1.6);
    return glyph;
}

const ItsmGlyph& infoCircle() { return ItsmGlyphs::info(); }

const ItsmGlyph& fourSquares() {
    static const ItsmGlyph glyph =
        outline({GlyphRect{4, 4, 7, 7, 1.5}, GlyphRect{13, 4, 7, 7, 1.5}, GlyphRect{4, 13, 7, 7, 1.5}, GlyphRect{13, 13, 7, 7, 1.5}}, 1.6);
    return glyph;
}

const ItsmGlyph& questionBubble() {
    static const ItsmGlyph glyph = outline({path("M4 5.5A2.5 2.5 0 0 1 6.5 3h11A2.5 2.5 0 0 1 20 5.5v8a2.5 2.5 0 0 1-2.5 2.5H10l-4.5 4v-4h0A1.5 1.5 0 0 1 4 14.5z"),
                                            path("M10 7.6a2 2 0 1 1 2.6 1.9c-.4.2-.6.5-.6.9v.6"), path("M12 13.2h.01")},
                                           1.6);
    return glyph;
}
const ItsmGlyph& warningTriangle() { return ItsmGlyphs::warning(); }

const ItsmGlyph& star() { return ItsmGlyphs::starOutline().stroked(1.6); }

const ItsmGlyph& trayArrow() { return ItsmGlyphs::download(); }
const ItsmGlyph& shield() { return ItsmGlyphs::shield(); }
const ItsmGlyph& check() { return ItsmGlyphs::check(); }
const ItsmGlyph& stopwatch() { return ItsmGlyphs::snooze(); }

const ItsmGlyph& backArrow() {
    static const ItsmGlyph glyph = outline({path("M19 12H5M11 6l-6 6 6 6")}, 1.8);
    return glyph;
}

const ItsmGlyph& inboxTick() {
    static const ItsmGlyph glyph =
        outline({path("M4 13l2.5-8h11L20 13v6H4z"), path("M4 13h4.5l1 2h5l1-2H20"), path("M9.5 9l1.8 1.8L14.5 7.5")}, 1.6);
    return glyph;
}

const ItsmGlyph& copy() { return ItsmGlyphs::copy(); }

const ItsmGlyph& globe() {
    static const ItsmGlyph glyph =
        outline({GlyphCircle{12, 12, 8.5}, path("M3.5 12h17M12 3.5c2.4 2.3 3.6 5.2 3.6 8.5s-1.2 6.2-3.6 8.5c-2.4-2.3-3.6-5.2-3.6-8.5s1.2-6.2 3.6-8.5z")}, 1.6);
    return glyph;
}

const ItsmGlyph& globeCrossed() {
    static const ItsmGlyph glyph = outline(
        {path("M18.6 16.9A8.5 8.5 0 0 0 7.1 5.4M5 7.3a8.5 8.5 0 0 0 11.7 11.7"), path("M3.5 12h8.5M15.6 12h4.9"),
         path("M9.6 5.2c.7-.6 1.5-1.2 2.4-1.7 2.4 2.3 3.6 5.2 3.6 8.5M8.4 10.3c-.3 3.2 1 6.6 3.6 10.2"), path("M3.5 3.5l17 17")},
        1.6);
    return glyph;
}

const ItsmGlyph& chevron() { return ItsmGlyphs::chevronRight(); }
const ItsmGlyph& inTray() { return ItsmGlyphs::inbox(); }

const ItsmGlyph& lightBulb() {
    static const ItsmGlyph glyph =
        outline({path("M9 18h6M10 21h4"), path("M12 3a6 6 0 0 0-3.6 10.8c.7.6 1.1 1.4 1.1 2.2v.5h5v-.5c0-.8.4-1.6 1.1-2.2A6 6 0 0 0 12 3z")}, 1.6);
    return glyph;
}

const ItsmGlyph& cloudCrossed() {
    static const ItsmGlyph glyph =
        outline({path("M7 18a4.5 4.5 0 0 1-.6-9 6 6 0 0 1 1.4-2.4M10.6 5.2a6 6 0 0 1 7.2 5.4A3.8 3.8 0 0 1 19.9 17"), path("M3.5 3.5l17 17")}, 1.6);
    return glyph;
}

const ItsmGlyph& cloudCheck() {
    static const ItsmGlyph glyph =
        outline({path("M7 18a4.5 4.5 0 0 1-.6-9 6 6 0 0 1 11.4 1.6A3.8 3.8 0 0 1 17.5 18z"), path("M9.5 13.5l2 2 3.5-3.5")}, 1.6);
    return glyph;
}

const ItsmGlyph& circularArrow() {
    static const ItsmGlyph glyph = outline({path("M19.5 12a7.5 7.5 0 1 1-2.2-5.3"), path("M19.5 4.5v4h-4")}, 1.6);
    return glyph;
}

const ItsmGlyph& moreDots() {
    static const ItsmGlyph glyph{{GlyphCircle{6, 12, 1.6}, GlyphCircle{12, 12, 1.6}, GlyphCircle{18, 12, 1.6}}, true, 1.6, 24};
    return glyph;
}

namespace {
const char* const kGlobeOutline = "M3 12h18M12 3c2.5 2.6 3.7 5.6 3.7 9S14.5 18.4 12 21c-2.5-2.6-3.7-5.6-3.7-9S9.5 5.6 12 3z";
std::vector<GlyphElement> padlockElements() { return {GlyphRect{5, 10.5, 14, 10, 2}, path("M8 10.5V8a4 4 0 0 1 8 0v2.5")}; }
}  // namespace

const ItsmGlyph& padlock() {
    static const ItsmGlyph glyph = outline(padlockElements(), 1.6);
    return glyph;
}

const ItsmGlyph& boldPadlock() {
    static const ItsmGlyph glyph = outline(padlockElements(), 1.8);
    return glyph;
}

const ItsmGlyph& documentLock() {
    static const ItsmGlyph glyph = outline(
        {path("M6 3h8l4 4v14H6z"), path("M14 3v4h4"), GlyphRect{9, 12.5, 6, 5, 1}, path("M10.5 12.5v-1a1.5 1.5 0 0 1 3 0v1")}, 1.6);
    return glyph;
}

const ItsmGlyph& driveLock() {
    static const ItsmGlyph glyph = outline(
        {GlyphRect{3.5, 6, 17, 12, 2}, path("M7 14.5h.01"), GlyphRect{13, 11, 5, 4, 1}, path("M14 11v-1a1.5 1.5 0 0 1 3 0v1")}, 1.6);
    return glyph;
}

const ItsmGlyph& wideGlobe() {
    static const ItsmGlyph glyph = outline({GlyphCircle{12, 12, 9}, path(kGlobeOutline)}, 1.6);
    return glyph;
}

const ItsmGlyph& wideGlobeCrossed() {
    static const ItsmGlyph glyph = outline({GlyphCircle{12, 12, 9}, path(kGlobeOutline), path("M4 4l16 16")}, 1.6);
    return glyph;
}

const ItsmGlyph& wifiCrossed() {
    static const ItsmGlyph glyph = outline(
        {path("M2.5 9a14 14 0 0 1 19 0M5.5 12.5a9.5 9.5 0 0 1 13 0M8.5 16a5 5 0 0 1 7 0M12 19.5h.01"), path("M4 4l16 16")}, 1.6);
    return glyph;
}

const ItsmGlyph& folder() {
    static const ItsmGlyph glyph = outline({path("M3 7.5A1.5 1.5 0 0 1 4.5 6H9l2 2h8.5A1.5 1.5 0 0 1 21 9.5v8a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z")}, 1.8);
    return glyph;
}

const ItsmGlyph& rosette() {
    static const ItsmGlyph glyph = outline({GlyphCircle{12, 9.5, 5.5}, path("M9 14.3L7.5 21l4.5-2.5 4.5 2.5-1.5-6.7")}, 1.8);
    return glyph;
}

const ItsmGlyph& key() {
    static const ItsmGlyph glyph = outline({GlyphCircle{8, 15, 4}, path("M10.8 12.2L19 4M16 7l2.5 2.5M13.5 9.5l2 2")}, 1.8);
    return glyph;
}

const ItsmGlyph& cameraCrossed() {
    static const ItsmGlyph glyph = outline(
        {path("M15 10.5l5-3v9l-5-3M3.5 7.5A1.5 1.5 0 0 1 5 6h8.5A1.5 1.5 0 0 1 15 7.5v9a1.5 1.5 0 0 1-1.5 1.5H5a1.5 1.5 0 0 1-1.5-1.5z"),
         path("M3 3l18 18")},
        1.6);
    return glyph;
}

const ItsmGlyph& clock() {
    static const ItsmGlyph glyph = outline({GlyphCircle{12, 12, 8.5}, path("M12 7.5V12l3 2")}, 1.6);
    return glyph;
}

const ItsmGlyph& pendingStep() {
    static const ItsmGlyph glyph = outline({GlyphCircle{12, 12, 8}, path("M12 8v4")}, 1.8);
    return glyph;
}

const ItsmGlyph& heavyCheck() {
    static const ItsmGlyph glyph = outline({path("M5 12.5l4.5 4.5L19 7.5")}, 2.0);
    return glyph;
}

const ItsmGlyph& forEvent(std::optional<SecurityEventKind> kind) {
    if (!kind) return shieldCheck();
    switch (*kind) {
        case SecurityEventKind::usbBlocked:
        case SecurityEventKind::deviceBlocked: return plug();
        case SecurityEventKind::uploadBlocked: return cloudUpload();
        case SecurityEventKind::appBlocked: return window();
        case SecurityEventKind::threatStopped: return pulse();
        case SecurityEventKind::protectionOff: return octagonAlert();
        case SecurityEventKind::other: return shieldCheck();
    }
    return shieldCheck();
}

const std::vector<Named>& all() {
    static const std::vector<Named> glyphs{
        {"plug", &plug},           {"cloudUpload", &cloudUpload},   {"window", &window},
        {"pulse", &pulse},         {"octagonAlert", &octagonAlert}, {"shieldCheck", &shieldCheck},
        {"monitor", &monitor},     {"infoCircle", &infoCircle},     {"fourSquares", &fourSquares}, {"questionBubble", &questionBubble},     {"warningTriangle", &warningTriangle},
        {"star", &star},           {"trayArrow", &trayArrow},       {"shield", &shield},
        {"check", &check},         {"stopwatch", &stopwatch},       {"backArrow", &backArrow},
        {"inboxTick", &inboxTick}, {"copy", &copy},             {"globe", &globe},
        {"globeCrossed", &globeCrossed}, {"chevron", &chevron}, {"inTray", &inTray},
        {"lightBulb", &lightBulb}, {"padlock", &padlock}, {"boldPadlock", &boldPadlock},
        {"documentLock", &documentLock}, {"driveLock", &driveLock}, {"wideGlobe", &wideGlobe},
        {"wideGlobeCrossed", &wideGlobeCrossed}, {"wifiCrossed", &wifiCrossed}, {"clock", &clock},
        {"pendingStep", &pendingStep}, {"heavyCheck", &heavyCheck}, {"cloudCrossed", &cloudCrossed}, {"cloudCheck", &cloudCheck},
        {"circularArrow", &circularArrow}, {"moreDots", &moreDots}, {"folder", &folder}, {"rosette", &rosette},
        {"key", &key}, {"cameraCrossed", &cameraCrossed},
    };
    return glyphs;
}

}  // namespace ShellGlyphs
