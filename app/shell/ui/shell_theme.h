#pragma once
// The shell's own palette on top of the ITSM theme, one constant set per theme variant, and the
// reader's text scale as the shell screens apply it.

#include <QColor>

#include "app/itsm/ui/theme/itsm_theme.h"

class QObject;

struct ShellColors {
    QColor backdropTop;        // the window's background gradient
    QColor backdropBottom;     // also the base of the main window's rail
    QColor backdropTint;
    QColor windowEdge;
    QColor card;
    QColor cardHover;
    QColor cardPressed;
    QColor cardBorder;
    QColor neutralFill;        // chips and the secure-access step badges
    QColor neutralText;
    QColor neutralBorder;
    QColor exampleBorder;
    QColor exampleText;
    QColor captionCloseHover;  // the window's close button under the pointer
    QColor captionCloseGlyph;
    QColor tile;               // neutral icon tiles of inbox rows
    QColor tileInk;
    QColor accent;             // the selected tab's indicator
    QColor accessTileBorder;
    QColor accessTileFill;

    static const ShellColors& light();
    static const ShellColors& dark();
    static const ShellColors& highContrast();
    static const ShellColors& forVariant(ItsmVariant variant);
    // The palette of the theme `context` reads.
    static const ShellColors& of(const QObject* context);
};

// The reader's text scale where `context` lies (1 when the platform does not say).
double shellTextScale(const QObject* context);
// True when the text scale turns 14 px into more than 21 px: screens switch to stacked layouts.
bool shellLargeText(const QObject* context);
// `style` at the reader's text scale.
ItsmTextStyle shellScaled(const ItsmTextStyle& style, const QObject* context);
// The section style of the shell (list section labels).
const ItsmTextStyle& shellSectionStyle(const ItsmTheme& theme);
