#pragma once
// The first-run setup screen's own look: a fixed light palette (it does not follow the system's
// appearance) and the sizes and durations of its parts. The text styles come from the app theme.

#include <QColor>
#include <QEasingCurve>

#include <chrono>

struct SetupPalette {
    QColor background;      // window, rows
    QColor panel;           // the walkthrough panel
    QColor hairline;
    QColor titleBar;
    QColor ink;             // titles of unlocked and granted rows
    QColor inkSecondary;    // descriptions, footer
    QColor grey;            // locked rows, "Preparing…"
    QColor greyTile;        // icon tile of a locked row
    QColor accent;          // selection, primary buttons, progress bar
    QColor accentHover;     // the primary button under the pointer
    QColor accentTint;      // selected row background, accent icon tile
    QColor onAccent;
    QColor hoverRow;        // hovered, unselected row
    QColor success;
    QColor successTint;
    QColor track;           // the progress bar's empty part
    QColor mediaTile;       // the dark tile behind pictures and videos
    QColor mediaInk;        // caption and marks on the media tile
    QColor shadow;
    QColor stepBadge;       // the walkthrough's number circles
    QColor stepBadgeInk;

    static const SetupPalette& standard();
};

struct SetupSizes {
    static constexpr int titleBarHeight = 46;
    static constexpr int appIconTile = 42;
    static constexpr int progressHeight = 7;
    static constexpr int sideBySideFrom = 740;  // body width from which the panels sit side by side
    static constexpr int walkthroughWidth = 400;
    static constexpr int rowIconTile = 40;
    static constexpr int trailingMinWidth = 110;
    static constexpr double selectionBar = 2.5;
    static constexpr int stepBadge = 19;
    static constexpr int playButton = 50;
    static constexpr int spinner = 16;
    static constexpr int margin = 24;
    static constexpr int rowPadding = 14;
    static constexpr int gap = 12;
    static constexpr int tileRadius = 10;
    static constexpr int mediaRadius = 14;
    static constexpr int mediaMinHeight = 220;
    static constexpr int buttonHeight = 32;
    static constexpr int buttonRadius = 8;
    static constexpr double pressedScale = 0.97;
};

struct SetupMotion {
    static constexpr std::chrono::milliseconds progress{600};
    static constexpr std::chrono::milliseconds press{140};
    static constexpr std::chrono::milliseconds steps{220};
    static constexpr std::chrono::milliseconds media{280};
    static constexpr std::chrono::milliseconds spinnerTurn{900};
    static constexpr std::chrono::milliseconds frame{16};
    static QEasingCurve progressCurve() { return QEasingCurve(QEasingCurve::OutCubic); }
    static QEasingCurve fadeCurve() { return QEasingCurve(QEasingCurve::OutCubic); }
};
