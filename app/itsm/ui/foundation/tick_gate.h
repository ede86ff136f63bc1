#pragma once
// Animations of views that are off screen stand still. A view that can take one of its children
// off screen (the window frame while the window is hidden, the window switch while the card holds
// the window) is a tick gate: while it says a child does not tick, the animations below that
// child ask for no further frames, and when the child ticks again the gate tells them to go on.

class QWidget;

class ItsmTickGate {
public:
    virtual ~ItsmTickGate() = default;
    // Whether the animations below `child`, one of this gate's own children, may run now.
    virtual bool ticksBelow(const QWidget* child) const = 0;
};

// An animation that stops asking for frames while a gate above it is shut.
class ItsmPausableAnimation {
public:
    virtual ~ItsmPausableAnimation() = default;
    // A gate above opened again: asks for frames again when there is still something to move.
    virtual void resumeTicking() = 0;
};

// Whether `widget`'s animations may run: every gate above it lets its branch tick.
bool itsmTickingAt(const QWidget* widget);
// Tells `root` and every paused animation below it to go on (each checks its gates again).
void itsmResumeTickingBelow(QWidget* root);
