#include "app/itsm/ui/components/labelled_node.h"
#include "app/platform/inspectable.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class LabelledAccessible : public QAccessibleWidget {
public:
    explicit LabelledAccessible(LabelledNode* node) : QAccessibleWidget(node, QAccessible::Grouping) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<LabelledNode*>(widget())->label();
        return {};
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = static_cast<LabelledNode*>(widget())->label().isEmpty() || !widget()->isVisible();
        return s;
    }
    // The visible content is not read: the label says it.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* labelledFactory(const QString&, QObject* object) {
    if (!itsmInspectable(object)) return nullptr;
    if (auto* node = dynamic_cast<LabelledNode*>(object)) return new LabelledAccessible(node);
    return nullptr;
}

void installOnce() {
    static const bool installed = [] {
        QAccessible::installFactory(&labelledFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

LabelledNode::LabelledNode(QString label, bool live, QWidget* parent) : QWidget(parent), label_(std::move(label)), live_(live) {
    installOnce();
    setAccessibleName(label_);
}

void LabelledNode::setLabel(const QString& label) {
    if (label == label_) return;
    label_ = label;
    setAccessibleName(label_);
    if (live_ && !label_.isEmpty()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}
