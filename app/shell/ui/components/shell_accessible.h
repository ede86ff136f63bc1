#pragma once
// The accessibility nodes of the shell's own views, given to Qt through one factory. A view
// that wants its own node implements `ShellAccessibleNode`: a role and name, with or without
// children; the role `NoRole` makes a decorative part that reports no node at all. Live regions
// are emulated: a change of the region's text sends NameChanged and then Alert for its node.

#include <QAccessible>
#include <QString>

class QWidget;

class ShellAccessibleNode {
public:
    virtual ~ShellAccessibleNode() = default;
    virtual QAccessible::Role shellRole() const = 0;
    virtual QString shellName() const = 0;
    // A leaf speaks for everything drawn inside it.
    virtual bool shellLeaf() const { return true; }
};

namespace ShellAccessible {

// Installs the factory once per process.
void install();
// Tells assistive technology that the live region `widget` changed (polite).
void announce(QWidget* widget);
// Drops the node Qt made for `widget` while it was still being constructed (a base class that
// names itself asks for one before the widget is a node of its own); the next query makes it
// through the factory.
void refresh(QWidget* widget);

}  // namespace ShellAccessible
