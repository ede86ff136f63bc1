#pragma once
// The app's glyph set, one constant per glyph (24-unit grid, stroked unless said). A view that
// draws a glyph at another stroke width takes `glyph.stroked(width)`.

#include "app/itsm/ui/foundation/glyph.h"

namespace ItsmGlyphs {

const ItsmGlyph& close();          // 1.6
const ItsmGlyph& snooze();         // 1.6
const ItsmGlyph& clock();          // 1.8
const ItsmGlyph& sunrise();        // 1.6
const ItsmGlyph& inbox();          // 1.6
const ItsmGlyph& check();          // 1.8
const ItsmGlyph& lock();           // 1.8
const ItsmGlyph& envelope();       // 1.6
const ItsmGlyph& sealCheck();      // 3.2
const ItsmGlyph& shield();         // 1.8
const ItsmGlyph& shieldCheck();    // 1.8
const ItsmGlyph& shieldAlert();    // 1.8
const ItsmGlyph& warning();        // 1.8
const ItsmGlyph& info();           // 1.8
const ItsmGlyph& octagon();        // 1.8
const ItsmGlyph& error();          // 1.8
const ItsmGlyph& document();       // 1.8
const ItsmGlyph& file();           // 1.6
const ItsmGlyph& package();        // 1.6
const ItsmGlyph& download();       // 1.8
const ItsmGlyph& externalLink();   // 1.8
const ItsmGlyph& copy();           // 1.6
const ItsmGlyph& chevronUp();      // 2.0
const ItsmGlyph& chevronLeft();    // 1.8
const ItsmGlyph& chevronRight();   // 1.8
const ItsmGlyph& stopwatch();      // 1.6, with the crown button
const ItsmGlyph& stopwatchPill();  // 1.8, without it
const ItsmGlyph& book();           // 1.8
const ItsmGlyph& checkCircle();    // 2.0
const ItsmGlyph& crossCircle();    // 2.0
const ItsmGlyph& dashCircle();     // 2.0
const ItsmGlyph& star();           // 1.6, filled
const ItsmGlyph& starOutline();    // 1.5
// Drawn for the support views in the same stroke style.
const ItsmGlyph& paperClip();
const ItsmGlyph& uploadCloud();
const ItsmGlyph& tray();
const ItsmGlyph& picture();
const ItsmGlyph& play();
const ItsmGlyph& circleAndDash();

struct Named {
    const char* name;
    const ItsmGlyph& (*glyph)();
};
// Every glyph by name (the screenshot program and tests walk it).
const std::vector<Named>& all();

}  // namespace ItsmGlyphs
