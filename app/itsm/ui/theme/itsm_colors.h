#pragma once
// The colour tokens of the campaign and shell views, one set per variant. Views name a token
// by its role and never hold a colour of their own.

#include <QColor>

#include <array>
#include <memory>
#include <optional>

enum class ItsmVariant { light, dark, highContrast };  // indexes 0, 1, 2: the shell's palettes follow them
enum class ItsmMaterial { solid };                      // every surface is an opaque fill

struct ItsmColors {
    ItsmVariant variant = ItsmVariant::light;
    ItsmMaterial material = ItsmMaterial::solid;

    QColor background;          // window and backdrop fill
    QColor surface;             // card and page surface; base under selected fills
    QColor textPrimary;
    QColor textSecondary;       // secondary text, hints
    QColor cardStroke;          // outline of cards and windows
    QColor layer;               // raised layer inside a card (boxes, quote, timer pill)
    QColor divider;             // divider lines, inactive tracks
    QColor footer;              // footer band fill
    QColor accent;              // primary buttons, focus underline, selection
    QColor onAccent;            // text and marks on the accent
    QColor link;
    QColor controlFill;         // inputs and unselected marks
    QColor controlStroke;       // outline of inputs and keycaps
    QColor strokeStrong;        // queue indicator, file rows
    QColor focusStroke;         // selection outline of tiles
    QColor accentTint;          // accent wash for selected fills
    QColor radioCenter;         // centre of a selected radio mark
    QColor criticalBackground;
    QColor criticalForeground;  // critical text, error text and error outline
    QColor cautionBackground;
    QColor cautionForeground;
    QColor infoBackground;      // information band, pills
    QColor infoForeground;
    QColor successForeground;   // stored before its background, unlike the other pairs
    QColor successBackground;
    QColor sealFill;            // brand seal
    QColor sealMark;
    QColor flyout;              // menu and tooltip surface
    QColor flyoutStroke;
    QColor menuDivider;
    QColor menuHighlight;       // menu item while hovered, focused or pressed
    QColor hoverOverlay;        // composited on hover
    QColor pressedOverlay;      // composited while pressed
    QColor standardFill;        // standard buttons, composited over `surface`
    QColor stackedEdge;         // strips under a card while more messages wait
    std::optional<QColor> outline;  // extra outline, high contrast only

    bool decorations = true;  // decorative brand badges are drawn

    static std::shared_ptr<const ItsmColors> windowsLight();
    static std::shared_ptr<const ItsmColors> windowsDark();
    static std::shared_ptr<const ItsmColors> highContrast();
    // `a` itself when both are the same set; else every token channel by channel, an absent
    // colour counting as the other one faded out; variant and decorations switch at 0.5.
    static std::shared_ptr<const ItsmColors> lerp(const std::shared_ptr<const ItsmColors>& a,
                                                  const std::shared_ptr<const ItsmColors>& b, double t);
};

// The 35 tokens every set holds, by name, in record order (`outline` is the 36th and optional).
struct ItsmColorToken {
    const char* name;
    QColor ItsmColors::*member;
};
const std::array<ItsmColorToken, 35>& itsmColorTokens();

// `over` composited source-over onto the opaque `base`: the opaque result.
QColor itsmCompositeOver(QColor over, QColor base);
// Channel by channel, premultiplied-free as the toolkit interpolates colours.
QColor itsmLerpColor(const QColor& a, const QColor& b, double t);

using ItsmColorsPtr = std::shared_ptr<const ItsmColors>;
