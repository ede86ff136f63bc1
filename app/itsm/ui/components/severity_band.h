#pragma once
// The coloured band naming a notice's severity: glyph and word in the theme's pair for it.

#include <QWidget>

#include "app/itsm/model/render_spec.h"
#include "app/itsm/ui/foundation/glyph.h"

class ItsmTextLabel;

class SeverityBand : public QWidget {
public:
    explicit SeverityBand(NoticeSeverity severity, QWidget* parent = nullptr);

    NoticeSeverity severity() const { return severity_; }
    QString text() const;
    const ItsmGlyph& glyph() const;
    QColor background() const;
    QColor foreground() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    NoticeSeverity severity_;
    ItsmIcon* icon_ = nullptr;
    ItsmTextLabel* label_ = nullptr;
};
