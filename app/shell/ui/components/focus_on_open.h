#pragma once
// The focus keeper around every surface of the shell window. Each opening of the surface puts
// the keyboard focus on its first useful control (never a caption button or the navigation
// chrome); when the focused control goes away, or the application comes back to the
// foreground with nothing focused, the focus goes back to that first control after the frame,
// but only while the surface is the live one and the shell owns the window. Escape that no
// control inside handled means "back".

#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/shell/app/shell_window.h"

// Marks views that focus-first passes over, with everything inside them: the window's caption
// buttons and the navigation chrome of the main window.
class ShellFocusSkipped {
public:
    virtual ~ShellFocusSkipped() = default;
};

class _FocusOnOpen : public QWidget {
public:
    _FocusOnOpen(int openSerial, ShellSurface surface, QWidget* child, std::function<void()> onEscape, std::function<bool()> isActive,
                 QWidget* parent = nullptr);
    ~_FocusOnOpen() override;

    // A rebuild with the same serial and surface keeps the focus untouched; a new opening or
    // another surface focuses the first control after the frame.
    void setInputs(int openSerial, ShellSurface surface, std::function<void()> onEscape, std::function<bool()> isActive);

    QWidget* child() const { return child_; }
    QWidget* last() const { return last_; }
    bool restorePending() const { return restorePending_; }

    // The first control focus-first would choose, or none.
    QWidget* firstControl() const;
    void _focusFirst(bool orScope = true);
    bool _lost(bool onResume) const;
    bool _lastControlRemoved() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onFocusChange(QWidget* now);
    void remember(QWidget* control);
    void scheduleFocusFirst();
    void scheduleRestore(bool onResume, bool afterRemoval = false);

    int openSerial_;
    ShellSurface surface_;
    QWidget* child_;
    std::function<void()> onEscape_;
    std::function<bool()> isActive_;
    QPointer<QWidget> last_;
    bool remembered_ = false;  // a control was remembered (it may be deleted since)
    bool restorePending_ = false;
    int openGeneration_ = 0;
    QMetaObject::Connection focusWatch_;
    QMetaObject::Connection stateWatch_;
};
