#pragma once
// The app's own buttons on `ItsmPressable`: text buttons of three kinds, square glyph buttons,
// link-styled buttons, the underlined text they use and the card's button column. Every value
// comes from the theme; fills and outlines follow the press state over the theme's hover
// duration (at once under software rendering).

#include <QWidget>

#include <functional>

#include "app/itsm/ui/foundation/glyph.h"
#include "app/itsm/ui/foundation/pressable.h"

class ItsmTooltip;

class ItsmButton : public ItsmPressable {
public:
    explicit ItsmButton(QString label, ItsmButtonKind kind = ItsmButtonKind::standard, QWidget* parent = nullptr);

    void setOnPressed(std::function<void()> onPressed) { setOnActivate(std::move(onPressed)); }
    void setLabel(const QString& label);
    QString label() const { return label_; }
    void setKind(ItsmButtonKind kind);
    ItsmButtonKind kind() const { return kind_; }
    void setLarge(bool large);
    // At most two lines with an ellipsis; otherwise the label is not limited.
    void setWrap(bool wrap);
    void setLeading(const ItsmGlyph* glyph);
    void setTrailing(const ItsmGlyph* glyph);
    // Drawn over the whole button under the label (the sticky acknowledge's arming progress).
    void setOverlay(std::function<void(QPainter&, const QRectF&)> overlay);

    int paddingHorizontal() const;
    int paddingVertical() const;
    int minimumButtonWidth() const;
    int buttonHeight() const;
    QColor currentFill() const { return fill_.value(); }
    QColor currentOutline() const { return outline_.value(); }
    QColor contentColor() const;
    // The label's lines as laid out at the present width.
    QStringList labelLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override;

protected:
    void paintContent(QPainter& painter, const ItsmPressState& state) override;
    void pressStateChanged() override;
    bool animating() const override { return fill_.running() || outline_.running(); }

private:
    const ItsmTextStyle& labelStyle(const ItsmTheme& theme) const;
    int glyphsWidth() const;
    QStringList linesFor(int textWidth) const;
    void relayout();

    QString label_;
    ItsmButtonKind kind_;
    bool large_ = false;
    bool wrap_ = false;
    const ItsmGlyph* leading_ = nullptr;
    const ItsmGlyph* trailing_ = nullptr;
    std::function<void(QPainter&, const QRectF&)> overlay_;
    ItsmTween<QColor> fill_;
    ItsmTween<QColor> outline_;
};

class ItsmIconButton : public ItsmPressable {
public:
    ItsmIconButton(const ItsmGlyph& glyph, QString label, QWidget* parent = nullptr);

    void setOnPressed(std::function<void()> onPressed);
    void setToggled(bool toggled);
    bool toggled() const { return toggled_; }
    void setGlyph(const ItsmGlyph& glyph);
    // The accessible label and the tooltip's text.
    void setLabel(const QString& label);
    void setButtonSize(int size, int glyphSize = 16);
    // A tooltip with the label, shown while the button has an action.
    void setTooltip(bool tooltip);
    ItsmTooltip* tooltip() const { return tooltip_; }
    QString label() const { return label_; }

    QColor currentFill() const { return fill_.value(); }
    QColor currentOutline() const { return outline_.value(); }
    QColor glyphColor() const;
    double opacity() const { return isActive() ? 1.0 : 0.4; }

    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintContent(QPainter& painter, const ItsmPressState& state) override;
    void pressStateChanged() override;
    bool animating() const override { return fill_.running() || outline_.running(); }

private:
    void updateTooltip();

    const ItsmGlyph* glyph_;
    QString label_;
    bool toggled_ = false;
    bool wantsTooltip_ = false;
    int size_ = 32;
    int glyphSize_ = 16;
    ItsmTooltip* tooltip_ = nullptr;
    ItsmTween<QColor> fill_;
    ItsmTween<QColor> outline_;
};

// One line of text, elided on overflow, with a 1 px underline that falls on a whole device
// pixel: at floor((baseline + 2) × ratio) / ratio below the line's top.
namespace ItsmUnderline {
double offset(double baseline, double devicePixelRatio);
// Paints `text` in `font` at `box` (top-left aligned, one line) and its underline.
void paint(QPainter& painter, const QRectF& box, const QString& text, const QFont& font, const QColor& color,
           const QColor& underline, double devicePixelRatio);
}  // namespace ItsmUnderline

class ItsmUnderlinedText : public QWidget {
public:
    ItsmUnderlinedText(QString text, const ItsmTextStyle& style, QColor underline, QWidget* parent = nullptr);
    void setText(const QString& text);
    void setColors(QColor text, QColor underline);
    QString text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    ItsmTextStyle style_;
    QColor color_;
    QColor underline_;
};

class ItsmLinkButton : public ItsmPressable {
public:
    explicit ItsmLinkButton(QString label, QWidget* parent = nullptr);
    void setOnPressed(std::function<void()> onPressed) { setOnActivate(std::move(onPressed)); }
    void setTrailing(const ItsmGlyph* glyph);
    QString label() const { return label_; }
    // A new label in place (focus and handler stay).
    void setLabel(QString label);
    QColor underlineColor() const;
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter, const ItsmPressState& state) override;

private:
    QString label_;
    const ItsmGlyph* trailing_ = nullptr;
};

// The card's button column: one child takes the full width; more are stacked full width 8 apart.
class EqualButtonBar : public QWidget {
public:
    explicit EqualButtonBar(QWidget* parent = nullptr);
    void addButton(QWidget* button);
    static constexpr int kGap = 8;
};
