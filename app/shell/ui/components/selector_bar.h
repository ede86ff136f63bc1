#pragma once
// A segmented tab bar: one tab per `SelectorTab` in a wrapping row, an accent bar under the
// selected one. Left and Right move the selection by one (wrapping around), Home and End to
// the ends; selecting by key calls `onSelect` and moves the focus to that tab.

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/itsm/ui/foundation/pressable.h"
#include "app/shell/ui/components/shell_accessible.h"

class CountBadge;
class ShellLabel;

struct SelectorTab {
    QString label;
    int count = 0;                      // 0: none
    std::optional<QString> countLabel;  // spoken instead of the bare count ("3 unread")
    bool operator==(const SelectorTab&) const = default;
};

class SelectorBarTab : public ItsmPressable {
public:
    SelectorBarTab(const SelectorTab& tab, QWidget* parent = nullptr);
    void setTab(const SelectorTab& tab);
    void setTabSelected(bool selected);
    bool tabSelected() const { return selected_; }
    const SelectorTab& tab() const { return tab_; }
    CountBadge* badge() const { return badge_; }
    // The label assistive technology speaks.
    static QString spokenLabel(const SelectorTab& tab);
    QSize sizeHint() const override;

    static constexpr int kMinHeight = 40;
    static constexpr int kIndicatorInset = 12;

protected:
    void paintContent(QPainter& painter, const ItsmPressState& state) override;
    bool event(QEvent* event) override;

private:
    void restyle();

    SelectorTab tab_;
    bool selected_ = false;
    ShellLabel* text_;
    CountBadge* badge_ = nullptr;
};

class SelectorBar : public QWidget, public ShellAccessibleNode {
public:
    SelectorBar(std::vector<SelectorTab> tabs, int selected, std::function<void(int)> onSelect, QString semanticsLabel,
                QMargins insets = {}, QWidget* parent = nullptr);

    // New tabs and selection; tabs at the same positions are kept (with their focus).
    void setTabs(std::vector<SelectorTab> tabs, int selected);
    int selected() const { return selected_; }
    int count() const { return static_cast<int>(tabs_.size()); }
    SelectorBarTab* tab(int index) const;

    QAccessible::Role shellRole() const override { return QAccessible::PageTabList; }
    QString shellName() const override { return semanticsLabel_; }
    bool shellLeaf() const override { return false; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void select(int index, bool moveFocus);

    std::vector<SelectorBarTab*> tabs_;
    int selected_;
    std::function<void(int)> onSelect_;
    QString semanticsLabel_;
};
