#pragma once
// Which corner of the primary display the card window takes: the bottom right, unless the
// display's panels leave more room at the bottom than at the top (a menu or task bar at the top
// is smaller than one at the bottom), then the top right. Read from a small screen-information
// port; an unreadable display gives the top right after a report.

#include <QFuture>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

#include "app/itsm/itsm_warn.h"
#include "app/shell/app/shell_window.h"

// The primary display as the card corner needs it: its full size, and where its visible area
// (without menu bar, Dock or task bar) lies within it, when known.
struct DisplayArea {
    QSize full;
    std::optional<QPoint> visibleOrigin;  // relative to the display's top left
    std::optional<QSize> visibleSize;
};

class ScreenInformation {
public:
    virtual ~ScreenInformation() = default;
    // Throws when the display cannot be read.
    virtual DisplayArea primaryDisplay() = 0;
    // The primary `QScreen`'s geometry and available geometry.
    static ScreenInformation& system();
};

// The rule: `topRight` when the visible area's top inset is larger than its bottom inset.
ScreenCorner cardCornerFor(const DisplayArea& display);

QFuture<ScreenCorner> itsmCardCorner(ScreenInformation& screens = ScreenInformation::system(), const ItsmWarningSink& warn = {});
