// Draws this build's brand marks: the app icon, the small marks of the tray and cards, the
// tray icons of every state ("shell/tray/<stem>_<theme>_<size>.png" and "<stem>_dark.ico") and
// the setup screen's help pictures ("setup/<stem>.png"), under the given assets folder.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "app/assets/brand_drawing.h"
#include "app/assets/setup_pictures.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The tray glyph: a shield in the menu bar's ink (light ink on a dark bar), with the state's mark.
enum class TrayMark { normal, critical, offline, badge };

// Paints one icon from fractions of `size`: the shield outline for every kind, then the slash, the
// alert disc or the badge on top of it. `badge` is read only when `kind` is `TrayMark::badge`.
QImage trayIcon(int size, bool darkBar, TrayMark kind, const QString& badge = {}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QColor ink = darkBar ? QColor(0xf2, 0xf4, 0xf7) : QColor(0x1c, 0x1f, 0x24);
    // The ink is faded before the pen is made from it, so the slash drawn later with the same pen
    // is as faint as the shield.
    if (kind == TrayMark::offline) ink.setAlphaF(0.55);
    QPainterPath shield;
    shield.moveTo(s * 0.50, s * 0.06);
    shield.lineTo(s * 0.86, s * 0.20);
    shield.cubicTo(s * 0.86, s * 0.58, s * 0.72, s * 0.80, s * 0.50, s * 0.94);
    shield.cubicTo(s * 0.28, s * 0.80, s * 0.14, s * 0.58, s * 0.14, s * 0.20);
    shield.closeSubpath();
    // The stroke is 9% of the size, 1.44 px at 16 and 4.32 px at 48, and at least 1 px. Half of it
    // falls outside the path, which is why the shield's top point sits at 0.06 and not at the
    // edge.
    painter.setPen(QPen(ink, std::max<qreal>(1.0, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shield);
    if (kind == TrayMark::offline) {
        painter.drawLine(QPointF(s * 0.12, s * 0.88), QPointF(s * 0.88, s * 0.12));
    }
    const QColor alert(0xe5, 0x39, 0x35);
    if (kind == TrayMark::critical) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(alert);
        // The disc is centred at 0.75 of the size; the two white bars below share that centre line
        // and form the exclamation mark.
        painter.drawEllipse(QRectF(s * 0.52, s * 0.52, s * 0.46, s * 0.46));
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(s * 0.72, s * 0.60, s * 0.06, s * 0.20));
        painter.drawRect(QRectF(s * 0.72, s * 0.84, s * 0.06, s * 0.06));
    }
    if (kind == TrayMark::badge) {
        const QRectF dot(s * 0.44, s * 0.44, s * 0.56, s * 0.56);
        painter.setPen(Qt::NoPen);
        painter.setBrush(alert);
        painter.drawEllipse(dot);
        QFont font;
        // Two characters get a smaller font to fit the same dot: at 48 px "3" is 19 px high and
        // "9+" is 14. At 16 px the results 6 and 4 both end at the floor of 6.
        font.setPixelSize(std::max(6, static_cast<int>(s * (badge.size() > 1 ? 0.30 : 0.40))));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(dot, Qt::AlignCenter, badge);
    }
    return image;
}

// Every tray state's icon: 13 stems, both menu-bar tones, five sizes, and the ICO of each stem.
bool drawTrayIcons(const QString& assets) {
    const QString folder = assets + QStringLiteral("/shell/tray");
    // Saving an image does not create folders, so this one has to exist first; `mkpath` also
    // succeeds when it is already there.
    if (!QDir().mkpath(folder)) return false;
    struct Stem {
        QString name;
        TrayMark kind;
        QString badge;
    };
    std::vector<Stem> stems{{"varn_tray_normal", TrayMark::normal, {}},
                            {"varn_tray_critical", TrayMark::critical, {}},
                            {"varn_tray_offline", TrayMark::offline, {}}};
    for (int n = 1; n <= 9; ++n) stems.push_back({QStringLiteral("varn_tray_badge_%1").arg(n), TrayMark::badge, QString::number(n)});
    stems.push_back({"varn_tray_badge_9plus", TrayMark::badge, "9+"});
    bool ok = true;
    for (const Stem& stem : stems) {
        for (const bool darkBar : {false, true}) {
            for (const int size : {16, 20, 24, 32, 48}) {
                const QString name = QStringLiteral("%1/%2_%3_%4.png").arg(folder, stem.name, darkBar ? "dark" : "light").arg(size);
                // The save stands before `&& ok` so that it still runs after an earlier failure;
                // swapped, the first failed file would stop the rest from being written. The same
                // order is used for every image in this program.
                ok = trayIcon(size, darkBar, stem.kind, stem.badge).save(name) && ok;
            }
        }
        // The ICO holds a single 32 px picture in the light ink meant for a dark bar.
        ok = trayIcon(32, true, stem.kind, stem.badge).save(folder + u'/' + stem.name + QStringLiteral("_dark.ico"), "ICO") && ok;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is built, so this must come first;
    // "offscreen" lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // Counted after the application object is built, because Qt takes the options it knows out of
    // `argc` and `argv`. Wrong usage exits with 2, a failed folder or image with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_brand_marks <assets folder>\n");
        return 2;
    }
    const QString assets = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(assets + "/icon/mark")) return 1;
    bool ok = brandMark(256).save(assets + "/icon/icon.png");
    for (int size : {16, 24, 32, 48}) ok = brandMark(size).save(assets + QStringLiteral("/icon/mark/varn_mark_%1.png").arg(size)) && ok;
    ok = drawTrayIcons(assets) && ok;
    ok = QDir().mkpath(assets + "/setup") && ok;
    for (const QString& stem : setupPictureStems()) ok = setupPicture(stem).save(assets + "/setup/" + stem + ".png") && ok;
    if (!ok) std::fprintf(stderr, "draw_brand_marks: an image could not be written\n");
    return ok ? 0 : 1;
}
