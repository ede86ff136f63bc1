#include "app/itsm/ui/foundation/bidi.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStringView>
#include <QWidget>

namespace {

// Blocks that decide right to left as a whole, their digits and punctuation included.
bool inRightToLeftBlock(char32_t code) {
    return (code >= 0x0590 && code <= 0x08FF) || (code >= 0xFB1D && code <= 0xFDFF) || (code >= 0xFE70 && code <= 0xFEFF) ||
           (code >= 0x10800 && code <= 0x10FFF) || (code >= 0x1E800 && code <= 0x1EFFF);
}

Qt::LayoutDirection ambientOf(const QWidget* context) {
    return context != nullptr ? context->layoutDirection() : QGuiApplication::layoutDirection();
}

}  // namespace

namespace ItsmBidi {

std::optional<Qt::LayoutDirection> directionOf(const QString& text) {
    for (const char32_t code : QStringView(text).toUcs4()) {
        if (inRightToLeftBlock(code)) return Qt::RightToLeft;
        if (code < U'A') continue;
        if (QChar::isLetter(code)) return Qt::LeftToRight;
    }
    return std::nullopt;
}

QWidget* wrap(const QWidget* context, const QString& text, QWidget* child) {
    if (child == nullptr) return child;
    const auto direction = directionOf(text);
    if (!direction) return child;
    if (*direction == ambientOf(context != nullptr ? context : child->parentWidget())) return child;
    child->setLayoutDirection(*direction);
    return child;
}

}  // namespace ItsmBidi

ItsmAutoDirText::ItsmAutoDirText(QString text, ItsmTextStyle style, QColor color, QWidget* parent)
    : ItsmTextLabel(std::move(text), std::move(style), color, parent) {
    applyDirection();
}

void ItsmAutoDirText::setText(const QString& text) {
    ItsmTextLabel::setText(text);
    applyDirection();
}

void ItsmAutoDirText::changeEvent(QEvent* event) {
    ItsmTextLabel::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::LayoutDirectionChange) applyDirection();
}

void ItsmAutoDirText::applyDirection() {
    // The ambient direction is the parent's: a direction set here must not count as ambient.
    const auto direction = ItsmBidi::directionOf(text());
    const Qt::LayoutDirection ambient = ambientOf(parentWidget());
    if (direction && *direction != ambient) {
        if (!testAttribute(Qt::WA_SetLayoutDirection) || layoutDirection() != *direction) setLayoutDirection(*direction);
    } else if (testAttribute(Qt::WA_SetLayoutDirection)) {
        unsetLayoutDirection();
    }
}
