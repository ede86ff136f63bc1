#include "app/itsm/ui/foundation/glyphs.h"

namespace ItsmGlyphs {

namespace {

ItsmGlyph make(std::vector<GlyphElement> elements, double stroke, bool fill = false) {
    return ItsmGlyph{std::move(elements), fill, stroke, 24};
}

}  // namespace

const ItsmGlyph& close() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M6 6l12 12M18 6L6 18")}}, 1.6);
    return glyph;
}

const ItsmGlyph& snooze() {
    static const ItsmGlyph glyph = make({GlyphCircle{12, 13, 7.5}, GlyphPath{QStringLiteral("M12 9.5V13l2.5 1.8M9 3h6")}}, 1.6);
    return glyph;
}

const ItsmGlyph& clock() {
    static const ItsmGlyph glyph = make({GlyphCircle{12, 12, 8.5}, GlyphPath{QStringLiteral("M12 7.5V12l3 2")}}, 1.8);
    return glyph;
}

const ItsmGlyph& sunrise() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M12 3v2M5.6 5.6l1.4 1.4M3 12h2M19 12h2M17 7l1.4-1.4M7 16a5 5 0 1 1 10 0")}, GlyphPath{QStringLiteral("M4 19h16")}}, 1.6);
    return glyph;
}

const ItsmGlyph& inbox() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M4 13l2.5-8h11L20 13v6H4z")}, GlyphPath{QStringLiteral("M4 13h4.5l1 2h5l1-2H20")}}, 1.6);
    return glyph;
}

const ItsmGlyph& check() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M5 12.5l4.5 4.5L19 7.5")}}, 1.8);
    return glyph;
}

const ItsmGlyph& lock() {
    static const ItsmGlyph glyph = make({GlyphRect{5, 10.5, 14, 10, 2}, GlyphPath{QStringLiteral("M8 10.5V8a4 4 0 0 1 8 0v2.5")}}, 1.8);
    return glyph;
}

const ItsmGlyph& envelope() {
    static const ItsmGlyph glyph = make({GlyphRect{3, 5.5, 18, 13, 2}, GlyphPath{QStringLiteral("M3.5 7l8.5 6 8.5-6")}}, 1.6);
    return glyph;
}

const ItsmGlyph& sealCheck() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M6 12.5l4 4 8-9")}}, 3.2);
    return glyph;
}

const ItsmGlyph& shield() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6l7-3z")}}, 1.8);
    return glyph;
}

const ItsmGlyph& shieldCheck() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6l7-3z")}, GlyphPath{QStringLiteral("M9 12l2 2 4-4")}}, 1.8);
    return glyph;
}

const ItsmGlyph& shieldAlert() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6l7-3z")}, GlyphPath{QStringLiteral("M12 8v4M12 15.5v.01")}}, 1.8);
    return glyph;
}

const ItsmGlyph& warning() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M12 4L2.8 19.5h18.4z")}, GlyphPath{QStringLiteral("M12 10v4.5M12 17v.01")}}, 1.8);
    return glyph;
}

const ItsmGlyph& info() {
    static const ItsmGlyph glyph = make({GlyphCircle{12, 12, 9}, GlyphPath{QStringLiteral("M12 11v5.5M12 7.8v.01")}}, 1.8);
    return glyph;
}

const ItsmGlyph& octagon() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M8.2 3h7.6L21 8.2v7.6L15.8 21H8.2L3 15.8V8.2z")}, GlyphPath{QStringLiteral("M12 7.5v5.5M12 16.5v.01")}}, 1.8);
    return glyph;
}

const ItsmGlyph& error() {
    static const ItsmGlyph glyph = make({GlyphCircle{12, 12, 9}, GlyphPath{QStringLiteral("M12 7.5v5.5M12 16.5v.01")}}, 1.8);
    return glyph;
}

const ItsmGlyph& document() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M6 3h8l4 4v14H6z")}, GlyphPath{QStringLiteral("M14 3v4h4M9 12h6M9 16h6")}}, 1.8);
    return glyph;
}

const ItsmGlyph& file() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M6 3h8l4 4v14H6z")}, GlyphPath{QStringLiteral("M14 3v4h4")}}, 1.6);
    return glyph;
}

const ItsmGlyph& package() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M4 8l8-4 8 4v8l-8 4-8-4z")}, GlyphPath{QStringLiteral("M4 8l8 4 8-4M12 12v8")}}, 1.6);
    return glyph;
}

const ItsmGlyph& download() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M12 4v11M7.5 10.5L12 15l4.5-4.5M5 19.5h14")}}, 1.8);
    return glyph;
}

const ItsmGlyph& externalLink() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M14 4h6v6M20 4l-8.5 8.5M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5")}}, 1.8);
    return glyph;
}

const ItsmGlyph& copy() {
    static const ItsmGlyph glyph = make({GlyphRect{8.5, 8.5, 11.5, 11.5, 2}, GlyphPath{QStringLiteral("M15.5 8.5V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7.5a2 2 0 0 0 2 2h2.5")}}, 1.6);
    return glyph;
}

const ItsmGlyph& chevronUp() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M6 15l6-6 6 6")}}, 2.0);
    return glyph;
}

const ItsmGlyph& chevronLeft() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M15 6l-6 6 6 6")}}, 1.8);
    return glyph;
}

const ItsmGlyph& chevronRight() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M9 6l6 6-6 6")}}, 1.8);
    return glyph;
}

const ItsmGlyph& stopwatch() {
    static const ItsmGlyph glyph = make({GlyphCircle{12, 13.5, 7.5}, GlyphPath{QStringLiteral("M12 10v3.5M10 2.5h4M18 6.5l1.5-1.5")}}, 1.6);
    return glyph;
}

const ItsmGlyph& stopwatchPill() {
    static const ItsmGlyph glyph = make({GlyphCircle{12, 13.5, 7.5}, GlyphPath{QStringLiteral("M12 10v3.5M10 2.5h4")}}, 1.8);
    return glyph;
}

const ItsmGlyph& book() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M12 6.5C10.3 5.2 7.6 4.6 4 5v13c3.6-.4 6.3.2 8 1.5 1.7-1.3 4.4-1.9 8-1.5V5c-3.6-.4-6.3.2-8 1.5zM12 6.5v13")}}, 1.8);
    return glyph;
}

const ItsmGlyph& checkCircle() {
    static const ItsmGlyph glyph = make({GlyphCircle{12, 12, 9}, GlyphPath{QStringLiteral("M8 12.5l3 3 5-6")}}, 2.0);
    return glyph;
}

const ItsmGlyph& crossCircle() {
    static const ItsmGlyph glyph = make({GlyphCircle{12, 12, 9}, GlyphPath{QStringLiteral("M9 9l6 6M15 9l-6 6")}}, 2.0);
    return glyph;
}

const ItsmGlyph& dashCircle() {
    static const ItsmGlyph glyph = make({GlyphCircle{12, 12, 9}, GlyphPath{QStringLiteral("M8 12h8")}}, 2.0);
    return glyph;
}

const ItsmGlyph& star() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M12 3.5l2.6 5.3 5.8.8-4.2 4.1 1 5.8L12 16.8l-5.2 2.7 1-5.8-4.2-4.1 5.8-.8z")}}, 1.6, true);
    return glyph;
}

const ItsmGlyph& starOutline() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M12 3.5l2.6 5.3 5.8.8-4.2 4.1 1 5.8L12 16.8l-5.2 2.7 1-5.8-4.2-4.1 5.8-.8z")}}, 1.5);
    return glyph;
}

const ItsmGlyph& paperClip() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M20 11.5l-7.8 7.8a5 5 0 0 1-7.1-7.1l8.5-8.5a3.3 3.3 0 0 1 4.7 4.7l-8.5 8.5a1.7 1.7 0 0 1-2.4-2.4l7.8-7.8")}}, 1.6);
    return glyph;
}

const ItsmGlyph& uploadCloud() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M7.5 18.5H7a4.5 4.5 0 0 1-.6-9A6 6 0 0 1 17.6 9a4.5 4.5 0 0 1-.6 9.5h-.5")}, GlyphPath{QStringLiteral("M12 20v-8M8.8 15.2L12 12l3.2 3.2")}}, 1.6);
    return glyph;
}

const ItsmGlyph& tray() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M3 14v5h18v-5l-3-8H6z")}, GlyphPath{QStringLiteral("M3 14h5l1.5 2.5h5L16 14h5")}}, 1.6);
    return glyph;
}

const ItsmGlyph& picture() {
    static const ItsmGlyph glyph = make({GlyphRect{3, 4.5, 18, 15, 2}, GlyphCircle{9, 10, 1.8}, GlyphPath{QStringLiteral("M21 16l-5-5-9 8.5")}}, 1.6);
    return glyph;
}

const ItsmGlyph& play() {
    static const ItsmGlyph glyph = make({GlyphPath{QStringLiteral("M8 5.5v13l10.5-6.5z")}}, 1.6);
    return glyph;
}

const ItsmGlyph& circleAndDash() {
    static const ItsmGlyph glyph = make({GlyphCircle{7.5, 12, 3.5}, GlyphPath{QStringLiteral("M13.5 12h7")}}, 1.6);
    return glyph;
}

const std::vector<Named>& all() {
    static const std::vector<Named> glyphs{
        {"close", &close},
        {"snooze", &snooze},
        {"clock", &clock},
        {"sunrise", &sunrise},
        {"inbox", &inbox},
        {"check", &check},
        {"lock", &lock},
        {"envelope", &envelope},
        {"sealCheck", &sealCheck},
        {"shield", &shield},
        {"shieldCheck", &shieldCheck},
        {"shieldAlert", &shieldAlert},
        {"warning", &warning},
        {"info", &info},
        {"octagon", &octagon},
        {"error", &error},
        {"document", &document},
        {"file", &file},
        {"package", &package},
        {"download", &download},
        {"externalLink", &externalLink},
        {"copy", &copy},
        {"chevronUp", &chevronUp},
        {"chevronLeft", &chevronLeft},
        {"chevronRight", &chevronRight},
        {"stopwatch", &stopwatch},
        {"stopwatchPill", &stopwatchPill},
        {"book", &book},
        {"checkCircle", &checkCircle},
        {"crossCircle", &crossCircle},
        {"dashCircle", &dashCircle},
        {"star", &star},
        {"starOutline", &starOutline},
        {"paperClip", &paperClip},
        {"uploadCloud", &uploadCloud},
        {"tray", &tray},
        {"picture", &picture},
        {"play", &play},
        {"circleAndDash", &circleAndDash},
    };
    return glyphs;
}

}  // namespace ItsmGlyphs
