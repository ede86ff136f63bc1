/*
 * Shows one asset either through a child video widget or by painting a loaded picture. The
 * constructor fills only one of video_ and picture_, and the resize and paint handlers each act on
 * theirs alone.
 */
#include "app/permissions/setup_media_view.h"

#include <QPainter>

#include "app/constants/app_paths.h"
#include "app/permissions/setup_video.h"

SetupMediaView::SetupMediaView(SetupMedia media, QWidget* parent) : QWidget(parent), media_(std::move(media)) {
    const QString path = app_paths::asset(media_.asset.toStdString());
    if (media_.kind == SetupMedia::Kind::video) {
        video_ = new SetupVideo(path, this);
    } else {
        picture_.load(path);
    }
}

void SetupMediaView::resizeEvent(QResizeEvent*) {
    if (video_ != nullptr) video_->setGeometry(rect());
}

void SetupMediaView::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 400 by 200 picture in a 300 by 300 tile becomes 300 by 150, drawn 75 from the top.
    const QSizeF fitted = QSizeF(picture_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    painter.drawImage(QRectF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height()), picture_);
}
