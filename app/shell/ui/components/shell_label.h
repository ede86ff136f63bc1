#pragma once
// Plain text of the shell in one theme style and one colour role, both read again whenever the
// theme or the text scale changes. Never interpreted as markup. A label may be announced as a
// heading.

#include <functional>

#include "app/itsm/ui/foundation/text_label.h"
#include "app/shell/ui/components/shell_accessible.h"
#include "app/shell/ui/shell_theme.h"

class ShellLabel : public ItsmTextLabel, public ShellAccessibleNode {
public:
    using StyleOf = std::function<ItsmTextStyle(const ItsmTheme&)>;
    using ColorOf = std::function<QColor(const ItsmTheme&, const ShellColors&)>;

    ShellLabel(QString text, StyleOf style, ColorOf color, QWidget* parent = nullptr);

    void setHeading(bool heading) { heading_ = heading; }
    // Replace the roles the label reads on every theme change (never set a colour or style
    // directly: the next theme change would put the old role back).
    void setStyleOf(StyleOf style);
    void setColorOf(ColorOf color);
    // A silent label reports no node: the control around it speaks for it.
    void setSilent(bool silent) { silent_ = silent; }
    bool isHeading() const { return heading_; }
    // Styles and colour roles most labels take.
    static StyleOf style(ItsmTextStyle ItsmTypography::*member);
    static ColorOf primary();
    static ColorOf secondary();
    // The style drawn now: the role's style at the reader's text scale.
    ItsmTextStyle styleNow() const { return shellScaled(style_(*ItsmTheme::of(this)), this); }

    QAccessible::Role shellRole() const override {
        return silent_ ? QAccessible::NoRole : heading_ ? QAccessible::Heading : QAccessible::StaticText;
    }
    QString shellName() const override { return text(); }

protected:
    bool event(QEvent* event) override;

private:
    void restyle();

    StyleOf style_;
    ColorOf color_;
    bool heading_ = false;
    bool silent_ = false;
};
