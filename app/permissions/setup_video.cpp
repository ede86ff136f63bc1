/*
 * Shows one walkthrough video with a spinner while it loads, a play button while it is paused and
 * a crossed camera if it fails. setPath makes a new player and opens the file; the player's change
 * callback then updates the spinner and repaints. A click goes through toggle, and paintEvent
 * draws whatever the player reports at that moment, so little state is kept here.
 */
#include "app/permissions/setup_video.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/permissions/setup_parts.h"
#include "app/permissions/setup_theme.h"
#include "app/shell/ui/shell_glyphs.h"

SetupVideoPlayerMaker& setupVideoPlayerMaker() {
    // Created on first use and returned by reference, so a caller can put another maker in its
    // place.
    static SetupVideoPlayerMaker maker = &makeSystemVideoPlayer;
    return maker;
}

SetupVideo::SetupVideo(QString path, QWidget* parent)
    : QWidget(parent), spinner_(new _SetupSpinner(SetupPalette::standard().mediaInk, SetupSizes::spinner + 6, this)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Walkthrough video"));
    setPath(path);
}

SetupVideo::~SetupVideo() = default;

void SetupVideo::setPath(const QString& path) {
    // The same path keeps its player and position. The first call gets past this even with an
    // empty path, as there is no player yet.
    if (player_ && path == path_) return;
    path_ = path;
    player_.reset();
    // An empty maker, or one that returns null, falls back to the system player.
    std::unique_ptr<SetupVideoPlayer> player = setupVideoPlayerMaker() ? setupVideoPlayerMaker()() : nullptr;
    if (!player) player = makeSystemVideoPlayer();
    player_ = std::move(player);
    // Registered before open, so a change reported during opening is not missed.
    player_->onChanged([this] { changed(); });
    player_->open(path_);
    changed();
}

QSize SetupVideo::aspect() const {
    const QSize natural = player_ ? player_->naturalSize() : QSize();
    // Until the size is known, a 16:10 shape stands in.
    return natural.isEmpty() ? QSize(16, 10) : natural;
}

bool SetupVideo::showsPlayButton() const {
    return player_ && player_->status() == SetupVideoPlayer::Status::ready && !player_->playing();
}

bool SetupVideo::showsFailure() const { return player_ && player_->status() == SetupVideoPlayer::Status::failed; }

void SetupVideo::toggle() {
    if (!player_ || player_->status() != SetupVideoPlayer::Status::ready) return;
    if (player_->playing()) {
        player_->pause();
    } else {
        player_->play();
    }
    update();
}

void SetupVideo::changed() {
    spinner_->setVisible(player_ && player_->status() == SetupVideoPlayer::Status::loading);
    update();
}

void SetupVideo::resizeEvent(QResizeEvent*) {
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

void SetupVideo::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the widget does nothing, so a press can be cancelled by dragging off.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle();
}

void SetupVideo::paintEvent(QPaintEvent*) {
    if (!player_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const SetupPalette& palette = SetupPalette::standard();
    if (player_->status() == SetupVideoPlayer::Status::failed) {
        const double side = 36;
        const QRectF glyph((width() - side) / 2, (height() - side) / 2, side, side);
        GlyphPainter(&ShellGlyphs::cameraCrossed(), palette.mediaInk).paint(painter, glyph);
        return;
    }
    if (player_->status() != SetupVideoPlayer::Status::ready) return;
    // Fits the video without distortion: 16:10 in 400 by 220 px becomes 352 by 220, starting at x
    // = 24.
    const QSizeF fitted = QSizeF(aspect()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height());
    const QImage frame = player_->frame();
    // A null frame is skipped, but the play button below is still drawn.
    if (!frame.isNull()) painter.drawImage(target, frame);
    if (!player_->playing()) {
        const double side = SetupSizes::playButton;
        const QRectF circle(target.center().x() - side / 2, target.center().y() - side / 2, side, side);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.onAccent);
        painter.drawEllipse(circle);
        QPainterPath triangle;
        const QPointF c = circle.center();
        // With a side of 50, the triangle runs from 7 px left to 11 px right of the centre, so it
        // looks centred in the circle.
        triangle.moveTo(c.x() - side * 0.14, c.y() - side * 0.2);
        triangle.lineTo(c.x() + side * 0.22, c.y());
        triangle.lineTo(c.x() - side * 0.14, c.y() + side * 0.2);
        triangle.closeSubpath();
        painter.setBrush(palette.mediaTile);
        painter.drawPath(triangle);
    }
}
