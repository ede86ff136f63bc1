#include "app/shell/ui/components/settings_group.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/shell/ui/components/copy_icon_button.h"
#include "app/shell/ui/components/shell_label.h"

namespace {

constexpr int kPadX = 12;
constexpr int kPadY = 10;
constexpr int kGap = 12;

// A rectangle with one radius on its top corners and another on its bottom corners.
QPainterPath roundedBox(const QRectF& box, double top, double bottom) {
    QPainterPath path;
    path.moveTo(box.left() + top, box.top());
    path.lineTo(box.right() - top, box.top());
    path.arcTo(QRectF(box.right() - 2 * top, box.top(), 2 * top, 2 * top), 90, -90);
    path.lineTo(box.right(), box.bottom() - bottom);
    path.arcTo(QRectF(box.right() - 2 * bottom, box.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
    path.lineTo(box.left() + bottom, box.bottom());
    path.arcTo(QRectF(box.left(), box.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
    path.lineTo(box.left(), box.top() + top);
    path.arcTo(QRectF(box.left(), box.top(), 2 * top, 2 * top), 180, -90);
    path.closeSubpath();
    return path;
}

}  // namespace

bool SettingsRow::stacksAt(const QObject* context) { return 14 * shellTextScale(context) > 18; }

SettingsRow::SettingsRow(const SettingsRowData& data, int labelWidth, Position position, QWidget* parent)
    : QWidget(parent), trailing_(data.trailing), labelWidth_(labelWidth), position_(position) {
    ShellAccessible::install();
    label_ = new ShellLabel(data.label, ShellLabel::style(&ItsmTypography::body), ShellLabel::secondary(), this);
    label_->setSilent(true);
    const bool mono = data.mono;
    value_ = new ShellLabel(
        data.value,
        [mono](const ItsmTheme& theme) {
            if (mono) return theme.typography->mono;
            ItsmTextStyle medium = theme.typography->body;  // at weight 500
            medium.weight = 500;
            return medium;
        },
        ShellLabel::primary(), this);
    value_->setSilent(true);
    if (trailing_ != nullptr) trailing_->setParent(this);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
    grid_->setHorizontalSpacing(kGap);
    grid_->setVerticalSpacing(2);
    setMinimumHeight(kMinHeight);
    arrange();
}

void SettingsRow::arrange() {
    const bool stacked = stacksAt(this);
    if (arranged_ && stacked == stacked_) return;
    arranged_ = true;
    stacked_ = stacked;
    grid_->removeWidget(label_);
    grid_->removeWidget(value_);
    if (trailing_ != nullptr) grid_->removeWidget(trailing_);
    for (int column = 0; column < 3; ++column) {
        grid_->setColumnStretch(column, 0);
        grid_->setColumnMinimumWidth(column, 0);
    }
    if (stacked_) {
        label_->setMinimumWidth(0);
        label_->setMaximumWidth(QWIDGETSIZE_MAX);
        grid_->addWidget(label_, 0, 0);
        grid_->addWidget(value_, 1, 0);
        grid_->setColumnStretch(0, 1);
        if (trailing_ != nullptr) grid_->addWidget(trailing_, 0, 1, 2, 1, Qt::AlignVCenter);
    } else {
        label_->setFixedWidth(labelWidth_);
        grid_->addWidget(label_, 0, 0, Qt::AlignTop);
        grid_->addWidget(value_, 0, 1);
        grid_->setColumnStretch(1, 1);
        if (trailing_ != nullptr) grid_->addWidget(trailing_, 0, 2, Qt::AlignVCenter);
    }
}

double SettingsRow::topRadius() const { return position_ == Position::only || position_ == Position::first ? 6 : 4; }
double SettingsRow::bottomRadius() const { return position_ == Position::only || position_ == Position::last ? 6 : 4; }

QString SettingsRow::shellName() const { return label_->text() + QStringLiteral(", ") + value_->text(); }

bool SettingsRow::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) arrange();
    return QWidget::event(event);
}

void SettingsRow::paintEvent(QPaintEvent*) {
    const ShellColors& shell = ShellColors::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedBox(QRectF(rect()), topRadius(), bottomRadius()), shell.card);
    painter.setPen(QPen(shell.cardBorder, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedBox(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), topRadius() - 0.5, bottomRadius() - 0.5));
}

SettingsGroup::SettingsGroup(QString title, const std::vector<SettingsRowData>& rows, int labelWidth, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowGap);
    if (!title.isEmpty()) {
        heading_ = new ShellLabel(std::move(title), ShellLabel::style(&ItsmTypography::bodyStrong), ShellLabel::primary());
        heading_->setHeading(true);
        column->addWidget(heading_);
        column->addSpacing(8 - kRowGap);
    }
    for (std::size_t at = 0; at < rows.size(); ++at) {
        SettingsRow::Position position = SettingsRow::Position::middle;
        if (rows.size() == 1) {
            position = SettingsRow::Position::only;
        } else if (at == 0) {
            position = SettingsRow::Position::first;
        } else if (at + 1 == rows.size()) {
            position = SettingsRow::Position::last;
        }
        auto* row = new SettingsRow(rows[at], labelWidth, position);
        rows_.push_back(row);
        column->addWidget(row);
    }
}
