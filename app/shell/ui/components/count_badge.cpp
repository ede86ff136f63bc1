/*
 * Draws a count as a rounded pill whose width follows its text. The badge itself paints just the
 * background; the digits are child widgets that the animated counter obtains through a callback,
 * built with the badge's own text and font. The size hint measures with the same two, so a change
 * to the wording or the font has to go through them to keep pill and digits in step.
 */
#include "app/shell/ui/components/count_badge.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "app/itsm/ui/foundation/entrance.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

// Side padding of the number: a single digit keeps the badge at its minimum size.
double padX(bool compact) { return compact ? 4 : 5; }

// The number itself, drawn in the badge's font and the on-accent colour.
class BadgeNumber : public QWidget {
public:
    BadgeNumber(QString text, QFont font, QWidget* parent = nullptr) : QWidget(parent), text_(std::move(text)), font_(std::move(font)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override {
        // Rounded up, so that a fractional text width such as 6.2 gets 7 px and is not clipped.
        const QFontMetricsF metrics(font_);
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))), static_cast<int>(std::ceil(metrics.height())));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font_);
        painter.setPen(ItsmTheme::of(this)->colors->onAccent);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
    }

private:
    QString text_;
    QFont font_;
};

}  // namespace

CountBadge::CountBadge(int count, bool compact, QWidget* parent) : QWidget(parent), count_(count), compact_(compact) {
    ShellAccessible::install();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    number_ = new AnimatedCount(count_, [this](int value) { return new BadgeNumber(text(value), font()); });
    layout->addWidget(number_, 0, Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Negative counts show as 0; 99 shows as itself and 100 as 99+.
QString CountBadge::text(int count) { return count >= 100 ? QStringLiteral("99+") : QString::number(std::max(0, count)); }

QFont CountBadge::font() const {
    // A fixed pixel size: the badge does not follow the reader's text scale.
    QFont font = ItsmTheme::of(this)->typography->micro.font();
    font.setPixelSize(compact_ ? 10 : 11);
    font.setWeight(QFont::Bold);
    return font;
}

void CountBadge::setCount(int count) {
    if (count == count_) return;
    count_ = count;
    number_->setValue(count);
    // The size hint depends on the count: going from 9 to 10 can widen the pill, so the layout has
    // to ask again.
    updateGeometry();
}

QSize CountBadge::sizeHint() const {
    const int side = compact_ ? 15 : 18;
    const QFontMetricsF metrics(font());
    // The pill is never narrower than it is high: at normal size a 7 px digit gives 7 + 10 = 17
    // and is raised to 18, while a 14 px number gives 24.
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(text(count_)) + 2 * padX(compact_)));
    return QSize(std::max(side, width), side);
}

void CountBadge::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    const double radius = box.height() / 2;
    painter.setBrush(theme->colors->accent);
    if (theme->variant() == ItsmVariant::highContrast) {
        painter.setPen(QPen(theme->colors->textPrimary, 1));
        // The 1 px outline is centred on its path, so half a pixel of inset keeps it inside the
        // widget.
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    } else {
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(box, radius, radius);
    }
}
