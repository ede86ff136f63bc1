#include "app/itsm/ui/foundation/glass_backdrop.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

GlassBackdrop::GlassBackdrop(QWidget* child, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setChild(child);
    resolve();
}

void GlassBackdrop::setChild(QWidget* child) {
    if (child == child_) return;
    if (child_ != nullptr) {
        layout()->removeWidget(child_);
        child_->deleteLater();
    }
    child_ = child;
    if (child_ != nullptr) layout()->addWidget(child_);
}

void GlassBackdrop::resolve() {
    // Resolved from above this backdrop, so a theme placed here before does not answer itself.
    ItsmThemePtr theme = ItsmTheme::of(parent());
    const std::optional<AppearanceState> media = ItsmMedia::of(this);
    if (media && media->disableAnimations) theme = theme->reducedCopy();
    if (theme == resolved_) return;
    resolved_ = theme;
    ItsmTheme::place(this, resolved_);
}

bool GlassBackdrop::event(QEvent* event) {
    // Above-theme changes and a new parent re-resolve; the announcement of our own placement
    // arrives here too and settles at once (same theme).
    if (event->type() == ItsmTheme::changeEventType() || event->type() == QEvent::ParentChange) resolve();
    return QWidget::event(event);
}

void GlassBackdrop::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), resolved_->radii->card, resolved_->radii->card);
    painter.fillPath(box, resolved_->colors->background);
}
