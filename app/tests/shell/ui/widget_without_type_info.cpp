// Built without run-time type information, as the web engine's classes are.
#include <QWidget>

namespace {

class WidgetWithoutTypeInfo : public QWidget {
public:
    using QWidget::QWidget;
};

}  // namespace

QWidget* makeWidgetWithoutTypeInfo(QWidget* parent) { return new WidgetWithoutTypeInfo(parent); }
