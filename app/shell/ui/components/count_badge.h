#pragma once
// A pill with a count in the accent colours ("99+" from 100 on). Its text is not scaled with the
// reader's text size, the number animates between values, and it is hidden from assistive
// technology: its owner speaks the count.

#include <QWidget>

#include "app/shell/ui/components/shell_accessible.h"

class AnimatedCount;

class CountBadge : public QWidget, public ShellAccessibleNode {
public:
    explicit CountBadge(int count, bool compact = false, QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return count_; }
    bool compact() const { return compact_; }
    // The text shown for `count`.
    static QString text(int count);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QAccessible::Role shellRole() const override { return QAccessible::NoRole; }
    QString shellName() const override { return {}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font() const;

    int count_;
    bool compact_;
    AnimatedCount* number_ = nullptr;
};
