#include "app/shell/ui/components/status_parts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "app/itsm/ui/foundation/entrance.h"
#include "app/shell/ui/components/count_badge.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/shell_glyphs.h"
#include "app/shell/ui/shell_theme.h"

namespace {

QString commas(QString text) { return text.replace(QStringLiteral(" · "), QStringLiteral(", ")); }

// A glyph in a colour role of the theme, read when painted.
class RoleIcon : public QWidget, public ShellAccessibleNode {
public:
    RoleIcon(const ItsmGlyph& glyph, int size, std::function<QColor(const ItsmTheme&)> colour, QWidget* parent = nullptr)
        : QWidget(parent), glyph_(&glyph), colour_(std::move(colour)) {
        ShellAccessible::install();
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QAccessible::Role shellRole() const override { return QAccessible::NoRole; }
    QString shellName() const override { return {}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        GlyphPainter(glyph_, colour_(*ItsmTheme::of(this))).paint(painter, QRectF(rect()));
    }

private:
    const ItsmGlyph* glyph_;
    std::function<QColor(const ItsmTheme&)> colour_;
};

ShellLabel* makeText(const QString& value, ItsmTextStyle ItsmTypography::*style, ShellLabel::ColorOf colour) {
    auto* label = new ShellLabel(value, ShellLabel::style(style), std::move(colour));
    label->setSilent(true);
    return label;
}

struct Tone {
    QColor fill;
    QColor ink;
};

Tone heroTone(OverallProtection overall, const ItsmColors& c) {
    switch (overall) {
        case OverallProtection::protected_:
        case OverallProtection::protectedOffline: return {c.successBackground, c.successForeground};
        case OverallProtection::needsAttention: return {c.criticalBackground, c.criticalForeground};
        case OverallProtection::checking:
        case OverallProtection::running: break;
    }
    return {c.accentTint, c.accent};
}

}  // namespace

// --- StatusHero ---------------------------------------------------------------------------------

class StatusHero::Badge : public QWidget, public ShellAccessibleNode {
public:
    explicit Badge(QWidget* parent) : QWidget(parent) { setFixedSize(kBadge, kBadge); }
    void setOverall(OverallProtection overall) {
        overall_ = overall;
        update();
    }
    QAccessible::Role shellRole() const override { return QAccessible::NoRole; }
    QString shellName() const override { return {}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        const Tone tone = heroTone(overall_, *theme->colors);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(tone.fill);
        if (theme->variant() == ItsmVariant::highContrast) {
            painter.setPen(QPen(theme->colors->textPrimary, 1));
            painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        } else {
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRectF(rect()));
        }
        const double inset = (kBadge - kBadgeGlyph) / 2.0;
        GlyphPainter(&glyphFor(overall_), tone.ink).paint(painter, QRectF(inset, inset, kBadgeGlyph, kBadgeGlyph));
    }

private:
    OverallProtection overall_ = OverallProtection::checking;
};

const ItsmGlyph& StatusHero::glyphFor(OverallProtection overall) {
    switch (overall) {
        case OverallProtection::protected_:
        case OverallProtection::protectedOffline: return ShellGlyphs::shieldCheck();
        case OverallProtection::needsAttention: return ShellGlyphs::octagonAlert();
        case OverallProtection::checking:
        case OverallProtection::running: break;
    }
    return ShellGlyphs::shield();
}

StatusHero::StatusHero(OverallProtection overall, QString headline, QString subline, QString announcement, QMargins insets,
                       QWidget* parent)
    : QWidget(parent), overall_(overall), announcement_(std::move(announcement)) {
    ShellAccessible::install();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(insets);
    row->setSpacing(14);
    badge_ = new Badge(this);
    badge_->setOverall(overall_);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    headline_ = makeText(headline, &ItsmTypography::title, ShellLabel::primary());
    subline_ = makeText(subline, &ItsmTypography::bodySmall, ShellLabel::secondary());
    subline_->setVisible(!subline.isEmpty());
    texts->addWidget(headline_);
    texts->addWidget(subline_);
    row->addLayout(texts, 1);
}

void StatusHero::setValues(OverallProtection overall, const QString& headline, const QString& subline, const QString& announcement) {
    overall_ = overall;
    badge_->setOverall(overall);
    headline_->setText(headline);
    subline_->setText(subline);
    subline_->setVisible(!subline.isEmpty());
    if (announcement != announcement_) {
        announcement_ = announcement;
        ShellAccessible::announce(this);
    }
}

// --- StatusRowCard ------------------------------------------------------------------------------

StatusRowCard::StatusRowCard(const ItsmGlyph& glyph, QString title, QString subtitle, QColor ItsmColors::*tone, QWidget* parent)
    : QWidget(parent), glyph_(&glyph), tone_(tone) {
    ShellAccessible::install();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    row->addWidget(new RoleIcon(glyph, 18,
                                [tone](const ItsmTheme& theme) { return tone != nullptr ? (*theme.colors).*tone : theme.colors->textPrimary; }),
                   0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    title_ = makeText(title, &ItsmTypography::bodyStrong, ShellLabel::primary());
    subtitle_ = makeText(subtitle, &ItsmTypography::bodySmall, ShellLabel::secondary());
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    setMinimumHeight(kMinHeight);
}

void StatusRowCard::setTexts(const QString& title, const QString& subtitle) {
    title_->setText(title);
    subtitle_->setText(subtitle);
}

QString StatusRowCard::shellName() const { return title_->text() + QStringLiteral(". ") + subtitle_->text(); }

void StatusRowCard::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ShellColors& shell = ShellColors::forVariant(theme->variant());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(box, shell.card);
    painter.setPen(QPen(shell.cardBorder, 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
}

// --- SecureAccessTile ---------------------------------------------------------------------------

std::optional<std::pair<QString, QString>> SecureAccessTile::rateLines(const ZtnaState& state) {
    if (state.phase != ZtnaPhase::connected || !state.traffic.downloadRate || !state.traffic.uploadRate) return std::nullopt;
    return std::make_pair(QStringLiteral("↓ ") + ByteFormat::rate(*state.traffic.downloadRate),
                          QStringLiteral("↑ ") + ByteFormat::rate(*state.traffic.uploadRate));
}

QString SecureAccessTile::semanticLabelFor(const ZtnaState& state) {
    QString label = QStringLiteral("Secure access, ") + commas(state.tileLine());
    if (state.phase == ZtnaPhase::connected && state.traffic.downloadRate && state.traffic.uploadRate) {
        label += QStringLiteral(". Download ") + ByteFormat::rate(*state.traffic.downloadRate) + QStringLiteral(", upload ") +
                 ByteFormat::rate(*state.traffic.uploadRate);
    }
    return label;
}

SecureAccessTile::SecureAccessTile(const ZtnaState& state, std::function<void()> onTap, QWidget* parent)
    : ShellSurfaceButton(nullptr, std::move(onTap), ShellSurfaceStyle{}, semanticLabelFor(state), QStringLiteral("Opens Secure access"),
                         false, parent),
      state_(state) {
    setChild(makeContent());
    restyle();
}

void SecureAccessTile::setState(const ZtnaState& state) {
    if (state == state_) return;
    const bool looksSame = state.phase == state_.phase && state.tileLine() == state_.tileLine() && rateLines(state) == rateLines(state_);
    state_ = state;
    setSemanticLabel(semanticLabelFor(state_));
    if (looksSame) return;
    setChild(makeContent());
    restyle();
}

QWidget* SecureAccessTile::makeContent() {
    const bool connected = state_.phase == ZtnaPhase::connected;
    globe_ = state_.phase == ZtnaPhase::waitingForNetwork || state_.phase == ZtnaPhase::failed ? &ShellGlyphs::globeCrossed()
                                                                                               : &ShellGlyphs::globe();
    const auto ink = [connected](const ItsmTheme& theme, const ShellColors&) {
        return connected ? theme.colors->onAccent : theme.colors->textPrimary;
    };
    const auto line = [connected](const ItsmTheme& theme, const ShellColors&) {
        if (!connected) return theme.colors->textSecondary;
        QColor colour = theme.colors->onAccent;
        colour.setAlphaF(0.8);
        return colour;
    };
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new RoleIcon(*globe_, 20, [ink](const ItsmTheme& theme) { return ink(theme, ShellColors::forVariant(theme.variant())); }),
                   0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(makeText(QStringLiteral("Secure access"), &ItsmTypography::bodyStrong, ink));
    texts->addWidget(makeText(state_.tileLine(), &ItsmTypography::bodySmall, line));
    row->addLayout(texts, 1);
    if (const auto rates = rateLines(state_)) {
        auto* figures = new QVBoxLayout;
        figures->setSpacing(0);
        for (const QString& value : {rates->first, rates->second}) {
            ShellLabel* figure = makeText(value, &ItsmTypography::bodySmall, line);
            figure->setWrap(false);
            figure->setAlignment(Qt::AlignRight);
            figures->addWidget(figure);
        }
        row->addLayout(figures);
    }
    row->addWidget(new RoleIcon(ShellGlyphs::chevron(), 16, [ink](const ItsmTheme& theme) { return ink(theme, ShellColors::forVariant(theme.variant())); }),
                   0, Qt::AlignVCenter);
    return content;
}

void SecureAccessTile::restyle() {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const ShellColors& shell = ShellColors::forVariant(theme->variant());
    ShellSurfaceStyle style{shell.card, shell.cardBorder, std::nullopt, std::nullopt, QMargins(12, 10, 12, 10), 56, false};
    if (state_.phase == ZtnaPhase::connected) {
        QColor hover = c.accent;
        hover.setAlphaF(0.9);
        QColor pressed = c.accent;
        pressed.setAlphaF(0.8);
        style.fill = c.accent;
        style.border = theme->variant() == ItsmVariant::highContrast ? c.textPrimary : c.accent;
        style.hoverFill = itsmCompositeOver(hover, shell.card);
        style.pressedFill = itsmCompositeOver(pressed, shell.card);
    } else if (state_.phase == ZtnaPhase::waitingForNetwork) {
        style.border = c.cautionForeground;
        style.dashed = true;
    }
    setSurfaceStyle(style);
}

bool SecureAccessTile::event(QEvent* event) {
    const bool handled = ShellSurfaceButton::event(event);
    if (event->type() == ItsmTheme::changeEventType()) restyle();
    return handled;
}

// --- EventPeekRow -------------------------------------------------------------------------------

QString EventPeekRow::inboxText(int count) { return count < 1 ? QStringLiteral("Inbox") : QStringLiteral("Inbox · %1").arg(count); }

QString EventPeekRow::semanticLabelFor(const QString& title, const QString& subtitle, int count) {
    return QStringLiteral("Latest security event: ") + title + QStringLiteral(". ") + commas(subtitle) + QStringLiteral(". ") +
           (count < 1 ? QStringLiteral("Open Inbox") : QStringLiteral("Open Inbox, %1 waiting").arg(count));
}

EventPeekRow::EventPeekRow(QString title, QString subtitle, int count, std::function<void()> onTap, const ItsmGlyph& glyph,
                           QWidget* parent)
    : ShellSurfaceButton(nullptr, std::move(onTap), ShellSurfaceStyle{}, semanticLabelFor(title, subtitle, count), QString(), false,
                         parent) {
    const ShellColors& shell = ShellColors::of(this);
    setSurfaceStyle(ShellSurfaceStyle{shell.card, shell.cardBorder, std::nullopt, std::nullopt, QMargins(12, 10, 12, 10), 48, false});
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new RoleIcon(glyph, 16, [](const ItsmTheme& theme) { return theme.colors->textPrimary; }), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    ShellLabel* titleText = makeText(title, &ItsmTypography::bodyStrong, ShellLabel::primary());
    titleText->setMaxLines(2);
    texts->addWidget(titleText);
    ShellLabel* subtitleText = makeText(subtitle, &ItsmTypography::bodySmall, ShellLabel::secondary());
    subtitleText->setMaxLines(2);
    texts->addWidget(subtitleText);
    row->addLayout(texts, 1);
    ShellLabel* inbox = makeText(inboxText(count), &ItsmTypography::captionStrong,
                             [](const ItsmTheme& theme, const ShellColors&) { return theme.colors->link; });
    inbox->setWrap(false);
    row->addWidget(inbox, 0, Qt::AlignVCenter);
    setChild(content);
}

// --- BadgedIconButton ---------------------------------------------------------------------------

QString BadgedIconButton::semanticLabelFor(const QString& label, int count) {
    return count < 1 ? label : label + QStringLiteral(", %1 waiting").arg(count);
}

BadgedIconButton::BadgedIconButton(const ItsmGlyph& glyph, QString label, int count, std::function<void()> onPressed, QWidget* parent)
    : QWidget(parent), label_(std::move(label)) {
    button_ = new ItsmIconButton(glyph, label_, this);
    button_->setOnPressed(std::move(onPressed));
    setFixedSize(button_->sizeHint());
    setCount(count);
}

void BadgedIconButton::setCount(int count) {
    button_->setSemanticLabel(semanticLabelFor(label_, count));
    if (count > 0 && badge_ != nullptr) {
        badge_->setCount(count);
    } else if (count > 0) {
        badge_ = new CountBadge(count, true);
        badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
        pop_ = new ItsmPopIn(badge_, this);
        pop_->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (isVisible()) pop_->show();
    } else if (pop_ != nullptr) {
        pop_->hide();
        pop_->deleteLater();
        pop_ = nullptr;
        badge_ = nullptr;
    }
    placeBadge();
}

QSize BadgedIconButton::sizeHint() const { return button_->sizeHint(); }

void BadgedIconButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBadge();
}

void BadgedIconButton::placeBadge() {
    button_->move(0, 0);
    if (pop_ == nullptr) return;
    const QSize size = badge_->sizeHint();
    pop_->setGeometry(width() - size.width() - 1, 1, size.width(), size.height());
    pop_->raise();
}

// --- OfflineBanner ------------------------------------------------------------------------------

namespace {

// The banner's title: a live region spoken as the model's announcement.
class LiveTitle : public ShellLabel {
public:
    LiveTitle(const QString& text, QString announcement)
        : ShellLabel(text, ShellLabel::style(&ItsmTypography::bodySmallStrong),
                     [](const ItsmTheme& theme, const ShellColors&) { return theme.colors->cautionForeground; }),
          announcement_(std::move(announcement)) {}
    QAccessible::Role shellRole() const override { return QAccessible::StaticText; }
    QString shellName() const override { return announcement_; }

private:
    QString announcement_;
};

}  // namespace

OfflineBanner::OfflineBanner(OfflineBannerModel model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    glyph_ = model_.isError ? &ShellGlyphs::warningTriangle() : &ShellGlyphs::cloudCrossed();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(new RoleIcon(*glyph_, 18, [](const ItsmTheme& theme) { return theme.colors->cautionForeground; }), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new LiveTitle(model_.title, model_.announcement);
    texts->addWidget(title_);
    if (!model_.message.isEmpty()) texts->addWidget(makeText(model_.message, &ItsmTypography::bodySmall, ShellLabel::secondary()));
    row->addLayout(texts, 1);
}

void OfflineBanner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (announced_) return;
    announced_ = true;
    ShellAccessible::announce(title_);
}

void OfflineBanner::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(box, theme->colors->cautionBackground);
    if (theme->colors->outline) {
        painter.setPen(QPen(*theme->colors->outline, 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    }
}

// --- TipOfDayRow --------------------------------------------------------------------------------

QString TipOfDayRow::semanticLabelFor(const Tip& tip) { return QStringLiteral("Tip of the day: ") + tip.text; }

TipOfDayRow::TipOfDayRow(Tip tip, QWidget* parent) : ItsmPressable(parent), tip_(std::move(tip)) {
    auto* row = new QHBoxLayout(this);
    // 12 + 16 + 8 on the left and 10 on the right: the text has the width less 46 px.
    row->setContentsMargins(12, 10, 10, 10);
    row->setSpacing(8);
    auto* bulb = new RoleIcon(ShellGlyphs::lightBulb(), 16, [](const ItsmTheme& theme) { return theme.colors->textSecondary; });
    row->addWidget(bulb, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    caption_ = makeText(QStringLiteral("Tip of the day"), &ItsmTypography::captionStrong, ShellLabel::secondary());
    text_ = makeText(tip_.text, &ItsmTypography::bodySmall, ShellLabel::primary());
    text_->setMaxLines(2);
    texts->addWidget(caption_);
    texts->addWidget(text_);
    row->addLayout(texts, 1);
    for (QWidget* child : {static_cast<QWidget*>(bulb), static_cast<QWidget*>(caption_), static_cast<QWidget*>(text_)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setSemanticLabel(semanticLabelFor(tip_));
    update_();
}

void TipOfDayRow::setTip(const Tip& tip) {
    if (tip == tip_) return;
    tip_ = tip;
    expanded_ = false;  // another tip starts collapsed
    text_->setText(tip_.text);
    setSemanticLabel(semanticLabelFor(tip_));
    update_();
}

bool TipOfDayRow::canExpand() const {
    ItsmTextLabel measure(tip_.text, text_->styleNow(), QColor());
    return measure.linesFor(textWidth(width() > 0 ? width() : sizeHint().width())).size() > 2;
}

void TipOfDayRow::toggle() {
    expanded_ = !expanded_;
    update_();
}

void TipOfDayRow::update_() {
    const bool control = expanded_ || canExpand();
    text_->setMaxLines(expanded_ ? 0 : 2);
    if (control) {
        setRole(std::nullopt);
        setChecked(expanded_);
        setHint(expanded_ ? QStringLiteral("Shows less") : QStringLiteral("Shows the whole tip"));
        if (!isActive()) setOnActivate([this] { toggle(); });
    } else {
        setRole(QAccessible::StaticText);
        setChecked(std::nullopt);
        setHint(QString());
        setSemanticEnabled(true);
        if (isActive()) setOnActivate({});
    }
    // The height glides to the new one (at once under reduced motion).
    const ItsmMotion& motion = *theme()->motion;
    const auto duration = motion.reduced ? std::chrono::milliseconds(0) : kResize;
    height_.retarget(targetHeight(width() > 0 ? width() : 320), duration, motion.enterCurve.curve());
    updateGeometry();
    animate();
    ItsmAnimationClock::singleShot(std::chrono::milliseconds(16), this, [this] { updateGeometry(); });
    if (height_.running()) {
        const int frames = static_cast<int>(duration.count() / 16) + 1;
        for (int frame = 1; frame <= frames; ++frame)
            ItsmAnimationClock::singleShot(std::chrono::milliseconds(16 * frame), this, [this] { updateGeometry(); });
    }
}

int TipOfDayRow::targetHeight(int width) const {
    const QMargins m = layout()->contentsMargins();
    const int captionHeight = caption_->heightForWidth(textWidth(width));
    const int textHeight = text_->heightForWidth(textWidth(width));
    return m.top() + captionHeight + 2 + textHeight + m.bottom();
}

int TipOfDayRow::heightForWidth(int width) const {
    if (height_.running()) return static_cast<int>(std::lround(height_.value()));
    return targetHeight(width);
}

QSize TipOfDayRow::sizeHint() const { return QSize(320, heightForWidth(320)); }
// The height at the present width: the height at a narrow width would hold the column above at
// that height whatever its width.
QSize TipOfDayRow::minimumSizeHint() const { return QSize(120, heightForWidth(width() > 0 ? width() : 320)); }

void TipOfDayRow::resizeEvent(QResizeEvent* event) {
    ItsmPressable::resizeEvent(event);
    // The width decides whether the tip fits.
    const bool control = expanded_ || canExpand();
    if (control != isActive()) update_();
}

bool TipOfDayRow::event(QEvent* event) {
    const bool handled = ItsmPressable::event(event);
    if (event->type() == ItsmTheme::changeEventType()) update_();
    return handled;
}

void TipOfDayRow::paintContent(QPainter& painter, const ItsmPressState& state) {
    const ItsmThemePtr t = theme();
    const ShellColors& shell = ShellColors::forVariant(t->variant());
    const QRectF box(rect());
    QColor fill = shell.card;
    if (state.pressed) {
        fill = itsmCompositeOver(t->colors->pressedOverlay, fill);
    } else if (state.hovered) {
        fill = itsmCompositeOver(t->colors->hoverOverlay, fill);
    }
    QPainterPath surface;
    surface.addRoundedRect(box, 6, 6);
    painter.fillPath(surface, fill);
    painter.setPen(QPen(shell.cardBorder, 1));
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    if (state.focused) FluentFocusRing::paint(painter, box, 6, *t->colors);
}
