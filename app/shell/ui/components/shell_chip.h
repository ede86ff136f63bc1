#pragma once
// A small rounded status chip: an optional 12 px glyph and a one-line label, coloured by tone.

#include <QWidget>

#include "app/itsm/ui/foundation/glyph.h"
#include "app/shell/ui/components/shell_accessible.h"

enum class ShellChipTone { accent, neutral, success, critical };
QString enumText(ShellChipTone tone);  // "ShellChipTone.<value>"

class ShellChip : public QWidget, public ShellAccessibleNode {
public:
    ShellChip(QString label, ShellChipTone tone, const ItsmGlyph* glyph = nullptr, QWidget* parent = nullptr);

    QString label() const { return label_; }
    ShellChipTone tone() const { return tone_; }
    const ItsmGlyph* glyph() const { return glyph_; }

    struct Colors {
        QColor fill;
        QColor text;
        QColor border;  // transparent: none
    };
    Colors colors() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QAccessible::Role shellRole() const override { return QAccessible::StaticText; }
    QString shellName() const override { return label_; }

    static constexpr int kMinHeight = 24;
    static constexpr int kGlyph = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString label_;
    ShellChipTone tone_;
    const ItsmGlyph* glyph_;
};
