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

// `child` itself; placed under the direction of `text` when that differs from the ambient
// direction of `context` (the child's own parent when `context` is null). A child that agrees
// with the ambient direction follows it until the ambient one changes (the child is placed in a
// container of the other direction): from then on it keeps the direction of its own text.
QWidget* wrap(const QWidget* context, const QString& text, QWidget* child);

// A label followed by a note on it, " (note)": each its own isolate, so controls left open in
// the label never reach the note and the note always follows the label in reading order.
QString withNote(const QString& label, const QString& note);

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
