#pragma once
// Writing direction of text written by the organisation: each piece takes the direction of its
// own first strong character, so a Hebrew or Arabic sentence lines up right to left inside an
// otherwise left-to-right view (and the reverse).

#include <QString>

#include <optional>

#include "app/itsm/ui/foundation/text_label.h"

class QWidget;

namespace ItsmBidi {

// Right to left at the first code point of a right-to-left block; left to right at the first
// other letter; none when no such code point comes (digits, punctuation, marks never decide).
std::optional<Qt::LayoutDirection> directionOf(const QString& text);

// `child` itself; placed under the direction of `text` only when that differs from the ambient
// direction of `context` (the child's own parent when `context` is null).
QWidget* wrap(const QWidget* context, const QString& text, QWidget* child);

}  // namespace ItsmBidi

// Plain text in one style that lines up by its own direction.
class ItsmAutoDirText : public ItsmTextLabel {
public:
    ItsmAutoDirText(QString text, ItsmTextStyle style, QColor color, QWidget* parent = nullptr);
    void setText(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyDirection();
};
