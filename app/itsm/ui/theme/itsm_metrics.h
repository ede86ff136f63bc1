#pragma once
// Corner radii by skin, the constant size and spacing records, and the shadow lists by variant.

#include <QColor>
#include <QMarginsF>
#include <QPointF>

#include <memory>
#include <vector>

#include "app/itsm/ui/theme/itsm_colors.h"

enum class ItsmSkin { macos, windows };

struct ItsmRadii {
    double card = 16;     // cards, windows, the glass backdrop
    double control = 8;   // buttons, inputs, boxes inside cards
    double flyout = 10;   // menus

    static std::shared_ptr<const ItsmRadii> forSkin(ItsmSkin skin);
    bool operator==(const ItsmRadii&) const = default;
};

// One constant record, the same on both skins and in every variant. The design names the role
// of some entries; the others (r<position>) keep their place and value in the record and are
// named where a view first uses them.
struct ItsmSizes {
    double cardWidth = 380;        // the card window is this wide
    double buttonHeight = 32;
    double r3 = 16;
    double r4 = 2;
    double r5 = 4;
    double r6 = 10;
    double iconButton = 32;        // side of an icon button
    double buttonGlyph = 16;       // glyph in buttons
    double r9 = 14;
    double r10 = 32;
    double buttonHeightLarge = 40;
    double buttonMinWidth = 88;
    double r13 = 14;
    double r14 = 20;
    double r15 = 22;
    double r16 = 248;
    double r17 = 36;
    double glyphLabelGap = 6;      // between a button's glyph and its label
    double r19 = 16;
    double r20 = 2;
    double r21 = 1;
    double r22 = 96;
    double linkMinHeight = 24;
    double r24 = 7;
    double r25 = 6;
    double r26 = 10;
    double buttonPaddingMaxV = 20; // largest vertical button padding
    double r28 = 0.7;

    static std::shared_ptr<const ItsmSizes> standard();
};

// One constant record; the bare gaps (gap<position>) are used by the card views with these values.
struct ItsmSpacing {
    QMarginsF cardHeader{16, 12, 8, 0};  // left, top, right, bottom
    double gap2 = 10;
    QMarginsF cardBody{16, 12, 16, 16};
    double gap4 = 12;
    QMarginsF cardFooter{16, 9, 16, 10};
    double gap6 = 3;
    double gap7 = 18;
    double gap8 = 6;
    QMarginsF band{10, 7, 10, 7};
    double gap10 = 8;
    double gap11 = 8;
    double gap12 = 3;
    double gap13 = 8;
    double gap14 = 6;
    double gap15 = 10;
    QMarginsF callout{12, 10, 12, 10};
    double gap17 = 8;
    double gap18 = 4;
    double gap19 = 12;
    double gap20 = 12;
    double gap21 = 4;

    static std::shared_ptr<const ItsmSpacing> standard();
};

struct ItsmShadow {
    QColor color;
    QPointF offset;
    double blur = 0;  // blur radius; spread is always 0
    bool operator==(const ItsmShadow&) const = default;
};
using ItsmShadows = std::vector<ItsmShadow>;

struct ItsmElevation {
    ItsmShadows card;
    ItsmShadows flyout;
    ItsmShadows tooltip;
    ItsmShadows stackedEdge;

    // Empty lists in high contrast.
    static std::shared_ptr<const ItsmElevation> forVariant(ItsmVariant variant);
};
