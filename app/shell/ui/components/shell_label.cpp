#include "app/shell/ui/components/shell_label.h"

#include "app/shell/ui/components/shell_accessible.h"

ShellLabel::ShellLabel(QString text, StyleOf style, ColorOf color, QWidget* parent)
    : ItsmTextLabel(std::move(text), ItsmTextStyle{}, QColor(), parent), style_(std::move(style)), color_(std::move(color)) {
    ShellAccessible::install();
    restyle();
    ShellAccessible::refresh(this);
}

ShellLabel::StyleOf ShellLabel::style(ItsmTextStyle ItsmTypography::*member) {
    return [member](const ItsmTheme& theme) { return (*theme.typography).*member; };
}

ShellLabel::ColorOf ShellLabel::primary() {
    return [](const ItsmTheme& theme, const ShellColors&) { return theme.colors->textPrimary; };
}

ShellLabel::ColorOf ShellLabel::secondary() {
    return [](const ItsmTheme& theme, const ShellColors&) { return theme.colors->textSecondary; };
}

void ShellLabel::setStyleOf(StyleOf style) {
    style_ = std::move(style);
    restyle();
}

void ShellLabel::setColorOf(ColorOf color) {
    color_ = std::move(color);
    restyle();
}

void ShellLabel::restyle() {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    setStyle(shellScaled(style_(*theme), this));
    setColor(color_(*theme, ShellColors::forVariant(theme->variant())));
}

bool ShellLabel::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType() || event->type() == QEvent::ParentChange) restyle();
    return ItsmTextLabel::event(event);
}
