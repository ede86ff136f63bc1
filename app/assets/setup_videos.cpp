/*
 * Computes each clip frame from the stem and the frame number alone; nothing is kept between
 * calls, so frames can be drawn in any order. `frame` looks up the stem's texts and accent, turns
 * the index into a time and the time into eased amounts for the pointer and the switch, then
 * paints from back to front: window, sidebar, pane, rows, ripple and pointer. The rows have to
 * come before the last two, because the row loop records where the switch is.
 */
#include "app/assets/setup_videos.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/assets/brand_drawing.h"

namespace setup_videos {
namespace {

struct Script {
    const char* pane;     // the settings pane's title
    const char* section;  // the list's heading
    const char* row;      // Varn's row in the list
    QColor accent;        // the switch when on
};

// Holds the texts and accent for each stem that `stems` lists. The two lists are kept by hand: a
// stem added only there would give null frames.
std::optional<Script> scriptFor(const QString& stem) {
    if (stem == QLatin1String("full_disk_access")) {
        return Script{"Privacy & Security", "Full Disk Access", "Varn Secure Access", QColor(0x1f, 0x6f, 0xeb)};
    }
    if (stem == QLatin1String("ventura")) {
        return Script{"Privacy & Security", "System Extensions", "Varn Network Filter", QColor(0x1f, 0x6f, 0xeb)};
    }
    if (stem == QLatin1String("sequoia")) {
        return Script{"General", "Network Extensions", "Varn Network Filter", QColor(0x2e, 0x7d, 0x32)};
    }
    if (stem == QLatin1String("tahoe")) {
        return Script{"Login Items & Extensions", "Network Extensions", "Varn Network Filter", QColor(0x6a, 0x4c, 0xd6)};
    }
    return std::nullopt;
}

// Eases from 0 to 1 with a flat start and end: 0.25 gives about 0.16 and 0.5 gives 0.5. The clamp
// holds the result at 0 before a phase and at 1 after it, so callers can pass any time.
double smooth(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

}  // namespace

QStringList stems() {
    return {QStringLiteral("full_disk_access"), QStringLiteral("ventura"), QStringLiteral("sequoia"), QStringLiteral("tahoe")};
}

// `setupPicture` writes the same colour out for itself, so a change here does not reach the still
// pictures.
QColor backdrop() { return QColor(0x2a, 0x31, 0x3f); }

QImage frame(const QString& stem, int index) {
    const std::optional<Script> script = scriptFor(stem);
    if (!script) return {};
    // The clip's time from 0 to 1: the pointer travels to the switch, presses it, the switch
    // slides on and stays, then everything eases back so the loop joins up.
    const double t = std::clamp(index, 0, kFrameCount - 1) / double(kFrameCount);
    // Time is divided by the frame count, not by the last index: frame 95 stands at 95/96, one
    // step short of 1, so frame 0 follows it without a repeated picture. The pointer arrives at t
    // = 0.35.
    const double travel = smooth(t / 0.35);
    // The first factor turns the switch on between 0.42 and 0.52, the second turns it off between
    // 0.88 and 0.98. Frame 45 (t about 0.47) gives about 0.48, a switch almost halfway.
    const double on = smooth((t - 0.42) / 0.10) * (1 - smooth((t - 0.88) / 0.10));
    // The way back starts at 0.80, before the switch goes off, and fills the rest of the clip.
    const double back = smooth((t - 0.80) / 0.20);

    QImage image(kFrameSize, QImage::Format_RGB32);
    image.fill(backdrop());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // The settings window with its sidebar.
    const QRectF window(40, 30, 560, 340);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 60));
    painter.drawRoundedRect(window.translated(0, 6), 14, 14);
    painter.setBrush(QColor(0xf5, 0xf6, 0xf8));
    painter.drawRoundedRect(window, 14, 14);
    const QRectF sidebar(window.left(), window.top(), 170, window.height());
    QPainterPath sidebarShape;
    sidebarShape.setFillRule(Qt::WindingFill);  // the square right half joins the rounded left
    sidebarShape.addRoundedRect(sidebar, 14, 14);
    // Covers the right half of the sidebar with square corners, so that only the window's outer
    // corners stay round. The overlap would become a hole under the default odd-even fill.
    sidebarShape.addRect(sidebar.adjusted(sidebar.width() / 2, 0, 0, 0));
    painter.setBrush(QColor(0xe4, 0xe7, 0xec));
    painter.drawPath(sidebarShape.simplified());
    for (int dot = 0; dot < 3; ++dot) {
        painter.setBrush(QColor(0xc4, 0xc9, 0xd1));
        painter.drawEllipse(QRectF(window.left() + 14 + dot * 18, window.top() + 14, 11, 11));
    }
    QFont small;
    small.setPixelSize(13);
    painter.setFont(small);
    const char* entries[] = {"Wi-Fi", "Network", "General", "Privacy & Security", "Login Items & Extensions"};
    for (int row = 0; row < 5; ++row) {
        const QRectF place(sidebar.left() + 10, sidebar.top() + 46 + row * 30, sidebar.width() - 20, 26);
        // The highlighted entry is found by comparing text, so a script's `pane` must match one of
        // these entries exactly or no entry is highlighted.
        const bool current = QLatin1String(entries[row]) == QLatin1String(script->pane);
        if (current) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(script->accent);
            painter.drawRoundedRect(place, 6, 6);
        }
        painter.setPen(current ? QColor(Qt::white) : QColor(0x30, 0x36, 0x40));
        // The 14 px taken from the width are the 10 px left and 4 px right insets of the text box,
        // leaving 136 px; a longer entry ends in an ellipsis. The metrics come from the painter's
        // current font, so the small font must already be set.
        painter.drawText(place.adjusted(10, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(QString::fromUtf8(entries[row]), Qt::ElideRight, int(place.width() - 14)));
    }

    // The pane: its title, the section and three app rows, Varn's in the middle.
    const double paneLeft = sidebar.right() + 24;
    // 342 px: the window's right edge at 600, less a 24 px margin and the pane's left edge at 234.
    const double paneWidth = window.right() - 24 - paneLeft;
    QFont title;
    title.setPixelSize(20);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(0x16, 0x1b, 0x26));
    painter.drawText(QRectF(paneLeft, window.top() + 40, paneWidth, 30), Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8(script->pane));
    painter.setFont(small);
    painter.setPen(QColor(0x5a, 0x63, 0x72));
    painter.drawText(QRectF(paneLeft, window.top() + 82, paneWidth, 20), Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8(script->section));
    const QRectF list(paneLeft, window.top() + 108, paneWidth, 3 * 52);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(list, 10, 10);
    // Filled in by the middle row; the ripple and the pointer below aim at it.
    QPointF switchCentre;
    for (int row = 0; row < 3; ++row) {
        const QRectF place(list.left(), list.top() + row * 52, list.width(), 52);
        const bool varn = row == 1;
        if (row > 0) {
            painter.setPen(QPen(QColor(0xe4, 0xe7, 0xec), 1));
            painter.drawLine(QPointF(place.left() + 14, place.top()), QPointF(place.right() - 14, place.top()));
        }
        const QRectF icon(place.left() + 14, place.top() + 12, 28, 28);
        if (varn) {
            painter.drawImage(icon, brandMark(56));
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xd5, 0xd9, 0xe0));
            painter.drawRoundedRect(icon, 7, 7);
        }
        if (varn) {
            painter.setPen(QColor(0x16, 0x1b, 0x26));
            painter.drawText(QRectF(icon.right() + 12, place.top(), 200, place.height()), Qt::AlignVCenter | Qt::AlignLeft,
                             QString::fromUtf8(script->row));
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xe4, 0xe7, 0xec));
            // Grey bars stand in for the other apps' names, 110 px wide in the first row and 170
            // px in the last.
            painter.drawRoundedRect(QRectF(icon.right() + 12, place.center().y() - 5, 110 + row * 30, 10), 5, 5);
        }
        // The switch: the others stay as they are, Varn's slides on.
        const QRectF track(place.right() - 60, place.center().y() - 12, 44, 24);
        // The first row's switch is fixed on and the last one's off, so both states can be seen
        // beside the moving one.
        const double amount = varn ? on : (row == 0 ? 1.0 : 0.0);
        QColor fill = QColor(0xd0, 0xd4, 0xdb);
        // Blends each colour channel from grey to the accent by `amount`. As `amount` stays within
        // 0 and 1, the channels stay in the range `fromRgbF` accepts.
        fill = QColor::fromRgbF(fill.redF() + (script->accent.redF() - fill.redF()) * amount,
                                fill.greenF() + (script->accent.greenF() - fill.greenF()) * amount,
                                fill.blueF() + (script->accent.blueF() - fill.blueF()) * amount);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(track, 12, 12);
        painter.setBrush(Qt::white);
        // The 20 px knob keeps 2 px from the track's edge at both ends: its left side moves from 2
        // to 22, and 22 + 20 leaves 2 of the 44.
        painter.drawEllipse(QRectF(track.left() + 2 + amount * 20, track.top() + 2, 20, 20));
        if (varn) switchCentre = track.center();
    }

    // The pointer: from the lower left to the switch and, at the end, back again.
    const QPointF rest(window.left() + 220, window.bottom() - 40);
    // Forward and return share one value: at t = 0.90 `travel` is 1 and `back` is 0.5, so the tip
    // is halfway between its resting place (260, 330) and the switch (538, 216), at (399, 273).
    const double reach = travel * (1 - back);
    const QPointF tip = rest + (switchCentre - rest) * reach;
    // The press ripple starts after the pointer has arrived and ends as the switch is fully on.
    // `ring` runs from 0 to 1 within these bounds, growing the radius from 10 to 32 while the
    // colour fades out; outside them the alpha could leave its valid range.
    if (t > 0.38 && t < 0.52) {
        const double ring = (t - 0.38) / 0.14;
        QColor ripple = script->accent;
        ripple.setAlphaF(0.45 * (1 - ring));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ripple);
        painter.drawEllipse(switchCentre, 10 + ring * 22, 10 + ring * 22);
    }
    // Painted last so that the arrow lies over the switch and the ripple.
    drawPointerArrow(painter, tip);
    return image;
}

}  // namespace setup_videos
