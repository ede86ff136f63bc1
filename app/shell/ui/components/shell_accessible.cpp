#include "app/shell/ui/components/shell_accessible.h"

#include <QAccessibleWidget>
#include <QWidget>

#include "app/itsm/ui/foundation/silent_accessible.h"
#include "app/platform/inspectable.h"

namespace {

class NodeAccessible : public QAccessibleWidget {
public:
    NodeAccessible(QWidget* widget, const ShellAccessibleNode* node)
        : QAccessibleWidget(widget, node->shellRole()), node_(node) {}
    QAccessible::Role role() const override { return node_->shellRole(); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return node_->shellName();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return static_cast<int>(children().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QAccessibleInterface*> nodes = children();
        return index >= 0 && index < nodes.size() ? nodes.at(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return static_cast<int>(children().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

private:
    // A leaf has none; a container leaves out the parts that report no node.
    QList<QAccessibleInterface*> children() const {
        QList<QAccessibleInterface*> nodes;
        if (node_->shellLeaf()) return nodes;
        for (int at = 0; at < QAccessibleWidget::childCount(); ++at) {
            QAccessibleInterface* node = QAccessibleWidget::child(at);
            if (node != nullptr && !(node->role() == QAccessible::NoRole && node->state().invisible)) nodes.append(node);
        }
        return nodes;
    }

    const ShellAccessibleNode* node_;
};

QAccessibleInterface* shellFactory(const QString&, QObject* object) {
    if (!itsmInspectable(object)) return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    const auto* node = dynamic_cast<const ShellAccessibleNode*>(object);
    if (widget == nullptr || node == nullptr) return nullptr;
    if (node->shellRole() == QAccessible::NoRole) return new SilentAccessible(widget);
    return new NodeAccessible(widget, node);
}

}  // namespace

namespace ShellAccessible {

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(&shellFactory);
        return true;
    }();
    (void)installed;
}

void announce(QWidget* widget) {
    if (widget == nullptr) return;
    for (const QAccessible::Event type : {QAccessible::NameChanged, QAccessible::Alert}) {
        QAccessibleEvent event(widget, type);
        if (QAccessible::isActive()) {
            QAccessible::updateAccessibility(&event);
            continue;
        }
        // Qt drops updates while no platform bridge listens (the offscreen platform has none);
        // an installed update handler still hears the region.
        const QAccessible::UpdateHandler handler = QAccessible::installUpdateHandler(nullptr);
        QAccessible::installUpdateHandler(handler);
        if (handler != nullptr) handler(&event);
    }
}

void refresh(QWidget* widget) {
    if (widget == nullptr) return;
    if (QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(node));
}

}  // namespace ShellAccessible
