// Draws this build's brand marks: the app icon and the small marks of the tray and cards, as
// PNG files under the given assets folder.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// A rounded tile with a "V" cut into it.
QImage mark(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x4e, 0xd8));
    painter.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);
    QPainterPath v;
    v.moveTo(s * 0.22, s * 0.26);
    v.lineTo(s * 0.38, s * 0.26);
    v.lineTo(s * 0.50, s * 0.58);
    v.lineTo(s * 0.62, s * 0.26);
    v.lineTo(s * 0.78, s * 0.26);
    v.lineTo(s * 0.57, s * 0.76);
    v.lineTo(s * 0.43, s * 0.76);
    v.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(v);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_brand_marks <assets folder>\n");
        return 2;
    }
    const QString assets = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(assets + "/icon/mark")) return 1;
    bool ok = mark(256).save(assets + "/icon/icon.png");
    for (int size : {16, 24, 32, 48}) ok = mark(size).save(assets + QStringLiteral("/icon/mark/varn_mark_%1.png").arg(size)) && ok;
    return ok ? 0 : 1;
}
