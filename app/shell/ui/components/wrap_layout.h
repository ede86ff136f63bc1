#pragma once
// A row of widgets that wraps onto further lines when the width runs out: items keep their size
// hints (cut to the width when one alone is wider), `spacing` apart on a line and `lineSpacing`
// between lines.

#include <QLayout>
#include <QList>

class ShellWrapLayout : public QLayout {
public:
    explicit ShellWrapLayout(QWidget* parent = nullptr, int spacing = 0, int lineSpacing = 0);
    ~ShellWrapLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

    // The number of lines at `width` (tests).
    int lineCount(int width) const;

private:
    int arrange(const QRect& rect, bool apply, int* lines = nullptr) const;

    QList<QLayoutItem*> items_;
    int spacing_;
    int lineSpacing_;
};
