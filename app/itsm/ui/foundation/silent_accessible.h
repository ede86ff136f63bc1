#pragma once
// The accessibility node of a widget that assistive technology passes over: it says nothing, has
// no children and is invisible. Used where the control around a widget carries the label (a
// glyph inside a button) or where Qt lists a window the user never reaches (a tooltip bubble).

#include <QAccessibleWidget>

class SilentAccessible : public QAccessibleWidget {
public:
    explicit SilentAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = true;
        return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};
