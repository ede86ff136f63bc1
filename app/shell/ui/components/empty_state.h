#pragma once
// The block shown where a list is empty: a 72 px circle with the glyph, the title below it
// (centred, a heading) and an optional action. The whole block is a polite live region: it is
// announced when it appears and whenever its title changes.

#include <QWidget>

#include "app/itsm/ui/foundation/glyph.h"
#include "app/shell/ui/components/shell_accessible.h"

class ShellLabel;

class ShellEmptyState : public QWidget, public ShellAccessibleNode {
public:
    // `action` (optional) is taken over.
    ShellEmptyState(const ItsmGlyph& glyph, QString title, QWidget* action = nullptr, bool positive = false,
                    QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    QWidget* action() const { return action_; }
    bool positive() const { return positive_; }

    QAccessible::Role shellRole() const override { return QAccessible::Grouping; }
    QString shellName() const override { return title(); }
    bool shellLeaf() const override { return false; }

    static constexpr int kCircle = 72;
    static constexpr int kGlyph = 36;

protected:
    void showEvent(QShowEvent* event) override;

private:
    class Circle;
    ShellLabel* title_;
    QWidget* action_;
    bool positive_;
    bool announced_ = false;
};
