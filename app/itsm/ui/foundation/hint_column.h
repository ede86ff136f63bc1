#pragma once
// A widget whose size hint adds up its layout's hints. A plain widget's hint measures its
// children's heights at the width of that hint, which for a long text is the whole text on one
// line: a width it is never shown at, and each width costs the text a shaping pass.

#include <QLayout>
#include <QWidget>

class ItsmHintColumn : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return layout() != nullptr ? layout()->sizeHint() : QWidget::sizeHint(); }
};
