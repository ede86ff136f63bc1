#pragma once
// The app's one native window holds the app's pages and, while the window-mode controller has
// it in card mode, the card host beside them: whichever is not on show stays in the tree, laid
// out but off stage. While the card is measured the pages stay on screen and the card is laid
// out off stage, where its height can be read. While the card is up the pages' animations stand
// still; they go on when the pages are back.

#include <QPointer>
#include <QWidget>

#include "app/itsm/change_notifier.h"
#include "app/itsm/ui/foundation/keyboard_shortcuts.h"
#include "app/itsm/ui/foundation/tick_gate.h"
#include "app/itsm/window/card_host.h"
#include "app/model/observable.h"

class WindowModeController;

class ItsmWindowSwitch : public QWidget, public ItsmTickGate {
public:
    // `child`: the app's pages (an empty box when none).
    explicit ItsmWindowSwitch(WindowModeController* controller, QWidget* child = nullptr, QWidget* parent = nullptr);
    ~ItsmWindowSwitch() override;

    void setController(WindowModeController* controller);
    WindowModeController* controller() const { return controller_; }
    QWidget* child() const { return child_; }
    // The card host while the controller is in card mode, else null.
    ItsmCardHost* cardHost() const { return cardHost_; }
    // The card is on show: card mode and not measuring.
    bool cardUp() const;
    // Whether `widget` (the pages or the card host) is on stage now.
    bool onStage(const QWidget* widget) const;
    // The pages tick while the card is not up; the card host always.
    bool ticksBelow(const QWidget* child) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void relayout();

    WindowModeController* controller_ = nullptr;
    QPointer<QWidget> child_;
    QPointer<ItsmKeyboardShortcuts> cardShortcuts_;
    QPointer<ItsmCardHost> cardHost_;
    bool pagesPaused_ = false;
    ChangeNotifier::Subscription controllerWatch_;
};

// The window switch over `child`, following `ItsmRuntime::window` (the app's root wraps its pages
// with it).
QWidget* itsmWindowBuilder(QWidget* child = nullptr);
