#include "app/itsm/ui/components/severity_band.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"

SeverityBand::SeverityBand(NoticeSeverity severity, QWidget* parent) : QWidget(parent), severity_(severity) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    auto* layout = new QHBoxLayout(this);
    const QMarginsF band = theme->spacing->band;
    layout->setContentsMargins(static_cast<int>(band.left()), static_cast<int>(band.top()), static_cast<int>(band.right()),
                               static_cast<int>(band.bottom()));
    layout->setSpacing(8);
    icon_ = new ItsmIcon(glyph(), 16, foreground());
    label_ = new ItsmTextLabel(text(), theme->typography->bodySmallStrong, foreground());
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addWidget(label_, 1, Qt::AlignVCenter);
    // One node for assistive technology: the word speaks for the band.
    setAccessibleName(text());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString SeverityBand::text() const {
    switch (severity_) {
        case NoticeSeverity::info: return QStringLiteral("Information");
        case NoticeSeverity::warning: return QStringLiteral("Warning");
        case NoticeSeverity::critical: return QStringLiteral("Critical · action required");
    }
    return {};
}

const ItsmGlyph& SeverityBand::glyph() const {
    switch (severity_) {
        case NoticeSeverity::info: return ItsmGlyphs::info();
        case NoticeSeverity::warning: return ItsmGlyphs::warning();
        case NoticeSeverity::critical: return ItsmGlyphs::octagon();
    }
    return ItsmGlyphs::info();
}

QColor SeverityBand::background() const {
    const ItsmColors& c = *ItsmTheme::of(this)->colors;
    switch (severity_) {
        case NoticeSeverity::info: return c.infoBackground;
        case NoticeSeverity::warning: return c.cautionBackground;
        case NoticeSeverity::critical: return c.criticalBackground;
    }
    return c.infoBackground;
}

QColor SeverityBand::foreground() const {
    const ItsmColors& c = *ItsmTheme::of(this)->colors;
    switch (severity_) {
        case NoticeSeverity::info: return c.infoForeground;
        case NoticeSeverity::warning: return c.cautionForeground;
        case NoticeSeverity::critical: return c.criticalForeground;
    }
    return c.infoForeground;
}

void SeverityBand::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), theme->radii->control, theme->radii->control);
    painter.fillPath(box, background());
}

bool SeverityBand::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) {
        icon_->setColor(foreground());
        label_->setColor(foreground());
    }
    return QWidget::event(event);
}
