/*
 * Paints a still picture of a system dialog with the brand mark, a title, a line of text and two
 * buttons, and the pointer on the right-hand one. `sketchFor` supplies the three texts that differ
 * between stems; the layout is shared, and positions are measured from the dialog rectangle, so
 * moving that rectangle moves everything in it.
 */
#include "app/assets/setup_pictures.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include "app/assets/brand_drawing.h"

namespace {

struct Sketch {
    const char* title;
    const char* line;
    const char* button;
};

// A stem that is neither "certificate" nor "vpn" gets the profile texts, so an unknown stem yields
// the profile picture and not an error.
Sketch sketchFor(const QString& stem) {
    if (stem == QLatin1String("certificate")) {
        return {"System Certificate Trust Settings", "Varn Root CA will be trusted for all users.", "Update Settings"};
    }
    if (stem == QLatin1String("vpn")) return {"\"Varn\" Would Like to Add VPN Configurations", "All network activity may be routed through the VPN.", "Allow"};
    return {"Varn Provisioning Profile", "Installs the settings Varn needs on this Mac.", "Install"};
}

}  // namespace

QStringList setupPictureStems() { return {QStringLiteral("profile"), QStringLiteral("certificate"), QStringLiteral("vpn")}; }

QImage setupPicture(const QString& stem) {
    const Sketch sketch = sketchFor(stem);
    QImage image(960, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x2a, 0x31, 0x3f));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The dialog.
    const QRectF dialog(180, 90, 600, 420);
    // The shadow is the dialog's own shape moved 10 px down and painted first; the dialog then
    // covers all but its lower rim.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 70));
    painter.drawRoundedRect(dialog.translated(0, 10), 22, 22);
    painter.setBrush(QColor(0xf5, 0xf6, 0xf8));
    painter.drawRoundedRect(dialog, 22, 22);
    // The mark is drawn at 192 px and scaled into a 96 px box, which ends at y = 226, above the
    // title's box at 250.
    painter.drawImage(QRectF(dialog.center().x() - 48, dialog.top() + 40, 96, 96), brandMark(192));
    QFont title;
    title.setPixelSize(30);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(0x16, 0x1b, 0x26));
    // The title's box is 80 px high, room for two lines at 30 px; it ends at y = 330, just above
    // the body text at 335. A longer title would run into that text.
    painter.drawText(QRectF(dialog.left() + 30, dialog.top() + 160, dialog.width() - 60, 80), Qt::AlignHCenter | Qt::TextWordWrap,
                     QString::fromUtf8(sketch.title));
    QFont body;
    body.setPixelSize(22);
    painter.setFont(body);
    painter.setPen(QColor(0x5a, 0x63, 0x72));
    painter.drawText(QRectF(dialog.left() + 40, dialog.top() + 245, dialog.width() - 80, 60), Qt::AlignHCenter | Qt::TextWordWrap,
                     QString::fromUtf8(sketch.line));
    // Two buttons, the default one in blue.
    const QRectF cancel(dialog.left() + 60, dialog.bottom() - 90, 220, 52);
    // Both buttons keep 60 px from their side of the dialog: this one spans x 500 to 720, centre
    // (610, 446). The pointer's tip is set from that centre, at (650, 460), so it follows when the
    // button moves.
    const QRectF confirm(dialog.right() - 280, dialog.bottom() - 90, 220, 52);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xe1, 0xe4, 0xea));
    painter.drawRoundedRect(cancel, 12, 12);
    painter.setBrush(QColor(0x1f, 0x6f, 0xeb));
    painter.drawRoundedRect(confirm, 12, 12);
    painter.setFont(body);
    painter.setPen(QColor(0x16, 0x1b, 0x26));
    painter.drawText(cancel, Qt::AlignCenter, QStringLiteral("Cancel"));
    painter.setPen(Qt::white);
    painter.drawText(confirm, Qt::AlignCenter, QString::fromUtf8(sketch.button));
    // The pointer on the button to press.
    drawPointerArrow(painter, confirm.center() + QPointF(40, 14), 1.5);
    return image;
}
