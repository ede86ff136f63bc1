/*
 * Draws the setup screen's controls and derives each permission row's look from the controller. A
 * row holds all its possible trailing widgets from the start; refresh() reads the item, works out
 * the trailing state and tone, then shows the widgets that fit and gives the button its action.
 * Activating a row or its button calls back into the controller, and the row changes its look at
 * the next refresh(). Animated controls take their value from a clock or tween while painting and
 * ask for a further frame as long as motion goes on.
 */
#include "app/permissions/setup_parts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/permissions/permissions_controller.h"
#include "app/permissions/setup_theme.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/screens/secure_access_view.h"
#include "app/shell/ui/shell_glyphs.h"

namespace {

const SetupPalette& colors() { return SetupPalette::standard(); }

// Wraps one colour as a label's colour rule that ignores the theme it is handed, so the labels
// keep the setup palette.
ShellLabel::ColorOf fixed(QColor color) {
    return [color](const ItsmTheme&, const ShellColors&) { return color; };
}

QColor toneColor(_PermissionRow::Tone tone) {
    switch (tone) {
    case _PermissionRow::Tone::success: return colors().success;
    case _PermissionRow::Tone::grey: return colors().grey;
    case _PermissionRow::Tone::accent: return colors().accent;
    }
    return colors().accent;
}

}  // namespace

bool setupMotionReduced(const QWidget* context) {
    // A widget for which no appearance state is found counts as motion allowed.
    const std::optional<AppearanceState> media = ItsmMedia::of(context);
    return media.has_value() && media->disableAnimations;
}

// --- spinner -------------------------------------------------------------------------------

_SetupSpinner::_SetupSpinner(QColor color, int size, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void _SetupSpinner::setColor(QColor color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void _SetupSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool still = setupMotionReduced(this);
    const auto turn = SetupMotion::spinnerTurn.count();
    // The angle is a fraction of a full turn taken from the shared clock, not from a counter of
    // its own, so late or missed frames do not slow the ring. With a turn of 1000 and the clock at
    // 2250 it is 0.25.
    const double angle = still ? 0.0 : static_cast<double>(ItsmAnimationClock::now().count() % turn) / static_cast<double>(turn);
    _RingPainter{color_, angle}.paint(painter, QRectF(rect()));
    // Each paint asks for the next one, so the animation lasts only while the widget is being
    // painted.
    if (!still) scheduleFrame();
}

void _SetupSpinner::scheduleFrame() {
    // Repaints for other reasons may come in between; the flag keeps them from queuing a second
    // timer.
    if (frameQueued_) return;
    frameQueued_ = true;
    ItsmAnimationClock::singleShot(SetupMotion::frame, this, [this] {
        frameQueued_ = false;
        // A hidden spinner lets the chain end here; the paint that follows when it is shown starts
        // it again.
        if (isVisible()) update();
    });
}

// --- progress bar --------------------------------------------------------------------------

_SetupProgressBar::_SetupProgressBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(SetupSizes::progressHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The bar grows from empty when it first appears.
    fill_.retarget(0.0, std::chrono::milliseconds(0));
}

void _SetupProgressBar::setFraction(double fraction, bool animate) {
    // NaN would pass through std::clamp unchanged, so non-finite input is caught first and becomes
    // 0. 1.4 becomes 1, and infinity becomes 0 rather than 1.
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    fill_.retarget(clamped, animate ? SetupMotion::progress : std::chrono::milliseconds(0), SetupMotion::progressCurve());
    update();
}

QSize _SetupProgressBar::sizeHint() const { return {200, SetupSizes::progressHeight}; }

void _SetupProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(rect());
    const double radius = track.height() / 2;
    painter.setBrush(colors().track);
    painter.drawRoundedRect(track, radius, radius);
    const double shown = fill_.value();
    if (shown > 0) {
        QRectF filled = track;
        // The filled part is never narrower than the track is high, so both of its ends stay fully
        // round. On a track 200 wide and 8 high, 0.01 would give 2 and is raised to 8.
        filled.setWidth(std::max(track.height(), track.width() * shown));
        painter.setBrush(colors().accent);
        painter.drawRoundedRect(filled, radius, radius);
    }
    // The bar repaints itself until the tween ends. The flag allows one pending frame at a time,
    // however often paint events arrive.
    if (fill_.running() && !frameQueued_) {
        frameQueued_ = true;
        ItsmAnimationClock::singleShot(SetupMotion::frame, this, [this] {
            frameQueued_ = false;
            update();
        });
    }
}

// --- primary button ------------------------------------------------------------------------

_Pressable::_Pressable(QString label, QWidget* parent)
    : ItsmPressable(parent), label_(std::move(label)), spinner_(new _SetupSpinner(colors().onAccent, SetupSizes::spinner - 2, this)) {
    setRole(QAccessible::Button);
    setSemanticLabel(label_);
    setFixedHeight(SetupSizes::buttonHeight);
    spinner_->hide();
    // Both tweens start settled at full size and not hovered, so the first paint shows a button at
    // rest.
    scale_.retarget(1.0, std::chrono::milliseconds(0));
    hover_.retarget(0.0, std::chrono::milliseconds(0));
}

void _Pressable::setLabel(const QString& label) {
    if (label_ == label) return;
    label_ = label;
    setSemanticLabel(label);
    // sizeHint() depends on the text, so the layout has to be told of a new label.
    updateGeometry();
    update();
}

void _Pressable::setBusy(bool busy, std::function<void()> onPress) {
    busy_ = busy;
    // While busy the handler passed in is dropped, not kept for later. The caller must pass it
    // again once the work ends, as _PermissionRow::refresh() does on each run.
    setOnActivate(busy ? std::function<void()>() : std::move(onPress));
    // Inside the row (which shows the hand) a busy button keeps the plain arrow.
    if (busy) setCursor(Qt::ArrowCursor);
    spinner_->setVisible(busy);
    // Called by hand so that scale and hover follow the press state as it stands after the action
    // was changed.
    pressStateChanged();
    update();
}

QSize _Pressable::sizeHint() const {
    const ItsmTextStyle style = ItsmTheme::of(this)->typography->buttonPrimary;
    const int text = QFontMetrics(style.font()).horizontalAdvance(label_);
    // Room for the text plus a gap on each side, but at least the trailing column's minimum width.
    // With a gap of 12, a label 80 wide asks for 108 before that minimum applies.
    return {std::max(text + 2 * SetupSizes::gap + 4, SetupSizes::trailingMinWidth), SetupSizes::buttonHeight};
}

void _Pressable::pressStateChanged() {
    const ItsmPressState state = pressState();
    // Under reduced motion the duration is zero, so the same two calls jump to their targets.
    const auto duration = setupMotionReduced(this) ? std::chrono::milliseconds(0) : SetupMotion::press;
    scale_.retarget(state.pressed ? SetupSizes::pressedScale : 1.0, duration, SetupMotion::fadeCurve());
    hover_.retarget(state.hovered ? 1.0 : 0.0, duration, SetupMotion::fadeCurve());
    animate();
}

void _Pressable::paintContent(QPainter& painter, const ItsmPressState& state) {
    (void)state;
    painter.setRenderHint(QPainter::Antialiasing);
    const double hover = hover_.value();
    const double scale = scale_.value();
    // The box is inset to leave room for the shadow and focus ring, with more below because the
    // shadow falls downwards.
    const QRectF full = QRectF(rect()).adjusted(3, 2, -3, -4);
    QRectF box = full;
    if (scale != 1.0) {
        const QPointF centre = full.center();
        // Resizing moves the centre, so it is put back afterwards and the button shrinks evenly on
        // all sides. A box 100 wide at 0.97 becomes 97 wide, 1.5 in from each side.
        box.setSize(full.size() * scale);
        box.moveCenter(centre);
    }
    // Shadow: larger and stronger while hovered.
    QColor shadow = colors().shadow;
    // The palette's shadow alpha is multiplied by 0.6 at rest, rising to 1.4 when fully hovered.
    shadow.setAlphaF(shadow.alphaF() * (0.6 + 0.8 * hover));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    const double spread = 1.0 + 2.0 * hover;
    // From rest to full hover the shadow's drop grows from 1 to 2 and its spread from 1 to 3. It
    // is painted first so that the button covers its middle.
    painter.drawRoundedRect(box.translated(0, 1 + hover).adjusted(-spread / 2, 0, spread / 2, spread), SetupSizes::buttonRadius,
                            SetupSizes::buttonRadius);
    painter.setBrush(itsmLerpColor(colors().accent, colors().accentHover, hover));
    painter.drawRoundedRect(box, SetupSizes::buttonRadius, SetupSizes::buttonRadius);
    // The ring follows the widget's full rectangle, so it does not shrink with a pressed button.
    if (hasFocus() && !busy_) FluentFocusRing::paint(painter, QRectF(rect()), SetupSizes::buttonRadius, *ItsmTheme::of(this)->colors);
    if (busy_) {
        // The spinner is a child widget that paints itself. It is only placed over the box's
        // centre here, and the return leaves the label out.
        spinner_->move(static_cast<int>(box.center().x() - spinner_->width() / 2.0),
                       static_cast<int>(box.center().y() - spinner_->height() / 2.0));
        return;
    }
    const ItsmTextStyle style = ItsmTheme::of(this)->typography->buttonPrimary;
    QFont font = style.font();
    // The text shrinks with the box, rounded to whole pixels and never below 1: 20 px at 0.97 is
    // 19.4, so 19.
    if (scale != 1.0) font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
    painter.setFont(font);
    painter.setPen(colors().onAccent);
    // A label too long for the box ends in an ellipsis, keeping 8 pixels of its width free.
    painter.drawText(box, Qt::AlignCenter, QFontMetrics(font).elidedText(label_, Qt::ElideRight, static_cast<int>(box.width()) - 8));
}

// --- permission row ------------------------------------------------------------------------

class _PermissionRow::TrailingIcon : public QWidget {
public:
    explicit TrailingIcon(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(const ItsmGlyph* glyph, QColor color) {
        glyph_ = glyph;
        color_ = color;
        update();
    }
    const ItsmGlyph* glyph() const { return glyph_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (glyph_ == nullptr) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        GlyphPainter(glyph_, color_).paint(painter, QSizeF(size()));
    }

private:
    // Not owned, so the glyph must outlive this widget. Null until the first set(), and nothing is
    // painted then.
    const ItsmGlyph* glyph_ = nullptr;
    QColor color_;
};

_PermissionRow::_PermissionRow(PermissionsController& controller, int index, bool last, QWidget* parent)
    : ItsmPressable(parent), controller_(controller), index_(index), last_(last) {
    setRole(QAccessible::ListItem);
    setOnActivate([this] { controller_.select(index_); });
    auto* layout = new QHBoxLayout(this);
    // The left margin also spans the icon tile, which is no widget but is drawn by paintContent()
    // at the same padding. With padding 12, tile 40 and gap 12 the texts start at 64.
    layout->setContentsMargins(SetupSizes::rowPadding + SetupSizes::rowIconTile + SetupSizes::gap, SetupSizes::rowPadding,
                               SetupSizes::rowPadding, SetupSizes::rowPadding);
    layout->setSpacing(SetupSizes::gap);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new ShellLabel(QString(), ShellLabel::style(&ItsmTypography::bodyStrong), fixed(colors().ink), this);
    description_ = new ShellLabel(QString(), ShellLabel::style(&ItsmTypography::bodySmall), fixed(colors().inkSecondary), this);
    // Title and description are part of the semantic label that refresh() gives the whole row, so
    // the labels themselves are silenced.
    title_->setSilent(true);
    description_->setSilent(true);
    texts->addWidget(title_);
    texts->addWidget(description_);
    texts->addStretch(1);
    layout->addLayout(texts, 1);

    trailingBox_ = new QWidget(this);
    trailingBox_->setMinimumWidth(SetupSizes::trailingMinWidth);
    auto* trailing = new QHBoxLayout(trailingBox_);
    trailing->setContentsMargins(0, 0, 0, 0);
    trailing->setSpacing(6);
    // The leading stretch pushes whatever is visible to the right edge.
    trailing->addStretch(1);
    trailingIcon_ = new TrailingIcon(trailingBox_);
    spinner_ = new _SetupSpinner(colors().grey, SetupSizes::spinner - 2, trailingBox_);
    trailingLabel_ = new ShellLabel(QString(), ShellLabel::style(&ItsmTypography::captionStrong), fixed(colors().grey), trailingBox_);
    trailingLabel_->setSilent(true);
    trailingLabel_->setWrap(false);
    button_ = new _Pressable(QString(), trailingBox_);
    trailing->addWidget(trailingIcon_, 0, Qt::AlignVCenter);
    trailing->addWidget(spinner_, 0, Qt::AlignVCenter);
    trailing->addWidget(trailingLabel_, 0, Qt::AlignVCenter);
    trailing->addWidget(button_, 0, Qt::AlignVCenter);
    layout->addWidget(trailingBox_, 0, Qt::AlignVCenter);
    // Has to come last, since it sets up every child widget created above.
    refresh();
}

// The row knows its item by position only. The index must stay within the controller's list; at()
// throws when it does not.
const PermissionItem& _PermissionRow::item() const { return *controller_.items().at(static_cast<std::size_t>(index_)); }

// The order of the tests decides. Granted wins even over a locked item, and an item that is
// initializing but still locked shows as locked, not as preparing.
_PermissionRow::Trailing _PermissionRow::trailingFor(const PermissionsController& controller, const PermissionItem& item) {
    if (item.granted.value()) return Trailing::granted;
    const bool unlocked = controller.isUnlocked(item);
    if (unlocked && controller.isInitializing(item)) return Trailing::preparing;
    if (unlocked) return Trailing::button;
    return Trailing::locked;
}

// Goes along with trailingFor(): granted gives success, locked and preparing both give grey, and
// the button state gives accent.
_PermissionRow::Tone _PermissionRow::toneFor(const PermissionsController& controller, const PermissionItem& item) {
    if (item.granted.value()) return Tone::success;
    if (!controller.isUnlocked(item) || controller.isInitializing(item)) return Tone::grey;
    return Tone::accent;
}

const ItsmGlyph& _PermissionRow::iconFor(const PermissionItem& item) {
    switch (item.id) {
    case PermissionId::profile: return ItsmGlyphs::document();
    case PermissionId::fullDiskAccess: return ShellGlyphs::folder();
    case PermissionId::systemExtension: return ItsmGlyphs::shield();
    case PermissionId::certificate: return ShellGlyphs::rosette();
    case PermissionId::vpnConfig: return ShellGlyphs::key();
    }
    // Reached only by a value outside the enum.
    return ItsmGlyphs::document();
}

// Depends on trailing_ and, in the button state, on the button's present label, so refresh() must
// have set both.
QString _PermissionRow::trailingText() const {
    switch (trailing_) {
    case Trailing::granted: return PermissionsController::statusLabel(item());
    case Trailing::preparing: return QStringLiteral("Preparing…");
    case Trailing::button: return button_->label();
    case Trailing::locked: return QStringLiteral("Locked");
    }
    return {};
}

void _PermissionRow::refresh() {
    PermissionItem& current = *controller_.items().at(static_cast<std::size_t>(index_));
    trailing_ = trailingFor(controller_, current);
    tone_ = toneFor(controller_, current);
    selected_ = controller_.selectedIndex.value() == index_;
    // Grey titles are for items that are neither granted nor unlocked; one that is still preparing
    // keeps the dark ink.
    const bool dark = current.granted.value() || controller_.isUnlocked(current);
    title_->setText(current.title);
    title_->setColor(dark ? colors().ink : colors().grey);
    description_->setText(current.description);

    // The four calls show one of three sets: icon with label, spinner with label, or the button
    // alone.
    trailingIcon_->setVisible(trailing_ == Trailing::granted || trailing_ == Trailing::locked);
    spinner_->setVisible(trailing_ == Trailing::preparing);
    trailingLabel_->setVisible(trailing_ != Trailing::button);
    button_->setVisible(trailing_ == Trailing::button);
    switch (trailing_) {
    case Trailing::granted:
        trailingIcon_->set(&ItsmGlyphs::checkCircle(), colors().success);
        trailingLabel_->setColor(colors().success);
        break;
    case Trailing::locked:
        trailingIcon_->set(&ItsmGlyphs::lock(), colors().grey);
        trailingLabel_->setColor(colors().grey);
        break;
    default: trailingLabel_->setColor(colors().grey); break;
    }
    // The system extension's button always asks to allow.
    button_->setLabel(current.id == PermissionId::systemExtension ? QStringLiteral("Click to Allow") : current.actionLabel);
    PermissionsController* controller = &controller_;
    const int index = index_;
    // Points at the controller's own item, not a copy. The item and the controller must outlive
    // the button's action.
    PermissionItem* target = &current;
    // The row is selected first, so the selection is already on this item when its action starts.
    // While the item is busy setBusy() discards this action.
    button_->setBusy(current.busy.value(), [controller, index, target] {
        controller->select(index);
        controller->act(*target);
    });
    // Comes after setLabel() because trailingText() may read the button's label.
    trailingLabel_->setText(trailingText());

    setSelected(selected_);
    // In the button state the item's status is spoken instead of the button's label, so a row
    // reads as title, description and "Not granted", or "Working…" while busy.
    setSemanticLabel(current.title + QStringLiteral(". ") + current.description + QStringLiteral(". ") +
                     (trailing_ == Trailing::button ? (current.busy.value() ? QStringLiteral("Working…") : QStringLiteral("Not granted"))
                                                    : trailingText()));
    update();
}

void _PermissionRow::paintContent(QPainter& painter, const ItsmPressState& state) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    // Selection takes precedence over hover, so a selected row does not change under the pointer.
    if (selected_) {
        painter.fillRect(box, colors().accentTint);
        painter.fillRect(QRectF(0, 0, SetupSizes::selectionBar, box.height()), colors().accent);
    } else if (state.hovered) {
        painter.fillRect(box, colors().hoverRow);
    }
    // The hairline separates a row from the next, so the last one has none.
    if (!last_) painter.fillRect(QRectF(0, box.height() - 1, box.width(), 1), colors().hairline);

    const QColor ink = toneColor(tone_);
    const QColor tile = tone_ == Tone::success ? colors().successTint : tone_ == Tone::grey ? colors().greyTile : colors().accentTint;
    const QRectF tileBox(SetupSizes::rowPadding, SetupSizes::rowPadding, SetupSizes::rowIconTile, SetupSizes::rowIconTile);
    painter.setPen(Qt::NoPen);
    // A selected row is already filled with the accent tint, where a tile of that same tint would
    // vanish, so the tile takes the background colour.
    painter.setBrush(selected_ && tone_ == Tone::accent ? colors().background : tile);
    painter.drawRoundedRect(tileBox, SetupSizes::tileRadius, SetupSizes::tileRadius);
    // The glyph keeps 10 pixels clear on each side: a tile of 40 leaves 20 for it.
    GlyphPainter(&iconFor(item()), ink).paint(painter, tileBox.adjusted(10, 10, -10, -10));
}
