#pragma once
// A card of label/value rows under an optional heading. Rows are 2 px apart; the label stands in
// a column of `labelWidth` before the value, or above it once the text scale makes 14 px larger
// than 18 px. Each row is one accessibility container named by its label and value; its
// optional trailing button is the only thing inside it.

#include <QWidget>

#include <vector>

#include "app/shell/ui/components/shell_accessible.h"

class CopyIconButton;
class QGridLayout;
class ShellLabel;

struct SettingsRowData {
    QString label;
    QString value;
    bool mono = false;                  // an identifier: the monospaced style
    CopyIconButton* trailing = nullptr;  // taken over by the row
};

class SettingsRow : public QWidget, public ShellAccessibleNode {
public:
    enum class Position { only, first, middle, last };
    SettingsRow(const SettingsRowData& data, int labelWidth, Position position, QWidget* parent = nullptr);

    bool stacked() const { return stacked_; }
    ShellLabel* labelText() const { return label_; }
    ShellLabel* valueText() const { return value_; }
    CopyIconButton* trailing() const { return trailing_; }
    // Corner radii at the top and the bottom.
    double topRadius() const;
    double bottomRadius() const;

    QAccessible::Role shellRole() const override { return QAccessible::Grouping; }
    QString shellName() const override;
    bool shellLeaf() const override { return false; }

    static constexpr int kMinHeight = 44;
    // Whether rows stack at the text scale where `context` lies.
    static bool stacksAt(const QObject* context);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void arrange();

    ShellLabel* label_;
    ShellLabel* value_;
    CopyIconButton* trailing_;
    QGridLayout* grid_;
    int labelWidth_;
    Position position_;
    bool stacked_ = false;
    bool arranged_ = false;
};

class SettingsGroup : public QWidget {
public:
    SettingsGroup(QString title, const std::vector<SettingsRowData>& rows, int labelWidth, QWidget* parent = nullptr);
    ShellLabel* heading() const { return heading_; }
    const std::vector<SettingsRow*>& rows() const { return rows_; }

    static constexpr int kRowGap = 2;

private:
    ShellLabel* heading_ = nullptr;
    std::vector<SettingsRow*> rows_;
};
