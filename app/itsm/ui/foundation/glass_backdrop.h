#pragma once
// The card's rounded, opaque backdrop. It resolves the theme once and places exactly that theme
// (reduced-motion copy included) on everything inside it.

#include <QWidget>

#include "app/itsm/ui/theme/itsm_theme.h"

class GlassBackdrop : public QWidget {
public:
    explicit GlassBackdrop(QWidget* child = nullptr, QWidget* parent = nullptr);
    void setChild(QWidget* child);
    QWidget* child() const { return child_; }
    // The theme this backdrop resolved and placed on its subtree.
    ItsmThemePtr resolved() const { return resolved_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void resolve();

    QWidget* child_ = nullptr;
    ItsmThemePtr resolved_;
};
