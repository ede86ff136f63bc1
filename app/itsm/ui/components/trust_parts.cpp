#include "app/itsm/ui/components/trust_parts.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/itsm/ui/components/logo_image.h"
#include "app/itsm/ui/components/snooze_menu.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/bidi_text.h"
#include "app/itsm/ui/foundation/brand_mark.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/markdown.h"
#include "app/itsm/ui/foundation/silent_accessible.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

const QColor kMonogramFill(0x0F, 0x5C, 0x4D);

QHBoxLayout* row(QWidget* owner, int spacing, QMargins margins = {}) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

bool highContrast(const ItsmThemePtr& theme) { return theme->variant() == ItsmVariant::highContrast; }

}  // namespace

QDateTime itsmDateTime(jsonRead::Instant instant) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), QTimeZone::utc());
}

QString logoMonogram(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("?");
    // A whole code point: a name starting outside the basic plane keeps both halves.
    const char32_t first = trimmed.front().isHighSurrogate() && trimmed.size() > 1 && trimmed.at(1).isLowSurrogate()
                               ? QChar::surrogateToUcs4(trimmed.at(0), trimmed.at(1))
                               : trimmed.front().unicode();
    return QString::fromUcs4(&first, 1).toUpper();
}

QString trustSubtitle(const QString& team, const QString& sentText) {
    QString sent = sentText;
    sent.replace(u' ', QChar(0x00A0));
    // The team is the organisation's: isolated, so a right-to-left name leaves the time in order.
    return ItsmBidi::isolated(team) + QStringLiteral(" · ") + sent;
}

VarnSeal::VarnSeal(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VarnSeal::paintEvent(QPaintEvent*) {
    const ItsmColors& c = *ItsmTheme::of(this)->colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c.surface);
    painter.drawEllipse(QRectF(0, 0, kSize, kSize));
    painter.setBrush(c.sealFill);
    painter.drawEllipse(QRectF(2, 2, kSize - 4, kSize - 4));
    GlyphPainter(&ItsmGlyphs::sealCheck(), c.sealMark).paint(painter, QRectF(3, 3, 10, 10));
}

CustomerLogo::CustomerLogo(const QString& name, std::optional<QByteArray> logoBytes, QWidget* parent)
    : QWidget(parent), name_(name), monogram_(logoMonogram(name)) {
    setFixedSize(kSize, kSize);
    seal_ = new VarnSeal(this);
    setLogo(std::move(logoBytes));
    placeSeal();
}

void CustomerLogo::setLogo(std::optional<QByteArray> logoBytes) {
    bytes_ = logoBytes.value_or(QByteArray());
    // The engine verified the bytes' digest and format; the decode still refuses what is not a
    // PNG or JPEG within the pixel cap. Decoded at the size drawn, shared with the other cards.
    image_ = LogoImage::coverSquare(bytes_, imageSide());
    update();
}

int CustomerLogo::imageSide() const { return static_cast<int>(std::ceil(kSize * devicePixelRatioF())); }

QString CustomerLogo::label() const {
    return ItsmTheme::of(this)->colors->decorations ? name_ + QStringLiteral(" logo, verified by Varn") : name_ + QStringLiteral(" logo");
}

void CustomerLogo::placeSeal() {
    const bool decorations = ItsmTheme::of(this)->colors->decorations;
    seal_->setVisible(decorations);
    // The seal overhangs the corner; the logo paints it outside its own rectangle.
    seal_->move(kSize - VarnSeal::kSize + kSealOverhang, kSize - VarnSeal::kSize + kSealOverhang);
    setAccessibleName(label());
}

bool CustomerLogo::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) placeSeal();
    return QWidget::event(event);
}

void CustomerLogo::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, kSize, kSize), kRadius, kRadius);
    // Moved to a screen of another pixel ratio: the decode for that size (shared, once).
    if (!image_.isNull() && image_.width() != imageSide()) image_ = LogoImage::coverSquare(bytes_, imageSide());
    if (!image_.isNull()) {
        painter.setClipPath(shape);
        painter.drawImage(QRectF(0, 0, kSize, kSize), image_);
        return;
    }
    const bool contrast = highContrast(theme);
    painter.fillPath(shape, contrast ? theme->colors->background : kMonogramFill);
    if (contrast) {
        painter.setPen(QPen(theme->colors->textPrimary, 1));
        painter.drawPath(shape);
    }
    ItsmTextStyle style = theme->typography->bodyStrong;
    style.size = 16;
    style.lineHeight = 16;
    painter.setFont(style.font());
    painter.setPen(contrast ? theme->colors->textPrimary : QColor(Qt::white));
    painter.drawText(QRectF(0, 0, kSize, kSize), Qt::AlignCenter | Qt::TextSingleLine, monogram_);
}

TrustHeader::TrustHeader(TrustHeaderParts parts, QWidget* parent) : QWidget(parent), parts_(std::move(parts)) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const bool hasActions = !parts_.actions.empty();
    QHBoxLayout* layout = row(this, 10, QMargins(16, 12, hasActions ? 8 : 16, 0));
    logo_ = new CustomerLogo(parts_.companyName, parts_.logoBytes);
    layout->addWidget(logo_, 0, Qt::AlignTop);

    auto* lines = new QWidget;
    auto* column = new QVBoxLayout(lines);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    title_ = new ItsmTextLabel(ItsmBidi::neutralised(parts_.title.value_or(parts_.companyName)), theme->typography->headerLabel,
                               theme->colors->textPrimary);
    title_->setWrap(false);
    subtitle_ = new ItsmTextLabel(parts_.subtitle.value_or(trustSubtitle(parts_.team, parts_.sentText)), theme->typography->caption,
                                  theme->colors->textSecondary);
    subtitle_->setMaxLines(2);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    layout->addWidget(lines, 1, Qt::AlignVCenter);
    setMinimumHeight(12 + 32);

    if (hasActions) {
        auto* actions = new QWidget;
        QHBoxLayout* actionRow = row(actions, 0);
        for (QWidget* action : parts_.actions) actionRow->addWidget(action);
        layout->addWidget(actions, 0, Qt::AlignTop);
    }
    parts_.actions.clear();
}

void TrustHeader::setSentText(const QString& sentText) {
    parts_.sentText = sentText;
    if (!parts_.subtitle) subtitle_->setText(trustSubtitle(parts_.team, sentText));
}

WhyPanelParts whyPanelPartsOf(const ItsmMessage& message, const QDateTime& sentAt, const ItsmTimeFormat& format,
                              std::function<void()> onOpenInbox) {
    WhyPanelParts parts;
    parts.team = message.rendering.sender.team;
    parts.authorName = message.trust.authorName;
    parts.audienceReason = message.trust.audienceReason;
    parts.campaignRef = message.trust.campaignRef.value_or(TrustContext::campaignRefFor(message.rendering.id));
    parts.deliveryText = QStringLiteral("Delivered securely via Varn from ") + ItsmBidi::isolated(message.trust.companyName) +
                         QStringLiteral("'s Varn console at ") +
                         format.clock(sentAt) + u'.';
    parts.onOpenInbox = std::move(onOpenInbox);
    return parts;
}

WhyPanel::WhyPanel(WhyPanelParts parts, QWidget* parent) : QWidget(parent), parts_(std::move(parts)) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const ItsmTypography& type = *theme->typography;

    rows_.emplace_back(QStringLiteral("Sent by"), parts_.authorName && !parts_.authorName->isEmpty()
                                                      ? ItsmBidi::joined({parts_.team, *parts_.authorName}, QStringLiteral(" · "))
                                                      : ItsmBidi::neutralised(parts_.team));
    if (parts_.audienceReason && !parts_.audienceReason->isEmpty())
        rows_.emplace_back(QStringLiteral("Why you"), ItsmBidi::neutralised(*parts_.audienceReason));
    rows_.emplace_back(QStringLiteral("Campaign ID"), parts_.campaignRef);
    rows_.emplace_back(QStringLiteral("Delivery"), parts_.deliveryText);

    auto* column = new QVBoxLayout(this);
    // The rule sits 8 below the top with 2 below it.
    column->setContentsMargins(0, 8 + 1 + 2, 0, 0);
    column->setSpacing(6);
    for (const auto& [label, value] : rows_) {
        auto* line = new QWidget;
        QHBoxLayout* layout = row(line, 10);
        auto* name = new ItsmTextLabel(label, type.note, c.textSecondary);
        name->setFixedWidth(96);
        layout->addWidget(name, 0, Qt::AlignTop);
        if (label == QStringLiteral("Campaign ID")) {
            auto* ref = new QWidget;
            QHBoxLayout* refRow = row(ref, 4);
            auto* text = new ItsmTextLabel(value, type.mono, c.textPrimary);
            text->setWrap(false);
            refRow->addWidget(text, 0, Qt::AlignVCenter);
            copy_ = new ItsmIconButton(ItsmGlyphs::copy(), QStringLiteral("Copy campaign ID"));
            copy_->setButtonSize(24, 14);
            copy_->setOnPressed([this] { _copy(); });
            copy_->setTooltip(true);
            refRow->addWidget(copy_, 0, Qt::AlignVCenter);
            refRow->addStretch(1);
            layout->addWidget(ref, 1);
        } else {
            layout->addWidget(new ItsmTextLabel(value, type.noteMedium, c.textPrimary), 1);
        }
        column->addWidget(line);
    }
    column->addSpacing(10 - 6);

    auto* box = new QWidget;
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(12, 10, 12, 10);
    boxColumn->setSpacing(8);
    auto* advice = new QWidget;
    QHBoxLayout* adviceRow = row(advice, 8);
    adviceRow->addWidget(new ItsmIcon(ItsmGlyphs::shieldAlert(), 16, highContrast(theme) ? c.textPrimary : c.accent), 0, Qt::AlignTop);
    // One paragraph: the lead-in in semibold runs straight into the advice.
    auto* adviceText = new ItsmMarkdown(QStringLiteral("**Not sure? Check it yourself.** Every real message is also listed in Varn's Inbox. "
                                                       "Open it from the Varn icon in your system tray. If it isn't listed there, don't "
                                                       "click anything and report it to IT."),
                                        {}, ItsmMarkdownStyle{&ItsmTypography::bodySmall, &ItsmColors::textPrimary});
    adviceRow->addWidget(adviceText, 1);
    boxColumn->addWidget(advice);
    inbox_ = new ItsmButton(QStringLiteral("Open Varn Inbox"));
    inbox_->setLeading(&ItsmGlyphs::inbox());
    if (parts_.onOpenInbox) inbox_->setOnPressed(parts_.onOpenInbox);
    boxColumn->addWidget(inbox_, 0, Qt::AlignLeft);
    box->setObjectName(QStringLiteral("whyAdvice"));
    column->addWidget(box);
}

WhyPanel::~WhyPanel() = default;

void WhyPanel::_copy() {
    QGuiApplication::clipboard()->setText(parts_.campaignRef);
    setCopied(true);
    // Heard at once: the button now carries the confirmation as its name, raised as an alert.
    announcement_ = QStringLiteral("Campaign ID copied");
    QAccessibleEvent named(copy_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent alert(copy_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    // The check stays for two seconds after the last copy.
    const int generation = ++*copyGeneration_;
    std::weak_ptr<int> alive = copyGeneration_;
    ItsmAnimationClock::singleShot(kCopiedFor, this, [this, generation, alive] {
        const auto still = alive.lock();
        if (still && *still == generation) setCopied(false);
    });
}

void WhyPanel::setCopied(bool copied) {
    copied_ = copied;
    copy_->setGlyph(copied ? ItsmGlyphs::check() : ItsmGlyphs::copy());
    copy_->setLabel(copied ? QStringLiteral("Campaign ID copied") : QStringLiteral("Copy campaign ID"));
}

void WhyPanel::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QPainter painter(this);
    painter.fillRect(QRectF(0, 8, width(), 1), theme->colors->divider);
    if (const auto* box = findChild<QWidget*>(QStringLiteral("whyAdvice"))) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(box->geometry()), theme->radii->control, theme->radii->control);
        painter.fillPath(path, theme->colors->layer);
    }
}

// Shows the top of the panel only, as far as the reveal goes.
class TrustFooter::Clip : public QWidget {
public:
    using QWidget::QWidget;
};

TrustFooter::TrustFooter(const QString& team, bool verified, bool open, std::function<void()> onToggle, WhyPanel* panel, QWidget* parent)
    : QWidget(parent), open_(open), onToggle_(std::move(onToggle)), panel_(panel) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    head_ = new QWidget(this);
    auto* column = new QVBoxLayout(head_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* status = new QWidget;
    status->setMinimumHeight(18);
    QHBoxLayout* statusRow = row(status, 6);
    statusRow->addWidget(new ItsmIcon(verified ? ItsmGlyphs::shieldCheck() : ItsmGlyphs::warning(), 14,
                                      verified ? c.successForeground : c.cautionForeground),
                         0, Qt::AlignVCenter);
    status_ = new ItsmTextLabel(verified ? QStringLiteral("Verified message from ") + ItsmBidi::isolated(team)
                                         : QStringLiteral("Sender not verified. Check Varn Inbox before you act."),
                                theme->typography->caption, c.textSecondary);
    statusRow->addWidget(status_, 1, Qt::AlignVCenter);
    column->addWidget(status);

    auto* second = new QWidget;
    second->setMinimumHeight(24);
    QHBoxLayout* secondRow = row(second, 6);
    secondRow->addWidget(new VarnMark(14), 0, Qt::AlignVCenter);
    auto* protectedBy = new ItsmTextLabel(QStringLiteral("Protected by Varn"), theme->typography->caption, c.textSecondary);
    protectedBy->setWrap(false);
    secondRow->addWidget(protectedBy, 0, Qt::AlignVCenter);
    secondRow->addStretch(1);
    toggleHolder_ = new QWidget;
    row(toggleHolder_, 0);
    secondRow->addWidget(toggleHolder_, 0, Qt::AlignVCenter);
    column->addWidget(second);
    rebuildToggle();

    clip_ = new Clip(this);
    if (panel_ != nullptr) panel_->setParent(clip_);
    from_ = to_ = open_ ? 1.0 : 0.0;
}

void TrustFooter::rebuildToggle() {
    delete toggle_;
    toggle_ = new ItsmLinkButton(open_ ? QStringLiteral("Hide details") : QStringLiteral("Why am I seeing this?"));
    if (open_) toggle_->setTrailing(&ItsmGlyphs::chevronUp());
    toggle_->setExpanded(open_);
    toggle_->setOnPressed([this] {
        setOpen(!open_);
        if (onToggle_) onToggle_();
    });
    toggleHolder_->layout()->addWidget(toggle_);
}

double TrustFooter::reveal() const {
    const auto elapsed = ItsmAnimationClock::now() - start_;
    if (duration_.count() <= 0 || elapsed >= duration_) return to_;
    const double t = double(elapsed.count()) / double(duration_.count());
    return from_ + (to_ - from_) * ItsmTheme::of(this)->motion->enterCurve.curve().valueForProgress(t);
}

void TrustFooter::setOpen(bool open) {
    if (open == open_) return;
    const double now = reveal();
    open_ = open;
    // Keep focus on the toggle while it is replaced by its other label.
    const bool hadFocus = toggle_ != nullptr && toggle_->hasFocus();
    rebuildToggle();
    if (hadFocus) toggle_->setFocus(Qt::OtherFocusReason);
    const ItsmThemePtr theme = ItsmTheme::of(this);
    from_ = now;
    to_ = open_ ? 1.0 : 0.0;
    start_ = ItsmAnimationClock::now();
    duration_ = theme->motion->reduced ? kResizeReduced : kResize;
    tick();
}

void TrustFooter::tick() {
    updateGeometry();
    arrange();
    if (reveal() != to_) {
        if (!ticking_) {
            ticking_ = true;
            ItsmAnimationClock::singleShot(std::chrono::milliseconds(16), this, [this] {
                ticking_ = false;
                tick();
            });
        }
    }
}

int TrustFooter::headHeight(int width) const {
    QLayout* layout = head_->layout();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : head_->sizeHint().height();
}

int TrustFooter::panelHeight(int width) const {
    if (panel_ == nullptr) return 0;
    QLayout* layout = panel_->layout();
    const int full = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : panel_->sizeHint().height();
    return full + 3;
}

int TrustFooter::heightForWidth(int width) const {
    const int inner = std::max(0, width - 32);
    // A closed panel adds nothing: it is not laid out to find that out.
    const double shown = reveal();
    return 9 + headHeight(inner) + (shown > 0 ? static_cast<int>(std::ceil(shown * panelHeight(inner))) : 0) + 7;
}

QSize TrustFooter::sizeHint() const { return QSize(380, heightForWidth(380)); }

void TrustFooter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void TrustFooter::arrange() {
    const int inner = std::max(0, width() - 32);
    const int head = headHeight(inner);
    head_->setGeometry(16, 9, inner, head);
    const double reveal = this->reveal();
    // Closed and still, the panel stays hidden and is not laid out (cards are built with it closed).
    const bool laid = open_ || reveal > 0;
    const int full = laid ? panelHeight(inner) : 0;
    const int shown = static_cast<int>(std::ceil(reveal * full));
    clip_->setGeometry(16, 9 + head, inner, shown);
    clip_->setVisible(shown > 0);
    if (panel_ != nullptr) {
        // Off while closed: a render() sends even hidden widgets their pending resize, which would
        // lay the panel's rows out at sizes never shown. Showing the panel lays them out.
        if (QLayout* layout = panel_->layout()) layout->setEnabled(laid);
        for (QLayout* layout : panel_->findChildren<QLayout*>()) layout->setEnabled(laid);
        // Anchored at the top: the panel's bottom slides out of view while closing.
        if (laid) panel_->setGeometry(0, 0, inner, full - 3);
        panel_->setVisible(laid);
    }
}

void TrustFooter::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The band closes the card: its bottom corners follow the card's.
    const double radius = theme->radii->card;
    QPainterPath band;
    band.addRoundedRect(QRectF(rect()).adjusted(0, -radius, 0, 0), radius, radius);
    painter.save();
    painter.setClipRect(rect());
    painter.fillPath(band, theme->colors->footer);
    painter.restore();
    painter.fillRect(QRectF(0, 0, width(), 1), theme->colors->divider);
}

void TrustFooter::setPanel(WhyPanel* panel) {
    delete panel_;
    panel_ = panel;
    if (panel_ != nullptr) panel_->setParent(clip_);
    updateGeometry();
    arrange();
}

CampaignTrustFooter::CampaignTrustFooter(const ItsmMessage& message, std::function<void()> onOpenInbox, QWidget* parent)
    : TrustFooter(message.rendering.sender.team, message.rendering.sender.verified, false, {}, nullptr, parent) {
    const ItsmClock clock = ItsmClock::of(this);
    setPanel(new WhyPanel(whyPanelPartsOf(message, itsmDateTime(message.trust.sentAt), clock.format, std::move(onOpenInbox)), this));
}

CampaignHeader campaignTrustHeader(const ItsmMessage& message, const ItsmClock& clock, CampaignHeaderActions actions) {
    CampaignHeader out;
    TrustHeaderParts parts;
    parts.companyName = message.trust.companyName;
    parts.team = message.rendering.sender.team;
    parts.sentText = clock.format.sentTime(itsmDateTime(message.trust.sentAt), clock.now);
    parts.logoBytes = message.trust.logoBytes;
    if (actions.snooze) {
        out.snooze = new SnoozeMenuAnchor(*actions.snooze, actions.remainingAfter, std::move(actions.onSnooze));
        parts.actions.push_back(out.snooze);
    }
    if (actions.onClose) {
        out.close = new ItsmIconButton(ItsmGlyphs::close(), QStringLiteral("Close"));
        out.close->setOnPressed(std::move(actions.onClose));
        out.close->setTooltip(true);
        parts.actions.push_back(out.close);
    }
    out.header = new TrustHeader(std::move(parts));
    return out;
}
