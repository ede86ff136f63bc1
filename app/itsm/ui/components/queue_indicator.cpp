#include "app/itsm/ui/components/queue_indicator.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

constexpr double kDotHeight = 6;
constexpr double kWideDot = 16;
constexpr double kDot = 6;
constexpr double kDotGap = 4;
constexpr int kAfterDots = 8;

double dotsWidth(int count) { return count <= 0 ? 0 : kWideDot + (count - 1) * (kDot + kDotGap); }

}  // namespace

QueueIndicator::QueueIndicator(int position, int count, QWidget* parent) : QWidget(parent), position_(position), count_(count) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    auto* layout = new QHBoxLayout(this);
    const int dots = showsDots() ? static_cast<int>(std::ceil(dotsWidth(count_))) + kAfterDots : 0;
    layout->setContentsMargins(dots, 0, 0, 0);
    layout->setSpacing(0);
    label_ = new ItsmTextLabel(QStringLiteral("%1 of %2").arg(position_).arg(count_), theme->typography->captionStrong,
                               theme->colors->textSecondary);
    label_->setWrap(false);
    label_->setAccessibleName(QStringLiteral("Message %1 of %2").arg(position_).arg(count_));
    layout->addWidget(label_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    // Drawn without actions: disabled, no focus, no tooltip.
    previous_ = new ItsmIconButton(ItsmGlyphs::chevronLeft(), QStringLiteral("Previous message"));
    next_ = new ItsmIconButton(ItsmGlyphs::chevronRight(), QStringLiteral("Next message"));
    layout->addWidget(previous_);
    layout->addWidget(next_);
    setAccessibleName(QStringLiteral("Message %1 of %2").arg(position_).arg(count_));
}

std::vector<QRectF> QueueIndicator::dotRects() const {
    std::vector<QRectF> rects;
    const double top = (height() - kDotHeight) / 2;
    double x = 0;
    for (int i = 0; i < dotCount(); ++i) {
        const double width = i == 0 ? kWideDot : kDot;
        rects.emplace_back(x, top, width, kDotHeight);
        x += width + kDotGap;
    }
    return rects;
}

void QueueIndicator::paintEvent(QPaintEvent*) {
    const ItsmColors& c = *ItsmTheme::of(this)->colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool first = true;
    for (const QRectF& dot : dotRects()) {
        QPainterPath capsule;
        capsule.addRoundedRect(dot, kDotHeight / 2, kDotHeight / 2);
        painter.fillPath(capsule, first ? c.accent : c.strokeStrong);
        first = false;
    }
}

QString QueueWaitingNote::textFor(int count) { return QStringLiteral("%1 more waiting").arg(count); }

QueueWaitingNote::QueueWaitingNote(int count, QWidget* parent) : QWidget(parent) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    auto* layout = new QHBoxLayout(this);
    // 10 below the 1-pixel line along the top edge.
    layout->setContentsMargins(0, 1 + 10, 0, 0);
    layout->setSpacing(6);
    auto* icon = new ItsmIcon(ItsmGlyphs::inbox(), 14, c.textSecondary);
    auto* holder = new QVBoxLayout;
    holder->setContentsMargins(0, 1, 0, 0);  // 1 lower than the text's top
    holder->addWidget(icon);
    holder->addStretch();
    layout->addLayout(holder);
    label_ = new ItsmTextLabel(textFor(count), theme->typography->caption, c.textSecondary);
    layout->addWidget(label_, 1);
}

void QueueWaitingNote::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, width(), 1), ItsmTheme::of(this)->colors->divider);
}

QString QueueUpNext::textFor(const QStringList& titles) { return QStringLiteral("Next: ") + titles.join(QStringLiteral(" · ")); }

QueueUpNext::QueueUpNext(const QStringList& titles, QWidget* parent) : QWidget(parent) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new ItsmTextLabel(textFor(titles), theme->typography->caption, theme->colors->textSecondary);
    label_->setMaxLines(2);
    layout->addWidget(label_);
}
