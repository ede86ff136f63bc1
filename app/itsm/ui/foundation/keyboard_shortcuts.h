#pragma once
// The app-wide focus keys above a subtree: Tab and Shift+Tab move to the next and previous
// control (also from a text field), and the arrows move focus to the nearest control in that
// direction, passing over text fields, never while a text field has the focus. Controls below
// see arrow keys first; only the arrows they leave reach this view.

#include <QWidget>

class ItsmKeyboardShortcuts : public QWidget {
public:
    explicit ItsmKeyboardShortcuts(QWidget* child = nullptr, QWidget* parent = nullptr);
    ~ItsmKeyboardShortcuts() override;

    void setChild(QWidget* child);
    QWidget* child() const { return child_; }

    // Focus to the next (or previous) control of this subtree in focus-chain order, wrapping.
    bool moveFocus(bool forward);
    // Focus to the nearest control beyond the focused one towards `arrow` (an arrow key).
    bool moveFocusToward(int arrow);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    class TabFilter;
    bool handleTab(QWidget* receiver, const QKeyEvent& event);
    bool isControl(const QWidget* widget) const;

    QWidget* child_ = nullptr;
    TabFilter* tabFilter_ = nullptr;
};
