#pragma once
// The key binding every own control uses: one key, fired only when no other modifier is held
// (Alt as the Alt guard judges it), and optionally not while a text field has the focus.

#include <Qt>

class QKeyEvent;
class QWidget;

enum class ItsmModifier { alt, control, shift, meta };

struct ItsmKeyActivator {
    int key = 0;             // Qt::Key; Shift+Tab arrives as Backtab and counts as Tab
    bool shift = false;      // whether Shift must be held (false: it must not be)
    bool skipInText = false; // not while a text field has the focus

    // False for a release, another key, Control, Meta, a wrong Shift state or a held Alt; false
    // in a text field when `skipInText`; true otherwise, repeats included. `keyboard` is the
    // modifier state at the event (the event's own when absent).
    bool accepts(const QKeyEvent& event) const;
    bool accepts(const QKeyEvent& event, Qt::KeyboardModifiers keyboard) const;
};

// Whether `widget` is an editable text field or lies inside one.
bool itsmIsTextField(const QWidget* widget);
// Whether the application's focus is in a text field.
bool itsmFocusInTextField();
