/*
 * Builds a centred column of circle, title and optional action, and presents it to assistive
 * technology under its title. The title text is kept in the label, and the accessible name is read
 * from there, so a new title is written before it is announced. The first show announces the
 * block, and later title changes announce it again.
 */
#include "app/shell/ui/components/empty_state.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/shell/ui/components/shell_label.h"

// The decorative disc with the glyph: it reports no role and an empty name, since the block is
// named by its title.
class ShellEmptyState::Circle : public QWidget, public ShellAccessibleNode {
public:
    // Just the glyph's address is kept, so the glyph must outlive this widget.
    Circle(const ItsmGlyph& glyph, bool positive, QWidget* parent) : QWidget(parent), glyph_(&glyph), positive_(positive) {
        setFixedSize(kCircle, kCircle);
    }
    QAccessible::Role shellRole() const override { return QAccessible::NoRole; }
    QString shellName() const override { return {}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        const ItsmColors& c = *theme->colors;
        const ShellColors& shell = ShellColors::forVariant(theme->variant());
        const QColor fill = positive_ ? c.successBackground : shell.neutralFill;
        const QColor ink = positive_ ? c.successForeground : shell.neutralText;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(fill);
        if (theme->variant() == ItsmVariant::highContrast) {
            painter.setPen(QPen(c.textPrimary, 1));
            painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        } else {
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRectF(rect()));
        }
        // Centres the glyph: (72 - 36) / 2 leaves 18 px on each side.
        const double inset = (kCircle - kGlyph) / 2.0;
        GlyphPainter(glyph_, ink).paint(painter, QRectF(inset, inset, kGlyph, kGlyph));
    }

private:
    const ItsmGlyph* glyph_;
    bool positive_;
};

ShellEmptyState::ShellEmptyState(const ItsmGlyph& glyph, QString title, QWidget* action, bool positive, QWidget* parent)
    : QWidget(parent), action_(action), positive_(positive) {
    ShellAccessible::install();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Circle(glyph, positive, this), 0, Qt::AlignHCenter);
    column->addSpacing(12);
    title_ = new ShellLabel(std::move(title), ShellLabel::style(&ItsmTypography::heading), ShellLabel::primary());
    title_->setHeading(true);
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);
    // Without an action the gap above it is left out too, so the block ends at the title.
    if (action_ != nullptr) {
        column->addSpacing(12);
        column->addWidget(action_, 0, Qt::AlignHCenter);
    }
}

QString ShellEmptyState::title() const { return title_->text(); }

void ShellEmptyState::setTitle(const QString& title) {
    // Setting the same title again stays silent.
    if (title == title_->text()) return;
    title_->setText(title);
    ShellAccessible::announce(this);
}

void ShellEmptyState::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Hiding the block and showing it again does not repeat the announcement.
    if (announced_) return;
    announced_ = true;
    ShellAccessible::announce(this);
}
