#include "app/shell/surfaces/support/support_attachments.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "app/itsm/itsm_warn.h"
#include "app/itsm/ui/foundation/bidi_text.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/service/stack_trace.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/components/wrap_layout.h"
#include "app/shell/surfaces/support/support_futures.h"
#include "app/shell/ui/shell_theme.h"

namespace {

using support_ui::outcomeOf;
using support_ui::whenDone;

constexpr int kTileRadius = 4;
constexpr int kTileGlyph = 20;
constexpr int kPlayGlyph = 22;
constexpr int kRowGlyph = 16;
constexpr int kRowPadding = 8;
constexpr int kRowGap = 8;
constexpr double kBarFloor = 0.02;

const char* formatOf(SupportMime mime) {
    switch (mime.member()) {
        case SupportMime::png: return "png";
        case SupportMime::jpeg: return "jpeg";
        case SupportMime::webp: return "webp";
        case SupportMime::mp4:
        case SupportMime::webm: break;
    }
    return "";
}

// " <i> of <n>" when the tile needs a number.
QString numbering(int index, int count, bool more) {
    if (count > 1 || more) return QStringLiteral(" %1 of %2").arg(index + 1).arg(count);
    return {};
}

double devicePixelRatioOf(const QWidget* widget) {
    const QWindow* window = widget->window() != nullptr ? widget->window()->windowHandle() : nullptr;
    const double ratio = window != nullptr ? window->devicePixelRatio() : widget->devicePixelRatioF();
    return ratio > 0 ? ratio : 1.0;
}

void paintTileBox(QPainter& painter, const QRectF& box, const QColor& fill, const QColor& border) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kTileRadius, kTileRadius);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

QFont fontOf(const ItsmTextStyle& style, const QWidget* context) { return shellScaled(style, context).font(); }

}  // namespace

QFuture<QImage> decodeSupportPicture(const QString& path, SupportMime mime, int width, QSize bound) {
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path, mime, width, bound] {
        QImage image;
        try {
            QImageReader reader(path, formatOf(mime));
            reader.setAutoDetectImageFormat(false);
            reader.setAutoTransform(true);
            const QSize full = reader.size();
            if (full.isValid() && full.width() > 0) {
                QSize scaled = full;
                if (width > 0) {
                    scaled = QSize(width, std::max(1, static_cast<int>(std::lround(double(full.height()) * width / full.width()))));
                } else if (bound.isValid() && (full.width() > bound.width() || full.height() > bound.height())) {
                    scaled = full.scaled(bound, Qt::KeepAspectRatio);
                }
                if (scaled != full) reader.setScaledSize(scaled);
            }
            image = reader.read();
        } catch (...) {
            image = QImage();
        }
        promise->addResult(std::move(image));
        promise->finish();
    });
    return future;
}

// --- _TileButton -----------------------------------------------------------------------------------

_TileButton::_TileButton(QWidget* parent) : ItsmPressable(parent) { ShellAccessible::install(); }

void _TileButton::paintContent(QPainter& painter, const ItsmPressState& state) {
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.setClipPath(clip);
    paintTile(painter);
    painter.restore();
    const ItsmColors& c = *theme()->colors;
    painter.setRenderHint(QPainter::Antialiasing);
    if (state.hovered && state.enabled) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        painter.fillPath(path, state.pressed ? c.pressedOverlay : c.hoverOverlay);
    }
    if (keyboardFocus_) {
        painter.setPen(QPen(c.focusStroke, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius - 1, kRadius - 1);
    }
}

void _TileButton::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason || event->reason() == Qt::OtherFocusReason;
    ItsmPressable::focusInEvent(event);
    update();
}

void _TileButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    ItsmPressable::focusOutEvent(event);
    update();
}

// --- SupportImageTile ------------------------------------------------------------------------------

SupportImageTile::SupportImageTile(SupportAttachment attachment, std::optional<SupportPictureLoad> load,
                                   std::function<void()> onOpen, int index, int count, bool more, QWidget* parent)
    : _TileButton(parent), attachment_(std::move(attachment)) {
    setFixedSize(kWidth, kHeight);
    setSemanticLabel(labelFor(attachment_, index, count, more));
    setOnActivate(std::move(onOpen));
    if (load) follow(*load);
}

QString SupportImageTile::labelFor(const SupportAttachment& attachment, int index, int count, bool more) {
    return QStringLiteral("Picture") + numbering(index, count, more) + QStringLiteral(", ") +
           formatSupportBytes(attachment.size) + QStringLiteral(". Open larger");
}

int SupportImageTile::decodeWidth() const { return static_cast<int>(std::lround(kWidth * devicePixelRatioOf(this))); }

void SupportImageTile::follow(SupportPictureLoad load) {
    look_ = Look::loading;
    const SupportMime mime = attachment_.mime;
    whenDone(this, std::move(load), [this, mime](QFuture<QString> done) {
        std::optional<QString> path;
        try {
            path = outcomeOf(done);
        } catch (...) {
        }
        if (!path) {
            look_ = Look::failed;
            update();
            return;
        }
        whenDone(this, decodeSupportPicture(*path, mime, decodeWidth()), [this](QFuture<QImage> decoded) {
            picture_ = decoded.resultCount() > 0 ? decoded.result() : QImage();
            look_ = picture_.isNull() ? Look::failed : Look::picture;
            update();
        });
    });
}

void SupportImageTile::paintTile(QPainter& painter) {
    const ItsmThemePtr theme = this->theme();
    const ItsmColors& c = *theme->colors;
    const ShellColors& shell = ShellColors::forVariant(theme->variant());
    const QRectF box(rect());
    paintTileBox(painter, box, shell.card, shell.cardBorder);
    const QRectF glyphBox((width() - kTileGlyph) / 2.0, (height() - kTileGlyph) / 2.0, kTileGlyph, kTileGlyph);
    switch (look_) {
        case Look::placeholder: GlyphPainter(&ItsmGlyphs::picture(), c.textSecondary).paint(painter, glyphBox); return;
        case Look::failed: GlyphPainter(&ItsmGlyphs::warning(), c.criticalForeground).paint(painter, glyphBox); return;
        case Look::loading:
            painter.setFont(fontOf(theme->typography->caption, this));
            painter.setPen(c.textSecondary);
            painter.drawText(box, Qt::AlignCenter, QStringLiteral("Loading…"));
            return;
        case Look::picture: break;
    }
    // The picture covers the tile: scaled to fill, the overflow cut evenly on both sides.
    const QSizeF source = picture_.size();
    const double scale = std::max(box.width() / source.width(), box.height() / source.height());
    const QSizeF drawn = source * scale;
    const QRectF target((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2, drawn.width(), drawn.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, picture_);
}

// --- SupportVideoTile ------------------------------------------------------------------------------

SupportVideoTile::SupportVideoTile(SupportAttachment attachment, int index, int count, bool more, SupportVideoOpener onOpen,
                                   QWidget* parent)
    : _TileButton(parent), attachment_(std::move(attachment)), index_(index), count_(count), more_(more), onOpen_(std::move(onOpen)) {
    setFixedHeight(kHeight);
    setMinimumWidth(kMinWidth);
    setMaximumWidth(kMaxWidth);
    if (onOpen_) setOnActivate([this] { _open(); });
    relabel();
}

QString SupportVideoTile::labelFor(const SupportAttachment& attachment, int index, int count, bool more, bool failed) {
    QString label = QStringLiteral("Video") + numbering(index, count, more);
    if (attachment.durationMs) label += QStringLiteral(", ") + formatSupportDuration(*attachment.durationMs);
    label += QStringLiteral(", ") + formatSupportBytes(attachment.size) + QStringLiteral(". Play in your video player");
    if (failed) label += QStringLiteral(". It could not be opened");
    return label;
}

void SupportVideoTile::relabel() {
    setSemanticLabel(labelFor(attachment_, index_, count_, more_, failed_));
    update();
}

void SupportVideoTile::_open() {
    if (!onOpen_ || opening_) return;
    opening_ = true;
    failed_ = false;
    relabel();
    QFuture<bool> opened;
    try {
        opened = onOpen_(attachment_);
    } catch (...) {
        reportFailure(QStringLiteral("Support: an attachment was not opened"), std::current_exception(), StackTrace::here());
        settle(false);
        return;
    }
    whenDone(this, std::move(opened), [this](QFuture<bool> done) {
        bool ok = false;
        try {
            ok = outcomeOf(done).value_or(false);
        } catch (...) {
            reportFailure(QStringLiteral("Support: an attachment was not opened"), std::current_exception(), StackTrace::here());
        }
        settle(ok);
    });
}

void SupportVideoTile::settle(bool opened) {
    opening_ = false;
    failed_ = !opened;
    relabel();
}

QString SupportVideoTile::firstLine() const {
    return attachment_.durationMs ? QStringLiteral("Video, ") + formatSupportDuration(*attachment_.durationMs) : QStringLiteral("Video");
}

QString SupportVideoTile::secondLine() const {
    if (opening_) return QStringLiteral("Opening…");
    if (failed_) return QStringLiteral("Failed to open");
    return formatSupportBytes(attachment_.size);
}

QSize SupportVideoTile::sizeHint() const {
    const ItsmThemePtr theme = this->theme();
    const QFontMetrics first(fontOf(theme->typography->caption, this));
    const int text = std::max(first.horizontalAdvance(firstLine()), first.horizontalAdvance(QStringLiteral("Failed to open")));
    return {std::clamp(text + 2 * kRowPadding, kMinWidth, kMaxWidth), kHeight};
}

QSize SupportVideoTile::minimumSizeHint() const { return {kMinWidth, kHeight}; }

void SupportVideoTile::paintTile(QPainter& painter) {
    const ItsmThemePtr theme = this->theme();
    const ItsmColors& c = *theme->colors;
    const ShellColors& shell = ShellColors::forVariant(theme->variant());
    paintTileBox(painter, QRectF(rect()), shell.card, failed_ ? c.criticalForeground : shell.cardBorder);
    const QFont font = fontOf(theme->typography->caption, this);
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height();
    const int total = kPlayGlyph + 4 + 2 * lineHeight;
    int y = (height() - total) / 2;
    GlyphPainter(&ItsmGlyphs::play(), c.link).paint(painter, QRectF((width() - kPlayGlyph) / 2.0, y, kPlayGlyph, kPlayGlyph));
    y += kPlayGlyph + 4;
    painter.setFont(font);
    const int textWidth = width() - 2 * kRowPadding;
    painter.setPen(c.textPrimary);
    painter.drawText(QRect(kRowPadding, y, textWidth, lineHeight), Qt::AlignCenter,
                     metrics.elidedText(firstLine(), Qt::ElideRight, textWidth));
    y += lineHeight;
    painter.setPen(failed_ && !opening_ ? c.criticalForeground : c.textSecondary);
    painter.drawText(QRect(kRowPadding, y, textWidth, lineHeight), Qt::AlignCenter,
                     metrics.elidedText(secondLine(), Qt::ElideRight, textWidth));
}

// --- SupportFileRow --------------------------------------------------------------------------------

SupportFileRow::SupportFileRow(const SupportReplyFile& file, std::function<void()> onRemove, std::function<void()> onRetry,
                               bool readOnly, QWidget* parent)
    : QWidget(parent), file_(file), onRemove_(std::move(onRemove)), onRetry_(std::move(onRetry)), readOnly_(readOnly) {
    ShellAccessible::install();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    rebuildButtons();
}

QString SupportFileRow::statusText(const SupportReplyFile& file) {
    switch (file.state()) {
        case SupportUploadState::waiting:
            return file.problem ? file.problem->words : QStringLiteral("Waiting to upload");
        case SupportUploadState::uploading:
            return QStringLiteral("Uploading… %1%").arg(static_cast<int>(std::floor(file.progress() * 100)));
        case SupportUploadState::uploaded: return QStringLiteral("Uploaded");
        case SupportUploadState::refused:
            return file.refusedWords && !file.refusedWords->isEmpty() ? *file.refusedWords : QStringLiteral("Can't be sent.");
    }
    return {};
}

double SupportFileRow::barFraction(const SupportReplyFile& file) { return std::max(file.progress(), kBarFloor); }

// The name is the user's file's: isolated with its reordering characters in view, so it can neither
// pass for another type nor pull the size apart.
QString SupportFileRow::nameLine() const {
    return ItsmBidi::isolatedName(file_.name) + QStringLiteral(" · ") + formatSupportBytes(file_.size);
}

QString SupportFileRow::shellName() const {
    return ItsmBidi::isolatedName(file_.name) + QStringLiteral(", ") + formatSupportBytes(file_.size) + QStringLiteral(". ") +
           statusText(file_);
}

void SupportFileRow::setFile(const SupportReplyFile& file) {
    const bool wasUploading = file_.state() == SupportUploadState::uploading;
    const bool hadProblem = file_.problem.has_value();
    const SupportUploadState before = file_.state();
    file_ = file;
    if (before != file_.state() || hadProblem != file_.problem.has_value() ||
        wasUploading != (file_.state() == SupportUploadState::uploading))
        rebuildButtons();
    updateGeometry();
    update();
}

void SupportFileRow::setActions(std::function<void()> onRemove, std::function<void()> onRetry) {
    const bool changed = static_cast<bool>(onRemove) != static_cast<bool>(onRemove_) || static_cast<bool>(onRetry) != static_cast<bool>(onRetry_);
    onRemove_ = std::move(onRemove);
    onRetry_ = std::move(onRetry);
    if (changed) rebuildButtons();
}

void SupportFileRow::rebuildButtons() {
    const SupportUploadState state = file_.state();
    const bool wantRetry = !readOnly_ && onRetry_ && state == SupportUploadState::waiting && file_.problem.has_value();
    const bool wantRemove = !readOnly_ && static_cast<bool>(onRemove_);
    if (wantRetry && retry_ == nullptr) {
        retry_ = new ItsmLinkButton(QStringLiteral("Try again"), this);
        retry_->setSemanticLabel(QStringLiteral("Try uploading %1 again").arg(ItsmBidi::isolatedName(file_.name)));
        retry_->setOnPressed([this] {
            if (onRetry_) onRetry_();
        });
        retry_->show();
    } else if (!wantRetry && retry_ != nullptr) {
        retry_->hide();
        retry_->deleteLater();
        retry_ = nullptr;
    }
    if (wantRemove && remove_ == nullptr) {
        remove_ = new ItsmIconButton(ItsmGlyphs::close(), {}, this);
        remove_->setOnPressed([this] {
            if (onRemove_) onRemove_();
        });
        remove_->show();
    } else if (!wantRemove && remove_ != nullptr) {
        remove_->hide();
        remove_->deleteLater();
        remove_ = nullptr;
    }
    if (remove_ != nullptr) {
        const QString name = ItsmBidi::isolatedName(file_.name);
        remove_->setSemanticLabel(state == SupportUploadState::uploading ? QStringLiteral("Cancel upload of %1").arg(name)
                                                                         : QStringLiteral("Remove %1").arg(name));
    }
    place();
}

int SupportFileRow::textLeft() const { return kRowPadding + kRowGlyph + kRowGap; }

int SupportFileRow::buttonsWidth() const {
    int width = 0;
    if (retry_ != nullptr) width += retry_->sizeHint().width() + kRowGap;
    if (remove_ != nullptr) width += remove_->sizeHint().width() + kRowGap;
    return width;
}

// Under right to left the row is mirrored: glyph and text on the right, buttons on the left.
static QRect mirrored(const QWidget* row, QRect box) {
    if (row->layoutDirection() == Qt::RightToLeft) box.moveLeft(row->width() - box.left() - box.width());
    return box;
}

void SupportFileRow::place() {
    int right = width() - kRowPadding;
    if (remove_ != nullptr) {
        const QSize hint = remove_->sizeHint();
        right -= hint.width();
        remove_->setGeometry(mirrored(this, QRect(right, (height() - hint.height()) / 2, hint.width(), hint.height())));
        right -= kRowGap;
    }
    if (retry_ != nullptr) {
        const QSize hint = retry_->sizeHint();
        right -= hint.width();
        retry_->setGeometry(mirrored(this, QRect(right, (height() - hint.height()) / 2, hint.width(), hint.height())));
    }
}

int SupportFileRow::heightForWidth(int) const {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const int lines = QFontMetrics(fontOf(theme->typography->body, this)).height() +
                      QFontMetrics(fontOf(theme->typography->caption, this)).height();
    int height = 2 * kRowPadding + lines + (barShown() ? kBarHeight + 4 : 0);
    if (remove_ != nullptr) height = std::max(height, remove_->sizeHint().height() + 2 * 4);
    return height;
}

QSize SupportFileRow::sizeHint() const {
    const QFontMetrics metrics(fontOf(ItsmTheme::of(this)->typography->body, this));
    return {textLeft() + metrics.horizontalAdvance(nameLine()) + buttonsWidth() + kRowPadding, heightForWidth(0)};
}

QSize SupportFileRow::minimumSizeHint() const { return {textLeft() + buttonsWidth() + kRowPadding + 40, heightForWidth(0)}; }

void SupportFileRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool SupportFileRow::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) {
        updateGeometry();
        update();
    }
    return QWidget::event(event);
}

QColor SupportFileRow::inkOf(bool secondary) const {
    const ItsmColors& c = *ItsmTheme::of(this)->colors;
    if (file_.state() == SupportUploadState::refused) return c.criticalForeground;
    return secondary ? c.textSecondary : c.textPrimary;
}

void SupportFileRow::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const ShellColors& shell = ShellColors::forVariant(theme->variant());
    const bool refused = file_.state() == SupportUploadState::refused;
    QPainter painter(this);
    paintTileBox(painter, QRectF(rect()), shell.card, refused ? c.criticalForeground : c.strokeStrong);

    const QFont nameFont = fontOf(theme->typography->body, this);
    const QFont statusFont = fontOf(theme->typography->caption, this);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics statusMetrics(statusFont);
    const int left = textLeft();
    const int textWidth = std::max(0, width() - left - buttonsWidth() - kRowPadding);
    const int block = nameMetrics.height() + statusMetrics.height() + (barShown() ? kBarHeight + 4 : 0);
    int y = (height() - block) / 2;

    const ItsmGlyph& glyph = file_.mime.isVideo() ? ItsmGlyphs::play() : ItsmGlyphs::picture();
    GlyphPainter(&glyph, refused ? c.criticalForeground : c.textSecondary)
        .paint(painter, QRectF(mirrored(this, QRect(kRowPadding, y + (nameMetrics.height() - kRowGlyph) / 2, kRowGlyph, kRowGlyph))));

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const Qt::Alignment align = Qt::AlignVCenter | Qt::AlignLeading;
    painter.setLayoutDirection(layoutDirection());
    painter.setFont(nameFont);
    painter.setPen(inkOf(false));
    painter.drawText(mirrored(this, QRect(left, y, textWidth, nameMetrics.height())), align,
                     nameMetrics.elidedText(nameLine(), Qt::ElideRight, textWidth));
    y += nameMetrics.height();
    if (barShown()) {
        y += 2;
        const QRectF track(mirrored(this, QRect(left, y, textWidth, kBarHeight)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(c.divider);
        painter.drawRoundedRect(track, 1.5, 1.5);
        QRectF filled = track;
        filled.setWidth(track.width() * barFraction(file_));
        if (rtl) filled.moveRight(track.right());
        painter.setBrush(c.accent);
        painter.drawRoundedRect(filled, 1.5, 1.5);
        y += kBarHeight + 2;
    }
    painter.setFont(statusFont);
    painter.setPen(inkOf(true));
    painter.drawText(mirrored(this, QRect(left, y, textWidth, statusMetrics.height())), align,
                     statusMetrics.elidedText(statusText(file_), Qt::ElideRight, textWidth));
}

// --- SupportAttachmentStrip ------------------------------------------------------------------------

std::vector<SupportAttachmentStrip::Tile> SupportAttachmentStrip::numbered(const std::vector<SupportAttachment>& attachments) {
    std::vector<SupportAttachment> pictures;
    std::vector<SupportAttachment> videos;
    for (const SupportAttachment& attachment : attachments) (attachment.isImage() ? pictures : videos).push_back(attachment);
    std::vector<Tile> tiles;
    tiles.reserve(attachments.size());
    for (const SupportAttachment& attachment : attachments) {
        const std::vector<SupportAttachment>& kind = attachment.isImage() ? pictures : videos;
        const auto first = std::find(kind.begin(), kind.end(), attachment);
        tiles.push_back({attachment, static_cast<int>(first - kind.begin()), static_cast<int>(kind.size())});
    }
    return tiles;
}

SupportAttachmentStrip::SupportAttachmentStrip(std::vector<SupportAttachment> attachments, SupportPictureLoader loader,
                                               std::function<void(const SupportAttachment&)> onOpenPicture,
                                               SupportVideoOpener onOpenVideo, QWidget* parent)
    : QWidget(parent), attachments_(std::move(attachments)) {
    auto* layout = new ShellWrapLayout(this, kGap, kGap);
    layout->setContentsMargins(0, 0, 0, 0);
    const bool more = attachments_.size() >= 2;
    for (const Tile& tile : numbered(attachments_)) {
        if (tile.attachment.isImage()) {
            std::optional<SupportPictureLoad> load = loader ? loader(tile.attachment) : std::nullopt;
            std::function<void()> open;
            if (onOpenPicture) open = [onOpenPicture, attachment = tile.attachment] { onOpenPicture(attachment); };
            layout->addWidget(new SupportImageTile(tile.attachment, std::move(load), std::move(open), tile.index, tile.count, more, this));
        } else {
            layout->addWidget(new SupportVideoTile(tile.attachment, tile.index, tile.count, more, onOpenVideo, this));
        }
    }
}

// --- SupportImageViewer ----------------------------------------------------------------------------

// The picture area: the picture fitted inside, zoomed with the wheel (or + and -) up to 4× and
// panned by dragging; a sentence in place of it while loading or after a failure.
class SupportImageViewer::Area : public QWidget {
public:
    explicit Area(QWidget* parent) : QWidget(parent) { setMinimumSize(120, 90); }

    void setText(QString text) {
        text_ = std::move(text);
        update();
    }
    void setPicture(QImage picture) {
        picture_ = std::move(picture);
        text_.clear();
        zoom_ = 1;
        pan_ = {};
        update();
    }
    const QString& text() const { return text_; }
    const QImage& picture() const { return picture_; }
    double zoom() const { return zoom_; }
    void zoomBy(double factor) {
        zoom_ = std::clamp(zoom_ * factor, 1.0, kMaxZoom);
        pan_ = boundedPan(pan_);
        update();
    }
    // Where the picture is drawn: fitted inside the area, zoomed, moved by the pan.
    QRectF target() const {
        if (picture_.isNull()) return {};
        const QSizeF size = drawnSize();
        return QRectF(QPointF((width() - size.width()) / 2 + pan_.x(), (height() - size.height()) / 2 + pan_.y()), size);
    }
    // The viewport in device pixels: the largest the picture is decoded at.
    QSize deviceViewport() const {
        const double ratio = devicePixelRatioOf(this);
        return QSize(std::max(1, int(std::lround(width() * ratio))), std::max(1, int(std::lround(height() * ratio))));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const ItsmThemePtr theme = ItsmTheme::of(this);
        if (!text_.isEmpty() || picture_.isNull()) {
            painter.setFont(fontOf(theme->typography->body, this));
            painter.setPen(theme->colors->textSecondary);
            painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text_);
            return;
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target(), picture_);
    }
    void resizeEvent(QResizeEvent*) override { pan_ = boundedPan(pan_); }
    void wheelEvent(QWheelEvent* event) override {
        if (picture_.isNull()) return;
        zoomBy(event->angleDelta().y() > 0 ? 1.25 : 0.8);
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override { drag_ = event->position(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!drag_ || zoom_ <= 1) return;
        pan_ = boundedPan(pan_ + event->position() - *drag_);
        drag_ = event->position();
        update();
    }
    void mouseReleaseEvent(QMouseEvent*) override { drag_.reset(); }

private:
    QSizeF drawnSize() const {
        QSizeF size = QSizeF(picture_.size()) / devicePixelRatioOf(this);
        if (size.width() > width() || size.height() > height()) size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
        return size * zoom_;
    }
    // A pan never drags the picture's edge inside the area: only what overflows can be brought
    // into view, and a picture that fits stays centred.
    QPointF boundedPan(QPointF pan) const {
        if (picture_.isNull()) return {};
        const QSizeF size = drawnSize();
        const double x = std::max(0.0, (size.width() - width()) / 2);
        const double y = std::max(0.0, (size.height() - height()) / 2);
        return {std::clamp(pan.x(), -x, x), std::clamp(pan.y(), -y, y)};
    }

    QString text_;
    QImage picture_;
    double zoom_ = 1;
    QPointF pan_;
    std::optional<QPointF> drag_;
};

SupportImageViewer::SupportImageViewer(std::vector<SupportAttachment> pictures, int first, SupportPictureLoader loader,
                                       std::function<void()> onClose, std::optional<QString> author, QWidget* parent)
    : QWidget(parent), pictures_(std::move(pictures)), loader_(std::move(loader)), onClose_(std::move(onClose)), author_(std::move(author)) {
    ShellAccessible::install();
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    const int count = static_cast<int>(pictures_.size());
    i_ = count > 0 ? std::clamp(first, 0, count - 1) : 0;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    titleLabel_ = new ShellLabel({}, ShellLabel::style(&ItsmTypography::heading), ShellLabel::primary(), this);
    titleLabel_->setHeading(true);
    titleLabel_->setWrap(false);
    sizeLabel_ = new ShellLabel({}, ShellLabel::style(&ItsmTypography::caption), ShellLabel::secondary(), this);
    sizeLabel_->setWrap(false);
    close_ = new ItsmIconButton(ItsmGlyphs::close(), QStringLiteral("Close picture"), this);
    close_->setOnPressed([this] {
        if (onClose_) onClose_();
    });
    header->addWidget(titleLabel_, 1, Qt::AlignVCenter);
    header->addWidget(sizeLabel_, 0, Qt::AlignVCenter);
    header->addWidget(close_, 0, Qt::AlignVCenter);
    column->addLayout(header);
    area_ = new Area(this);
    column->addWidget(area_, 1);
    if (count > 1) {
        auto* paging = new QHBoxLayout;
        paging->setSpacing(8);
        previous_ = new ItsmButton(QStringLiteral("Previous"), ItsmButtonKind::standard, this);
        previous_->setLeading(&ItsmGlyphs::chevronLeft());
        previous_->setOnPressed([this] { _go(-1); });
        next_ = new ItsmButton(QStringLiteral("Next"), ItsmButtonKind::standard, this);
        next_->setTrailing(&ItsmGlyphs::chevronRight());
        next_->setOnPressed([this] { _go(1); });
        paging->addStretch(1);
        paging->addWidget(previous_);
        paging->addWidget(next_);
        paging->addStretch(1);
        column->addLayout(paging);
    }
    present(i_);
    const QPointer<SupportImageViewer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible()) self->setFocus(Qt::OtherFocusReason);
    });
}

QString SupportImageViewer::titleFor(int index, int count, const std::optional<QString>& author) {
    QString title = QStringLiteral("Picture");
    if (count > 1) title += QStringLiteral(" %1 of %2").arg(index + 1).arg(count);
    if (author) title += QStringLiteral(" from ") + *author;
    return title;
}

QString SupportImageViewer::sizeLineFor(const SupportAttachment& attachment) {
    const auto measure = [](const std::optional<int>& value) { return value ? QString::number(*value) : QStringLiteral("?"); };
    return measure(attachment.width) + QStringLiteral(" × ") + measure(attachment.height) + QStringLiteral(" · ") +
           formatSupportBytes(attachment.size);
}

void SupportImageViewer::_go(int step) {
    const int count = static_cast<int>(pictures_.size());
    if (count <= 1) return;
    present((i_ + step % count + count) % count);
}

void SupportImageViewer::present(int index) {
    i_ = index;
    titleLabel_->setText(title());
    if (pictures_.empty()) {
        sizeLabel_->setText({});
        area_->setText({});
        return;
    }
    const SupportAttachment attachment = pictures_[static_cast<std::size_t>(i_)];
    sizeLabel_->setText(sizeLineFor(attachment));
    ShellAccessible::announce(this);
    std::optional<SupportPictureLoad> load = loader_ ? loader_(attachment) : std::nullopt;
    if (!load) {
        area_->setPicture({});
        return;
    }
    // The picture shown so far stays until the next one is ready.
    if (area_->picture().isNull()) area_->setText(QStringLiteral("Loading…"));
    const int shownAt = i_;
    const SupportMime mime = attachment.mime;
    whenDone(this, std::move(*load), [this, shownAt, mime](QFuture<QString> done) {
        if (i_ != shownAt) return;
        std::optional<QString> path;
        try {
            path = outcomeOf(done);
        } catch (...) {
        }
        if (!path) {
            area_->setPicture({});
            area_->setText(QStringLiteral("Couldn't load this picture."));
            return;
        }
        whenDone(this, decodeSupportPicture(*path, mime, 0, area_->deviceViewport()), [this, shownAt](QFuture<QImage> decoded) {
            if (i_ != shownAt) return;
            const QImage image = decoded.resultCount() > 0 ? decoded.result() : QImage();
            if (image.isNull()) {
                area_->setPicture({});
                area_->setText(QStringLiteral("Couldn't show this picture."));
                return;
            }
            area_->setPicture(image);
        });
    });
}

QString SupportImageViewer::areaText() const { return area_->text(); }
const QImage& SupportImageViewer::shownPicture() const { return area_->picture(); }
double SupportImageViewer::zoom() const { return area_->zoom(); }
QRectF SupportImageViewer::pictureRect() const { return area_->target().translated(area_->pos()); }
QWidget* SupportImageViewer::pictureArea() const { return area_; }

void SupportImageViewer::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            if (onClose_) onClose_();
            event->accept();
            return;
        case Qt::Key_Left:
            _go(-1);
            event->accept();
            return;
        case Qt::Key_Right:
            _go(1);
            event->accept();
            return;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            area_->zoomBy(1.25);
            event->accept();
            return;
        case Qt::Key_Minus:
            area_->zoomBy(0.8);
            event->accept();
            return;
        default: break;
    }
    QWidget::keyPressEvent(event);
}

// Tab stays among the viewer's own controls: they form one traversal group over the page.
bool SupportImageViewer::focusNextPrevChild(bool next) {
    QList<QWidget*> stops{this};
    for (QWidget* candidate : std::initializer_list<QWidget*>{close_, previous_, next_})
        if (candidate != nullptr && candidate->isEnabled() && candidate->focusPolicy() != Qt::NoFocus) stops.push_back(candidate);
    const qsizetype at = std::max<qsizetype>(0, stops.indexOf(QApplication::focusWidget()));
    const qsizetype step = next ? 1 : stops.size() - 1;
    stops[(at + step) % stops.size()]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void SupportImageViewer::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), theme->colors->surface);
}
