#include "app/itsm/ui/foundation/brand_mark.h"

#include <QPainter>

#include "app/shell/app/varn_brand.h"

VarnBrandMark::VarnBrandMark(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

QImage VarnBrandMark::image() const {
    const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    return VarnBrand::imageForPixels(size_ * ratio);
}

void VarnBrandMark::paintEvent(QPaintEvent*) {
    const QImage picture = image();
    if (picture.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF fitted = QSizeF(picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, picture);
}
