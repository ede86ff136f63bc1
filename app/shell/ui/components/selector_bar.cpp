#include "app/shell/ui/components/selector_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include "app/shell/ui/components/count_badge.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/components/wrap_layout.h"

namespace {

constexpr int kTabPadX = 12;
constexpr int kBadgeGap = 6;
constexpr int kTabSpacing = 4;

}  // namespace

// --- a tab ---------------------------------------------------------------------------------------

SelectorBarTab::SelectorBarTab(const SelectorTab& tab, QWidget* parent) : ItsmPressable(parent), tab_(tab) {
    setRole(QAccessible::PageTab);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kTabPadX, 0, kTabPadX, 0);
    row->setSpacing(kBadgeGap);
    text_ = new ShellLabel(tab_.label, ShellLabel::style(&ItsmTypography::body), ShellLabel::secondary());
    text_->setWrap(false);
    text_->setSilent(true);
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addStretch();
    setMinimumHeight(kMinHeight);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setTab(tab);
}

QString SelectorBarTab::spokenLabel(const SelectorTab& tab) {
    if (tab.count < 1) return tab.label;
    return tab.label + QStringLiteral(", ") + tab.countLabel.value_or(QString::number(tab.count));
}

QSize SelectorBarTab::sizeHint() const {
    const QSize hint = ItsmPressable::sizeHint();
    return QSize(hint.width(), std::max(hint.height(), kMinHeight));
}

void SelectorBarTab::setTab(const SelectorTab& tab) {
    tab_ = tab;
    text_->setText(tab_.label);
    setSemanticLabel(spokenLabel(tab_));
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (tab_.count > 0) {
        if (badge_ == nullptr) {
            badge_ = new CountBadge(tab_.count);
            badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->insertWidget(1, badge_, 0, Qt::AlignVCenter);
        } else {
            badge_->setCount(tab_.count);
        }
    } else if (badge_ != nullptr) {
        row->removeWidget(badge_);
        delete badge_;
        badge_ = nullptr;
    }
    restyle();
}

void SelectorBarTab::setTabSelected(bool selected) {
    selected_ = selected;
    setSelected(selected);
    restyle();
}

void SelectorBarTab::restyle() {
    text_->setStyleOf(ShellLabel::style(selected_ ? &ItsmTypography::bodyStrong : &ItsmTypography::body));
    text_->setColorOf(selected_ ? ShellLabel::primary() : ShellLabel::secondary());
    updateGeometry();
    update();
}

bool SelectorBarTab::event(QEvent* event) {
    const bool handled = ItsmPressable::event(event);
    if (event->type() == ItsmTheme::changeEventType()) restyle();
    return handled;
}

void SelectorBarTab::paintContent(QPainter& painter, const ItsmPressState& state) {
    const ItsmThemePtr t = theme();
    const ShellColors& shell = ShellColors::forVariant(t->variant());
    const QRectF box(rect());
    if (selected_) {
        const QRectF bar(kIndicatorInset, box.bottom() - 3, box.width() - 2 * kIndicatorInset, 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shell.accent);
        painter.drawRoundedRect(bar, 2, 2);
    } else if (state.hovered) {
        QColor line = t->colors->textSecondary;
        line.setAlphaF(line.alphaF() * 0.5);
        painter.fillRect(QRectF(kIndicatorInset, box.bottom() - 1, box.width() - 2 * kIndicatorInset, 1), line);
    }
    if (state.focused) FluentFocusRing::paint(painter, box, t->radii->control, *t->colors);
}

// --- the bar -------------------------------------------------------------------------------------

SelectorBar::SelectorBar(std::vector<SelectorTab> tabs, int selected, std::function<void(int)> onSelect, QString semanticsLabel,
                         QMargins insets, QWidget* parent)
    : QWidget(parent), selected_(selected), onSelect_(std::move(onSelect)), semanticsLabel_(std::move(semanticsLabel)) {
    ShellAccessible::install();
    auto* row = new ShellWrapLayout(this, kTabSpacing, kTabSpacing);
    row->setContentsMargins(insets);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setTabs(std::move(tabs), selected);
}

SelectorBarTab* SelectorBar::tab(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return tabs_[static_cast<std::size_t>(index)];
}

void SelectorBar::setTabs(std::vector<SelectorTab> tabs, int selected) {
    selected_ = selected;
    while (tabs_.size() > tabs.size()) {
        SelectorBarTab* gone = tabs_.back();
        tabs_.pop_back();
        layout()->removeWidget(gone);
        delete gone;
    }
    for (std::size_t at = 0; at < tabs.size(); ++at) {
        const int index = static_cast<int>(at);
        if (at < tabs_.size()) {
            if (!(tabs_[at]->tab() == tabs[at])) tabs_[at]->setTab(tabs[at]);
        } else {
            auto* tab = new SelectorBarTab(tabs[at], this);
            tab->setOnActivate([this, index] { select(index, false); });
            layout()->addWidget(tab);
            tabs_.push_back(tab);
        }
        tabs_[at]->setTabSelected(index == selected_);
    }
    // Focus traversal follows the tabs' order.
    for (std::size_t at = 1; at < tabs_.size(); ++at) QWidget::setTabOrder(tabs_[at - 1], tabs_[at]);
}

void SelectorBar::select(int index, bool moveFocus) {
    if (tabs_.empty()) return;
    selected_ = index;
    for (std::size_t at = 0; at < tabs_.size(); ++at) tabs_[at]->setTabSelected(static_cast<int>(at) == index);
    const QPointer<SelectorBar> alive(this);
    if (onSelect_) onSelect_(index);
    if (alive.isNull()) return;
    if (moveFocus) {
        if (SelectorBarTab* target = tab(index)) target->setFocus(Qt::TabFocusReason);
    }
}

void SelectorBar::keyPressEvent(QKeyEvent* event) {
    const int n = count();
    if (n == 0 || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    int target = -1;
    switch (event->key()) {
        case Qt::Key_Right: target = (selected_ + 1) % n; break;
        case Qt::Key_Left: target = (selected_ - 1 + n) % n; break;
        case Qt::Key_Home: target = 0; break;
        case Qt::Key_End: target = n - 1; break;
        default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
    select(target, true);
}
