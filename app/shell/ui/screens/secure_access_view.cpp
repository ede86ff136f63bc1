#include "app/shell/ui/screens/secure_access_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/shell/ui/components/glyph_view.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/shell_glyphs.h"
#include "app/shell/ui/shell_theme.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kStroke = 4;

QEasingCurve cubic(QPointF c1, QPointF c2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

// Qt measures arcs in sixteenths of a degree, counter-clockwise from 3 o'clock; our angles are
// radians clockwise on screen from the positive x axis.
void drawArc(QPainter& painter, const QRectF& square, double start, double sweep) {
    painter.drawArc(square, static_cast<int>(std::lround(-start * 180 / kPi * 16)), static_cast<int>(std::lround(-sweep * 180 / kPi * 16)));
}

QColor withAlpha(QColor color, double factor) {
    color.setAlphaF(std::clamp(color.alphaF() * factor, 0.0, 1.0));
    return color;
}

// A box of the card's look that is one node for assistive technology.
class InfoBox : public QWidget, public ShellAccessibleNode {
public:
    InfoBox(QString name, QMargins insets, QWidget* parent = nullptr) : QWidget(parent), name_(std::move(name)) {
        setContentsMargins(insets);
    }
    QAccessible::Role shellRole() const override { return QAccessible::StaticText; }
    QString shellName() const override { return name_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ShellColors& shell = ShellColors::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(box, shell.card);
        painter.setPen(QPen(shell.cardBorder, 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    }

private:
    QString name_;
};

InfoBox* statTile(const QString& label, const QString& value) {
    auto* tile = new InfoBox(label + QStringLiteral(", ") + value, QMargins(12, 8, 12, 8));
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(tile->contentsMargins());
    column->setSpacing(2);
    auto* caption = new ShellLabel(label, ShellLabel::style(&ItsmTypography::bodySmall), ShellLabel::secondary());
    caption->setSilent(true);
    auto* figure = new ShellLabel(value, [](const ItsmTheme&) { return ItsmTextStyle::make(18, 24, 500, false, true); }, ShellLabel::primary());
    figure->setSilent(true);
    column->addWidget(caption);
    column->addWidget(figure);
    return tile;
}

InfoBox* infoRow(const ItsmGlyph& glyph, ShellGlyphView::ColorOf ink, const QString& text, const QString& value) {
    auto* row = new InfoBox(value.isEmpty() ? text : text + QStringLiteral(", ") + value, QMargins(12, 8, 12, 8));
    row->setObjectName(QStringLiteral("secure-access-row"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(row->contentsMargins());
    line->setSpacing(0);
    line->addWidget(new ShellGlyphView(glyph, 16, std::move(ink)));
    line->addSpacing(10);
    auto* label = new ShellLabel(text, ShellLabel::style(&ItsmTypography::body), ShellLabel::primary());
    label->setSilent(true);
    label->setWrap(true);
    line->addWidget(label, 1);
    if (!value.isEmpty()) {
        line->addSpacing(8);
        auto* detail = new ShellLabel(value, ShellLabel::style(&ItsmTypography::bodySmall), ShellLabel::secondary());
        detail->setSilent(true);
        line->addWidget(detail);
    }
    return row;
}

// The phase word's node: a live heading that speaks for the fading label inside it.
class PhaseNode : public QWidget, public ShellAccessibleNode {
public:
    explicit PhaseNode(QString name) : name_(std::move(name)) { setObjectName(QStringLiteral("secure-access-state-live")); }
    void setName(const QString& name) {
        if (name == name_) return;
        name_ = name;
        ShellAccessible::announce(this);
    }
    QAccessible::Role shellRole() const override { return QAccessible::Heading; }
    QString shellName() const override { return name_; }

private:
    QString name_;
};

ShellLabel* centred(const QString& text, ItsmTextStyle ItsmTypography::*style, ShellLabel::ColorOf color) {
    auto* label = new ShellLabel(text, ShellLabel::style(style), std::move(color));
    label->setAlignment(Qt::AlignHCenter);
    label->setWrap(true);
    return label;
}

// The footer band: the theme's subtle surface with a divider along its top.
class FooterBand : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        QPainter painter(this);
        painter.fillRect(rect(), theme->colors->footer);
        painter.fillRect(QRect(0, 0, width(), 1), theme->colors->divider);
    }
};

}  // namespace

// --- Painters ------------------------------------------------------------------------------------

void _RingPainter::paint(QPainter& painter, const QRectF& square) const {
    const QRectF ring = square.adjusted(2, 2, -2, -2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(color, 0.15), kStroke));
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, kStroke, Qt::SolidLine, Qt::RoundCap));
    drawArc(painter, ring, -kPi / 2 + angle * 2 * kPi, kPi / 2);
    painter.restore();
}

double _ClosingRingPainter::sweep(double value) {
    static const QEasingCurve decelerate = cubic(QPointF(0, 0), QPointF(0, 1));
    const double p = decelerate.valueForProgress(std::clamp(value / 0.6, 0.0, 1.0));
    return kPi / 2 + p * 3 * kPi / 2;
}

double _ClosingRingPainter::opacity(double value) {
    double opacity = 0.85;
    if (value > 0.6) opacity *= 1 - (value - 0.6) / 0.4;
    return std::clamp(opacity, 0.0, 1.0);
}

void _ClosingRingPainter::paint(QPainter& painter, const QRectF& square) const {
    if (value >= 1) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(color, opacity(value)), kStroke, Qt::SolidLine, Qt::RoundCap));
    drawArc(painter, square.adjusted(2, 2, -2, -2), -kPi / 2, sweep(value));
    painter.restore();
}

void _DashedCirclePainter::paint(QPainter& painter, const QRectF& square) const {
    const double radius = std::min(square.width(), square.height()) / 2 - 0.75;
    const QRectF circle(square.center() - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 1.5));
    const double step = 2 * kPi / kArcs;
    for (int i = 0; i < kArcs; ++i) drawArc(painter, circle, i * step, 0.6 * step);
    painter.restore();
}

// --- SecureAccessCircle --------------------------------------------------------------------------

struct SecureAccessCircle::Look {
    QColor fill;
    const ItsmGlyph* glyph;
    QColor ink;
    bool dashed;
    bool spinner;
};

SecureAccessCircle::SecureAccessCircle(ZtnaPhase phase, QWidget* parent) : QWidget(parent), phase_(phase) {
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spinStart_ = ItsmAnimationClock::now();
    restyle(false);
}

bool SecureAccessCircle::reduced() const { return ItsmTheme::of(this)->motion->reduced; }

SecureAccessCircle::Look SecureAccessCircle::look() const {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const ShellColors& shell = ShellColors::of(this);
    switch (phase_) {
        case ZtnaPhase::connected: return {c.accent, &ShellGlyphs::wideGlobe(), c.onAccent, false, false};
        case ZtnaPhase::connecting:
        case ZtnaPhase::disconnecting: return {c.infoBackground, &ShellGlyphs::wideGlobe(), c.infoForeground, false, true};
        case ZtnaPhase::failed: return {c.cautionBackground, &ShellGlyphs::warningTriangle(), c.cautionForeground, false, false};
        case ZtnaPhase::waitingForNetwork: return {shell.neutralFill, &ShellGlyphs::wifiCrossed(), c.textSecondary, true, false};
        case ZtnaPhase::disconnected: return {shell.neutralFill, &ShellGlyphs::wideGlobe(), c.textSecondary, true, false};
        case ZtnaPhase::off: return {shell.neutralFill, &ShellGlyphs::wideGlobeCrossed(), c.textSecondary, true, false};
    }
    return {shell.neutralFill, &ShellGlyphs::wideGlobe(), c.textSecondary, true, false};
}

bool SecureAccessCircle::spinning() const { return look().spinner; }
bool SecureAccessCircle::dashed() const { return look().dashed; }

void SecureAccessCircle::restyle(bool animate) {
    const Look now = look();
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const bool still = reduced() || !animate;
    const QEasingCurve curve = theme->motion->enterCurve.curve();
    const QColor border = now.dashed || theme->variant() != ItsmVariant::highContrast ? QColor(Qt::transparent) : theme->colors->textPrimary;
    fill_.retarget(now.fill, still ? ItsmAnimationClock::Ms(0) : kColourChange, curve);
    border_.retarget(border, still ? ItsmAnimationClock::Ms(0) : kColourChange, curve);
    if (now.glyph != glyph_ || now.ink != glyphColor_) {
        oldGlyph_ = glyph_;
        oldGlyphColor_ = glyphColor_;
        glyph_ = now.glyph;
        glyphColor_ = now.ink;
        glyphFade_ = reduced() ? kGlyphFadeReduced : kGlyphFade;
        glyphIn_ = {};
        glyphIn_.retarget(0.0, ItsmAnimationClock::Ms(0));
        glyphIn_.retarget(1.0, animate && oldGlyph_ ? glyphFade_ : ItsmAnimationClock::Ms(0));
    }
    scheduleFrame();
    update();
}

void SecureAccessCircle::setPhase(ZtnaPhase phase) {
    const bool wasConnected = phase_ == ZtnaPhase::connected;
    const bool wasSpinning = spinning();
    phase_ = phase;
    if (phase == ZtnaPhase::connected && !wasConnected && !reduced()) {
        ringStart_ = ItsmAnimationClock::now();
    } else if (phase != ZtnaPhase::connected) {
        ringStart_.reset();
    }
    if (spinning() && !wasSpinning) spinStart_ = ItsmAnimationClock::now();
    restyle(true);
}

double SecureAccessCircle::progressValue() const {
    if (reduced()) return 0;
    const auto elapsed = (ItsmAnimationClock::now() - spinStart_).count() % kSpinnerTurn.count();
    return static_cast<double>(elapsed) / static_cast<double>(kSpinnerTurn.count());
}

double SecureAccessCircle::connectedRingValue() const {
    if (!ringStart_ || phase_ != ZtnaPhase::connected) return 1;
    const double t = static_cast<double>((ItsmAnimationClock::now() - *ringStart_).count()) / static_cast<double>(kConnectedRing.count());
    return std::clamp(t, 0.0, 1.0);
}

void SecureAccessCircle::scheduleFrame() {
    if (frameQueued_) return;
    const bool moving = fill_.running() || border_.running() || glyphIn_.running() || connectedRingRunning() || (spinning() && !reduced());
    if (!moving || !itsmTickingAt(this)) return;  // off screen: a gate above says when to go on
    frameQueued_ = true;
    ItsmAnimationClock::singleShot(ItsmAnimationClock::Ms(16), this, [this] {
        frameQueued_ = false;
        update();
        if (isVisible()) scheduleFrame();
    });
}

bool SecureAccessCircle::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) restyle(false);
    if (event->type() == QEvent::Show) scheduleFrame();
    return QWidget::event(event);
}

void SecureAccessCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(rect());
    const Look now = look();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_.value());
    painter.drawEllipse(square);
    if (border_.value().alpha() > 0) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(border_.value(), 1));
        painter.drawEllipse(square.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (now.dashed) _DashedCirclePainter{ItsmTheme::of(this)->colors->textSecondary}.paint(painter, square);
    if (now.spinner) _RingPainter{now.ink, progressValue()}.paint(painter, square);
    _ClosingRingPainter{ItsmTheme::of(this)->colors->onAccent, connectedRingValue()}.paint(painter, square);

    const QRectF glyphBox((width() - kGlyph) / 2.0, (height() - kGlyph) / 2.0, kGlyph, kGlyph);
    const double in = glyphIn_.value();
    if (oldGlyph_ && in < 1) {
        painter.setOpacity(1 - in);
        GlyphPainter(oldGlyph_, oldGlyphColor_).paint(painter, glyphBox);
    }
    painter.setOpacity(in);
    GlyphPainter(glyph_, glyphColor_).paint(painter, glyphBox);
}

// --- SecureAccessView ----------------------------------------------------------------------------

QString SecureAccessView::descriptionFor(const ZtnaState& state, const QDateTime& now, const ItsmTimeFormat& format,
                                         const std::optional<QString>& organisation) {
    switch (state.phase) {
        case ZtnaPhase::off: return QStringLiteral("Not enabled for this device.");
        case ZtnaPhase::disconnected: return QStringLiteral("Connect to access internal apps and resources.");
        case ZtnaPhase::connecting:
            return QStringLiteral("Connecting to ") + (organisation && !organisation->isEmpty() ? *organisation : QStringLiteral("gateway")) +
                   QStringLiteral("…");
        case ZtnaPhase::connected: {
            QString text = QStringLiteral("Secure connection");
            if (state.connectedSince) text += QStringLiteral(" · since ") + format.sentTime(*state.connectedSince, now);
            return text;
        }
        case ZtnaPhase::disconnecting: return QStringLiteral("Disconnecting…");
        case ZtnaPhase::waitingForNetwork: return QStringLiteral("Waiting for an active internet connection.");
        case ZtnaPhase::failed:
            return state.reason && !state.reason->trimmed().isEmpty() ? *state.reason : QStringLiteral("Connection failed.");
    }
    return {};
}

QString SecureAccessView::footerText(const ZtnaState& state) {
    QString text = QStringLiteral("Encrypted connection");
    if (state.phase == ZtnaPhase::connected && state.gateway && !state.gateway->isEmpty()) text += QStringLiteral(" · ") + *state.gateway;
    return text;
}

SecureAccessView::SecureAccessView(std::optional<int> heightLimit, ZtnaState state, QDateTime now, SecureAccessCallbacks callbacks,
                                   ItsmTimeFormat format, std::optional<QString> organisation, QWidget* parent)
    : QWidget(parent),
      state_(std::move(state)),
      now_(std::move(now)),
      callbacks_(std::move(callbacks)),
      format_(format),
      organisation_(std::move(organisation)) {
    // Header: the optional back button and the title.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 8, 8, 4);
    headerRow->setSpacing(6);
    if (callbacks_.back) {
        backButton_ = new ItsmIconButton(ShellGlyphs::backArrow(), QStringLiteral("Back"));
        backButton_->setTooltip(true);
        backButton_->setOnPressed([this] {
            if (callbacks_.back) callbacks_.back();
        });
        headerRow->addWidget(backButton_);
    } else {
        headerRow->addSpacing(6);
    }
    auto* title = new ShellLabel(QStringLiteral("Secure access"), ShellLabel::style(&ItsmTypography::heading), ShellLabel::primary());
    title->setHeading(true);
    headerRow->addWidget(title, 1);

    // Body: the circle, the phase and description, the details and the action.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QVBoxLayout;
    top->setContentsMargins(20, 12, 20, 16);
    top->setSpacing(0);
    circle_ = new SecureAccessCircle(state_.phase);
    top->addWidget(circle_, 0, Qt::AlignHCenter);
    top->addSpacing(10);
    phaseNode_ = new PhaseNode(phaseWord(state_.phase));
    auto* phaseBox = new QVBoxLayout(phaseNode_);
    phaseBox->setContentsMargins(0, 0, 0, 0);
    phaseSwitch_ = new FadeThroughSwitcher;
    phaseBox->addWidget(phaseSwitch_);
    top->addWidget(phaseNode_);
    top->addSpacing(6);
    descriptionSwitch_ = new FadeThroughSwitcher;
    top->addWidget(descriptionSwitch_);
    column->addLayout(top);
    detailsSwitch_ = new FadeThroughSwitcher;
    column->addWidget(detailsSwitch_);
    actionBox_ = new QVBoxLayout;
    actionBox_->setContentsMargins(12, 14, 12, 14);
    column->addLayout(actionBox_);

    // Footer.
    auto* footer = new FooterBand;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 9, 14, 9);
    footerRow->setSpacing(6);
    footerRow->addWidget(new ShellGlyphView(ShellGlyphs::padlock(), 14, ShellGlyphView::theme(&ItsmColors::textSecondary)));
    footer_ = new ShellLabel(footerText(state_), ShellLabel::style(&ItsmTypography::bodySmall), ShellLabel::secondary());
    footerRow->addWidget(footer_, 1);

    ItsmCardParts parts;
    parts.semanticLabel = QStringLiteral("Secure access");
    parts.header = header;
    parts.body = body;
    parts.footer = footer;
    parts.outlined = true;
    parts.maxHeight = heightLimit;
    parts.onDismiss = [this] {
        if (callbacks_.dismiss) {
            callbacks_.dismiss();
        } else if (callbacks_.back) {
            callbacks_.back();
        }
    };
    card_ = new ItsmCard(parts);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);
    rebuild();
}

void SecureAccessView::setState(const ZtnaState& state, const QDateTime& now) {
    const bool phaseChanged = state.phase != state_.phase;
    state_ = state;
    now_ = now;
    if (phaseChanged) circle_->setPhase(state_.phase);
    static_cast<PhaseNode*>(phaseNode_)->setName(phaseWord(state_.phase));
    footer_->setText(footerText(state_));
    rebuild();
}

QWidget* SecureAccessView::details() const { return detailsSwitch_->current(); }

void SecureAccessView::rebuild() {
    const QString key = enumText(state_.phase);
    phaseLabel_ = centred(phaseWord(state_.phase), &ItsmTypography::title, ShellLabel::primary());
    phaseLabel_->setSilent(true);
    phaseSwitch_->setChild(phaseLabel_, key);
    description_ = centred(descriptionFor(state_, now_, format_, organisation_), &ItsmTypography::body, ShellLabel::secondary());
    descriptionSwitch_->setChild(description_, key);
    detailsSwitch_->setChild(makeDetails(), key);

    const bool offers = state_.phase == ZtnaPhase::disconnected || state_.phase == ZtnaPhase::failed;
    if (!offers && action_) {
        actionBox_->removeWidget(action_);
        action_->deleteLater();
        action_ = nullptr;
    }
    actionBox_->setContentsMargins(12, offers ? 14 : 0, 12, 14);
    if (offers) {
        const QString label = state_.phase == ZtnaPhase::failed ? QStringLiteral("Try again") : QStringLiteral("Connect");
        if (!action_) {
            action_ = new ItsmButton(label, ItsmButtonKind::primary);
            action_->setOnPressed([this] {
                if (callbacks_.connect) callbacks_.connect();
            });
            actionBox_->addWidget(action_);
        }
        action_->setLabel(label);
    }
}

QWidget* SecureAccessView::makeDetails() const {
    auto* details = new QWidget;
    auto* column = new QVBoxLayout(details);
    column->setContentsMargins(12, 0, 12, 0);
    column->setSpacing(0);
    const auto secondary = ShellGlyphView::theme(&ItsmColors::textSecondary);
    switch (state_.phase) {
        case ZtnaPhase::connected: {
            const auto rate = [](const std::optional<double>& value) { return value ? ByteFormat::rate(*value) : QStringLiteral("—"); };
            auto* grid = new QGridLayout;
            grid->setSpacing(8);
            grid->addWidget(statTile(QStringLiteral("↓ Download"), rate(state_.traffic.downloadRate)), 0, 0);
            grid->addWidget(statTile(QStringLiteral("↑ Upload"), rate(state_.traffic.uploadRate)), 0, 1);
            grid->addWidget(statTile(QStringLiteral("Received"), ByteFormat::bytes(static_cast<double>(state_.traffic.downloadBytes))), 1, 0);
            grid->addWidget(statTile(QStringLiteral("Sent"), ByteFormat::bytes(static_cast<double>(state_.traffic.uploadBytes))), 1, 1);
            grid->setColumnStretch(0, 1);
            grid->setColumnStretch(1, 1);
            column->addLayout(grid);
            break;
        }
        case ZtnaPhase::connecting: {
            const QString signIn =
                state_.user && !state_.user->isEmpty() ? QStringLiteral("Signed in as ") + *state_.user : QStringLiteral("Signed in");
            const std::pair<ZtnaStep, QString> steps[] = {{ZtnaStep::checkDevice, QStringLiteral("Device checked")},
                                                          {ZtnaStep::signIn, signIn},
                                                          {ZtnaStep::openTunnel, QStringLiteral("Opening a secure connection")}};
            for (const auto& [step, text] : steps) {
                column->addSpacing(8);
                switch (state_.stepState(step)) {
                    case ZtnaStepState::done:
                        column->addWidget(infoRow(ShellGlyphs::heavyCheck(), ShellGlyphView::theme(&ItsmColors::successForeground), text,
                                                  QStringLiteral("done")));
                        break;
                    case ZtnaStepState::active:
                        column->addWidget(infoRow(ShellGlyphs::clock(), ShellGlyphView::theme(&ItsmColors::infoForeground), text,
                                                  QStringLiteral("in progress")));
                        break;
                    case ZtnaStepState::pending:
                        column->addWidget(infoRow(ShellGlyphs::pendingStep(), secondary, text, QStringLiteral("waiting")));
                        break;
                }
            }
            break;
        }
        case ZtnaPhase::disconnected:
        case ZtnaPhase::waitingForNetwork:
        case ZtnaPhase::failed:
            if (state_.lastConnected) {
                column->addSpacing(8);
                column->addWidget(infoRow(ShellGlyphs::clock(), secondary, QStringLiteral("Last connected"),
                                          format_.sentTime(*state_.lastConnected, now_)));
            }
            break;
        case ZtnaPhase::off:
        case ZtnaPhase::disconnecting: break;
    }
    return details;
}
