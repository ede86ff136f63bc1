#include "app/shell/ui/components/main_frame.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/pointer_sheen.h"
#include "app/itsm/ui/foundation/tooltip.h"
#include "app/shell/ui/components/marks.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/shell_theme.h"
#include "app/start/rendering_probe.h"

namespace {

bool software() { return softwareRenderingFlags().mainWindowChrome; }

QPainterPath cornerClip(const QRectF& box, double radius) {
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

// The body's ground: the palette's chrome colour under a 1 px divider along the top.
class BodyGround : public QWidget {
public:
    explicit BodyGround(QWidget* body) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 1, 0, 0);
        if (body != nullptr) layout->addWidget(body);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        QPainter painter(this);
        // Inside the frame's rounded corners.
        for (QWidget* at = parentWidget(); at != nullptr; at = at->parentWidget()) {
            if (auto* frame = dynamic_cast<MicaWindow*>(at)) {
                painter.setRenderHints(frame->clipHints());
                const QPoint offset = mapTo(frame, QPoint(0, 0));
                painter.setClipPath(cornerClip(QRectF(frame->rect()).translated(-offset), theme->radii->card));
                break;
            }
        }
        painter.fillRect(rect(), ShellColors::forVariant(theme->variant()).backdropBottom);
        painter.fillRect(QRect(0, 0, width(), 1), theme->colors->divider);
    }
};

}  // namespace

// --- CaptionButton ------------------------------------------------------------------------------

CaptionButton::CaptionButton(QString label, std::function<void()> onPressed, QWidget* parent) : ItsmPressable(parent) {
    setSemanticLabel(label);
    setOnActivate(std::move(onPressed));
    setFixedSize(46, 40);
    tooltip_ = new ItsmTooltip(this, label);
    pressStateChanged();
}

QColor CaptionButton::glyphColor() const {
    const ItsmThemePtr t = theme();
    const ItsmPressState state = pressState();
    if (state.hovered || state.pressed) return ShellColors::forVariant(t->variant()).captionCloseGlyph;
    return t->colors->textSecondary;
}

void CaptionButton::pressStateChanged() {
    const ItsmThemePtr t = theme();
    const ShellColors& shell = ShellColors::forVariant(t->variant());
    const ItsmPressState state = pressState();
    QColor fill(Qt::transparent);
    if (state.pressed) {
        fill = shell.captionCloseHover;
        fill.setAlphaF(0.9);
    } else if (state.hovered) {
        fill = shell.captionCloseHover;
    }
    const auto duration = software() || itsmImmediateFeedback() ? std::chrono::milliseconds(0) : t->motion->hover;
    fill_.retarget(fill, duration, t->motion->enterCurve.curve());
}

void CaptionButton::paintContent(QPainter& painter, const ItsmPressState& state) {
    const ItsmThemePtr t = theme();
    const QRectF box = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    QPainterPath back;
    back.addRoundedRect(box, t->radii->control / 2, t->radii->control / 2);
    painter.fillPath(back, fill_.value());
    painter.setPen(QPen(glyphColor(), 1.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF centre = box.center();
    const double half = kGlyph / 2.0;
    painter.drawLine(centre + QPointF(-half, -half), centre + QPointF(half, half));
    painter.drawLine(centre + QPointF(half, -half), centre + QPointF(-half, half));
    if (state.focused) FluentFocusRing::paint(painter, box, t->radii->control / 2, *t->colors);
}

// --- MicaWindow ---------------------------------------------------------------------------------

// The hairline border, drawn above the content.
class MicaWindow::Border : public QWidget {
public:
    explicit Border(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        QPainter painter(this);
        painter.setRenderHints(static_cast<MicaWindow*>(parentWidget())->clipHints());
        const double radius = theme->radii->card;
        painter.setPen(QPen(theme->colors->cardStroke, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
};

MicaWindow::MicaWindow(QString title, QWidget* body, std::function<void()> onClose, std::function<void()> onDismiss, QWidget* leading,
                       QWidget* parent)
    : QWidget(parent), onDismiss_(std::move(onDismiss)) {
    ShellAccessible::install();
    auto* bar = new QWidget;
    bar->setFixedHeight(kTitleBar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    plainGap_ = new QWidget;
    plainGap_->setFixedWidth(14);
    row->addWidget(plainGap_);
    if (leading != nullptr) {
        // 8 px, the control centred in 40 px, 6 px.
        leadingGap_ = new QWidget;
        leadingGap_->setFixedWidth(8);
        row->addWidget(leadingGap_);
        leadingBox_ = new QWidget;
        leadingBox_->setFixedWidth(40 + 6);
        auto* centre = new QHBoxLayout(leadingBox_);
        centre->setContentsMargins(0, 0, 6, 0);
        centre->addWidget(leading, 0, Qt::AlignCenter);
        row->addWidget(leadingBox_);
    }
    setLeadingShown(leading != nullptr);
    mark_ = new ShellMark(16);
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    row->addSpacing(10);
    title_ = new ShellLabel(std::move(title), ShellLabel::style(&ItsmTypography::title), ShellLabel::primary());
    title_->setWrap(false);
    title_->setHeading(true);
    title_->setMinimumWidth(0);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title_, 1, Qt::AlignVCenter);
    close_ = new CaptionButton(QStringLiteral("Close"), std::move(onClose));
    row->addWidget(close_, 0, Qt::AlignVCenter);

    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(bar);
    body_ = body;
    stack->addWidget(new BodyGround(body), 1);

    auto* sheen = new PointerSheen(column, 240);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheen);
    border_ = new Border(this);
    border_->raise();
    // One traversal group: Tab stays inside the frame.
    setFocusPolicy(Qt::NoFocus);
}

MicaWindow::~MicaWindow() = default;

void MicaWindow::setLeadingShown(bool shown) {
    const bool show = shown && leadingBox_ != nullptr;
    plainGap_->setVisible(!show);
    if (leadingBox_ != nullptr) {
        leadingGap_->setVisible(show);
        leadingBox_->setVisible(show);
    }
}

void MicaWindow::setTitle(const QString& title) { title_->setText(title); }

QString MicaWindow::shellName() const { return title_->text(); }

QPainter::RenderHints MicaWindow::clipHints() const {
    return software() ? QPainter::RenderHints() : QPainter::RenderHints(QPainter::Antialiasing);
}

// Escape rises from the focused control through its page: a page binding (the inbox detail's
// way back) takes it first; what none took is the frame's, before the surface's own binding.
void MicaWindow::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        event->accept();
        if (onDismiss_) onDismiss_();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MicaWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    border_->setGeometry(rect());
    border_->raise();
    // Under software rendering the corners are cut hard, children included.
    if (software()) {
        setMask(QRegion(cornerClip(QRectF(rect()), ItsmTheme::of(this)->radii->card).toFillPolygon().toPolygon()));
    } else {
        clearMask();
    }
}

void MicaWindow::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ShellColors& shell = ShellColors::forVariant(theme->variant());
    QPainter painter(this);
    painter.setRenderHints(clipHints());
    painter.setClipPath(cornerClip(QRectF(rect()), theme->radii->card));
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, shell.backdropTop);
    gradient.setColorAt(0.6, theme->colors->background);
    gradient.setColorAt(1, theme->colors->background);
    painter.fillRect(rect(), gradient);
}
