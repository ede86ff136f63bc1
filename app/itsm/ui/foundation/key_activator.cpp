#include "app/itsm/ui/foundation/key_activator.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "app/itsm/ui/foundation/alt_guard.h"

namespace {

int normalisedKey(int key) { return key == Qt::Key_Backtab ? Qt::Key_Tab : key; }

bool editable(const QWidget* widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget)) return !rich->isReadOnly();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
    return false;
}

}  // namespace

bool itsmIsTextField(const QWidget* widget) {
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (editable(at)) return true;
        if (at->isWindow()) break;
    }
    return false;
}

bool itsmFocusInTextField() { return itsmIsTextField(QApplication::focusWidget()); }

bool ItsmKeyActivator::accepts(const QKeyEvent& event) const { return accepts(event, event.modifiers()); }

bool ItsmKeyActivator::accepts(const QKeyEvent& event, Qt::KeyboardModifiers keyboard) const {
    if (event.type() != QEvent::KeyPress) return false;
    if (normalisedKey(event.key()) != normalisedKey(key)) return false;
    if (ItsmAltGuard::held(ItsmModifier::control, keyboard) || ItsmAltGuard::held(ItsmModifier::meta, keyboard)) return false;
    if (ItsmAltGuard::held(ItsmModifier::shift, keyboard) != shift) return false;
    if (ItsmAltGuard::held(ItsmModifier::alt, keyboard)) return false;
    if (skipInText && itsmFocusInTextField()) return false;
    return true;
}
