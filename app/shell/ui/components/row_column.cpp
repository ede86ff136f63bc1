#include "app/shell/ui/components/row_column.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <unordered_map>

namespace {

int rowHeight(const QWidget* row, int width) {
    const int natural = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
    return std::clamp(natural, row->minimumHeight(), row->maximumHeight());
}

// The first or the last control of `row` that Tab reaches (the row itself when it takes focus).
QWidget* tabStop(QWidget* row, bool last) {
    if ((row->focusPolicy() & Qt::TabFocus) != 0) return row;
    QWidget* found = nullptr;
    for (QWidget* child : row->findChildren<QWidget*>()) {
        if ((child->focusPolicy() & Qt::TabFocus) == 0) continue;
        found = child;
        if (!last) break;
    }
    return found;
}

}  // namespace

ShellRowColumn::ShellRowColumn(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ShellRowColumn::setMargins(const QMargins& margins) {
    if (margins == margins_) return;
    margins_ = margins;
    totalWidth_ = -1;
    for (Slot& slot : slots_) slot.width = -1;
    requestPlace();
}

void ShellRowColumn::setRows(std::vector<Place> rows) {
    if (rows == places_) return;
    // What each row measured carries over to its new place; a row new to the column is watched.
    std::vector<Slot> carried(rows.size());
    {
        std::vector<std::pair<QWidget*, Slot>> known;
        known.reserve(places_.size());
        for (std::size_t at = 0; at < places_.size(); ++at) known.emplace_back(places_[at].row, slots_[at]);
        std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t at = 0; at < rows.size(); ++at) {
            QWidget* row = rows[at].row;
            const auto found = std::lower_bound(known.begin(), known.end(), row,
                                                [](const auto& entry, QWidget* wanted) { return entry.first < wanted; });
            if (found != known.end() && found->first == row) {
                carried[at] = found->second;
                continue;
            }
            if (row->parentWidget() != this) row->setParent(this);
            row->installEventFilter(this);
            // At the column's width before it is shown: its layout, done on show, measures its
            // texts at the width it keeps, not at a stray default width.
            if (width() > 0) row->setGeometry(margins_.left(), row->y(), rowWidth(width()), row->height());
        }
    }
    for (const Place& place : rows) {
        if (place.row->isHidden()) place.row->show();
    }
    // A row new here or now after another row than before takes its place in the Tab order and
    // among the children (assistive technology reads them in that order); the rest stay put.
    std::unordered_map<QWidget*, QWidget*> before;
    for (std::size_t at = 0; at < places_.size(); ++at) before[places_[at].row] = at > 0 ? places_[at - 1].row : nullptr;
    const auto moved = [&](std::size_t at) {
        const auto was = before.find(rows[at].row);
        return was == before.end() || was->second != (at > 0 ? rows[at - 1].row : nullptr);
    };
    // Tab order links controls that take focus (a row's wrapper takes none): a moved row's first
    // control goes after the last control of the rows above it, or, at the top, after the
    // control before the first row that stays.
    const auto lastStopAbove = [&](std::size_t at) -> QWidget* {
        while (at-- > 0) {
            if (QWidget* stop = tabStop(rows[at].row, true)) return stop;
        }
        for (const Place& place : rows) {
            QWidget* first = before.count(place.row) != 0 ? tabStop(place.row, false) : nullptr;
            if (first == nullptr) continue;
            for (QWidget* chain = first->previousInFocusChain(); chain != nullptr && chain != first; chain = chain->previousInFocusChain()) {
                if ((chain->focusPolicy() & Qt::TabFocus) != 0 && !isAncestorOf(chain)) return chain;
            }
            break;
        }
        return nullptr;
    };
    for (std::size_t at = 0; at < rows.size(); ++at) {
        if (!moved(at)) continue;
        QWidget* first = tabStop(rows[at].row, false);
        if (first == nullptr) continue;
        if (QWidget* previous = lastStopAbove(at)) QWidget::setTabOrder(previous, first);
    }
    for (std::size_t at = rows.size(); at-- > 0;) {
        if (!moved(at)) continue;
        if (at + 1 < rows.size()) {
            rows[at].row->stackUnder(rows[at + 1].row);
        } else {
            rows[at].row->raise();
        }
    }
    places_ = std::move(rows);
    slots_ = std::move(carried);
    stale_ = true;
    requestPlace();
}

std::pair<std::size_t, std::size_t> ShellRowColumn::rowsIn(int top, int bottom) const {
    const auto below = [](const Slot& slot, int y) { return slot.top + slot.height <= y; };
    const auto first = std::lower_bound(slots_.begin(), slots_.end(), top, below);
    auto last = first;
    while (last != slots_.end() && last->top < bottom) ++last;
    return {static_cast<std::size_t>(first - slots_.begin()), static_cast<std::size_t>(last - slots_.begin())};
}

int ShellRowColumn::measure(int width) const {
    const int inner = rowWidth(width);
    if (!stale_ && totalWidth_ == width) return total_;
    int y = margins_.top();
    for (std::size_t at = 0; at < places_.size(); ++at) {
        Slot& slot = slots_[at];
        if (slot.width != inner) {
            slot.height = rowHeight(places_[at].row, inner);
            slot.width = inner;
            ++measures_;
        }
        y += places_[at].gapBefore;
        slot.top = y;
        y += slot.height;
    }
    total_ = y + margins_.bottom();
    totalWidth_ = width;
    stale_ = false;
    return total_;
}

int ShellRowColumn::heightForWidth(int width) const { return measure(width); }

QSize ShellRowColumn::sizeHint() const {
    const int width = totalWidth_ > 0 ? totalWidth_ : std::max(this->width(), 1);
    return {width, measure(width)};
}

QSize ShellRowColumn::minimumSizeHint() const { return {0, 0}; }

void ShellRowColumn::place() {
    placeQueued_ = false;
    const int before = total_;
    const int beforeWidth = totalWidth_;
    measure(width());
    const int inner = rowWidth(width());
    for (std::size_t at = 0; at < places_.size(); ++at) {
        const QRect box(margins_.left(), slots_[at].top, inner, slots_[at].height);
        if (places_[at].row->geometry() != box) places_[at].row->setGeometry(box);
    }
    // The column's own height moved: the layouts above ask it again.
    if (total_ != before || totalWidth_ != beforeWidth) updateGeometry();
}

void ShellRowColumn::requestPlace() {
    stale_ = true;
    updateGeometry();
    if (placeQueued_) return;
    placeQueued_ = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

bool ShellRowColumn::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        if (placeQueued_) place();
        return true;
    }
    return QWidget::event(event);
}

bool ShellRowColumn::eventFilter(QObject* watched, QEvent* event) {
    // A row whose size rules changed is measured again; the others keep their heights.
    if (event->type() == QEvent::LayoutRequest && watched->parent() == this) {
        for (std::size_t at = 0; at < places_.size(); ++at) {
            if (places_[at].row != watched) continue;
            slots_[at].width = -1;
            requestPlace();
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ShellRowColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}
