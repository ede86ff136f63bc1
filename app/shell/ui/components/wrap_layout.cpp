#include "app/shell/ui/components/wrap_layout.h"

#include <QWidget>

ShellWrapLayout::ShellWrapLayout(QWidget* parent, int spacing, int lineSpacing)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

ShellWrapLayout::~ShellWrapLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void ShellWrapLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* ShellWrapLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

void ShellWrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize ShellWrapLayout::sizeHint() const {
    // One line: the items side by side.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (shown++ > 0 ? spacing_ : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize ShellWrapLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int ShellWrapLayout::lineCount(int width) const {
    int lines = 0;
    arrange(QRect(0, 0, width, 0), false, &lines);
    return lines;
}

int ShellWrapLayout::arrange(const QRect& rect, bool apply, int* lines) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    int lineCount = 0;
    const bool rtl = parentWidget() != nullptr && parentWidget()->layoutDirection() == Qt::RightToLeft;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        QSize hint = item->sizeHint();
        hint.setWidth(std::min(hint.width(), std::max(1, area.width())));
        if (item->hasHeightForWidth()) hint.setHeight(item->heightForWidth(hint.width()));
        if (lineCount == 0) lineCount = 1;
        if (x > area.x() && x + hint.width() > area.x() + area.width()) {
            x = area.x();
            y += lineHeight + lineSpacing_;
            lineHeight = 0;
            ++lineCount;
        }
        if (apply) {
            QRect placed(QPoint(x, y), hint);
            if (rtl) placed.moveLeft(area.x() + area.right() - (x - area.x()) - hint.width() + 1);
            item->setGeometry(placed);
        }
        x += hint.width() + spacing_;
        lineHeight = std::max(lineHeight, hint.height());
    }
    if (lines != nullptr) *lines = lineCount;
    return y + lineHeight - rect.y() + m.bottom();
}
