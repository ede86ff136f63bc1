#pragma once
// The kit's small marks: the "EXAMPLE" tag on example content, the unread dot of a row and the
// brand mark at a size.

#include <QWidget>

#include "app/itsm/ui/foundation/brand_mark.h"
#include "app/shell/ui/components/shell_accessible.h"

class ExampleTag : public QWidget, public ShellAccessibleNode {
public:
    explicit ExampleTag(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QAccessible::Role shellRole() const override { return QAccessible::StaticText; }
    QString shellName() const override { return QStringLiteral("Example"); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font() const;
};

// An 8 × 8 box holding an accent dot while `unread`; hidden from assistive technology.
class UnreadDot : public QWidget, public ShellAccessibleNode {
public:
    explicit UnreadDot(bool unread, QWidget* parent = nullptr);
    bool unread() const { return unread_; }
    QAccessible::Role shellRole() const override { return QAccessible::NoRole; }
    QString shellName() const override { return {}; }
    static constexpr int kSize = 8;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool unread_;
};

class ShellMark : public VarnMark {
public:
    explicit ShellMark(int size, QWidget* parent = nullptr) : VarnMark(size, parent) {}
};
