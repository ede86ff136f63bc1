#pragma once
// The shell screens' glyphs on the 24-unit grid. Glyphs the design system already draws the same
// way are its constants; the rest are the shell's own.

#include <optional>

#include "app/itsm/ui/foundation/glyph.h"
#include "app/shell/model/inbox.h"

namespace ShellGlyphs {

const ItsmGlyph& plug();             // 1.6
const ItsmGlyph& cloudUpload();      // 1.6
const ItsmGlyph& window();           // 1.6
const ItsmGlyph& pulse();            // 1.6
const ItsmGlyph& octagonAlert();     // 1.8
const ItsmGlyph& shieldCheck();      // 1.8
const ItsmGlyph& monitor();          // 1.6
const ItsmGlyph& infoCircle();       // 1.8
const ItsmGlyph& fourSquares();      // 1.6: the home page
const ItsmGlyph& questionBubble();   // 1.6: the support page
const ItsmGlyph& warningTriangle();  // 1.8
const ItsmGlyph& star();             // 1.6, outline
const ItsmGlyph& trayArrow();        // 1.8
const ItsmGlyph& shield();           // 1.8
const ItsmGlyph& check();            // 1.8
const ItsmGlyph& stopwatch();        // 1.6
const ItsmGlyph& backArrow();        // 1.8
const ItsmGlyph& inboxTick();        // 1.6: the empty inbox
const ItsmGlyph& copy();             // 1.6
const ItsmGlyph& globe();            // 1.6
const ItsmGlyph& globeCrossed();     // 1.6: waiting for a network, or failed
const ItsmGlyph& chevron();          // 1.8, pointing onwards
const ItsmGlyph& inTray();           // 1.6
const ItsmGlyph& lightBulb();        // 1.6
const ItsmGlyph& cloudCrossed();     // 1.6: offline
const ItsmGlyph& cloudCheck();       // 1.6: in sync
const ItsmGlyph& circularArrow();    // 1.6: the update row
const ItsmGlyph& moreDots();         // filled: "About"
// The protection pages' and the secure-access card's glyphs.
const ItsmGlyph& padlock();          // 1.6
const ItsmGlyph& boldPadlock();      // 1.8
const ItsmGlyph& documentLock();     // 1.6
const ItsmGlyph& driveLock();        // 1.6
const ItsmGlyph& wideGlobe();        // 1.6: the secure-access circle's globe
const ItsmGlyph& wideGlobeCrossed(); // 1.6: web control, secure access off
const ItsmGlyph& wifiCrossed();      // 1.6
const ItsmGlyph& clock();            // 1.6
const ItsmGlyph& pendingStep();      // 1.8
const ItsmGlyph& heavyCheck();       // 2.0
// The setup screen's row icons and its video tile.
const ItsmGlyph& folder();           // 1.8
const ItsmGlyph& rosette();          // 1.8
const ItsmGlyph& key();              // 1.8
const ItsmGlyph& cameraCrossed();    // 1.6: a video that cannot be played

// The glyph of a security event kind; the shield check for `other` or no kind.
const ItsmGlyph& forEvent(std::optional<SecurityEventKind> kind);

struct Named {
    const char* name;
    const ItsmGlyph& (*glyph)();
};
const std::vector<Named>& all();

}  // namespace ShellGlyphs
