#include "app/shell/ui/components/marks.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "app/shell/ui/shell_theme.h"

namespace {

const QString kExample = QStringLiteral("EXAMPLE");
constexpr double kTagPadX = 5;
constexpr double kTagPadY = 1;

}  // namespace

ExampleTag::ExampleTag(QWidget* parent) : QWidget(parent) {
    ShellAccessible::install();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont ExampleTag::font() const {
    QFont font = ItsmTheme::of(this)->typography->micro.font();
    font.setPixelSize(10);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
}

QSize ExampleTag::sizeHint() const {
    const QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(kExample) + 2 * kTagPadX + 2)),
                 static_cast<int>(std::ceil(metrics.height() + 2 * kTagPadY + 2)));
}

void ExampleTag::paintEvent(QPaintEvent*) {
    const ShellColors& shell = ShellColors::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(shell.exampleBorder, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    painter.setFont(font());
    painter.setPen(shell.exampleText);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, kExample);
}

UnreadDot::UnreadDot(bool unread, QWidget* parent) : QWidget(parent), unread_(unread) {
    ShellAccessible::install();
    setFixedSize(kSize, kSize);
}

void UnreadDot::paintEvent(QPaintEvent*) {
    if (!unread_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ItsmTheme::of(this)->colors->accent);
    painter.drawEllipse(QRectF(rect()));
}
