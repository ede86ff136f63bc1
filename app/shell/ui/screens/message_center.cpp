#include "app/shell/ui/screens/message_center.h"

#include <QApplication>
#include <QSet>
#include <QTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/entrance.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/shell/ui/components/empty_state.h"
#include "app/shell/ui/components/inbox_row.h"
#include "app/shell/ui/components/row_column.h"
#include "app/shell/ui/components/section_label.h"
#include "app/shell/ui/components/selector_bar.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/components/wrap_layout.h"
#include "app/shell/ui/screens/inbox_detail.h"
#include "app/shell/ui/shell_glyphs.h"
#include "app/shell/ui/shell_theme.h"

namespace {

constexpr int kRowGap = 4;
constexpr int kSectionGap = 12;

// The filter bar's strip: a 1 px divider along its bottom edge.
class DividedStrip : public QWidget {
public:
    explicit DividedStrip(QWidget* child) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 1);
        layout->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QMargins m = layout()->contentsMargins();
        painter.fillRect(QRect(m.left(), height() - 1, width() - m.left() - m.right(), 1), ItsmTheme::of(this)->colors->divider);
    }
};

// Out of the tree at once, deleted on the next turn of the event loop.
void detach(QWidget* widget) {
    if (widget == nullptr) return;
    widget->hide();
    if (QWidget* parent = widget->parentWidget(); parent != nullptr && parent->layout() != nullptr)
        parent->layout()->removeWidget(widget);
    widget->deleteLater();
}

// The items as the detail shows them: whether they were read is not on it.
QList<InboxItem> readStateAside(QList<InboxItem> items) {
    for (InboxItem& item : items) item.unread = false;
    return items;
}

}  // namespace

QString MessageCenter::subtitleFor(const InboxModel& model, const std::optional<QString>& organisation) {
    const QString who = organisation && !organisation->trimmed().isEmpty() ? organisation->trimmed() + QStringLiteral(" IT")
                                                                           : QStringLiteral("your IT team");
    if (model.filters().contains(InboxFilter::security))
        return QStringLiteral("Messages from ") + who + QStringLiteral(" and security events on this device.");
    return QStringLiteral("Messages from ") + who + QStringLiteral(" and from Varn on this device.");
}

MessageCenter::MessageCenter(MessageCenterInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
    filter_ = inputs_.model.shown(inputs_.initialFilter);
    if (inputs_.openId) {
        // Opened from outside: the entry holding the item, as listed under "all"; not marked read.
        for (const InboxSection& section : inputs_.model.sections(InboxFilter::all, inputs_.now, inputs_.format)) {
            for (const InboxEntry& entry : section.entries) {
                const QList<InboxItem> items = entry.items();
                const bool holds =
                    std::any_of(items.begin(), items.end(), [this](const InboxItem& item) { return item.id == *inputs_.openId; });
                if (!holds || openIds_) continue;
                QStringList ids;
                for (const InboxItem& item : items) ids << item.id;
                openIds_ = ids;
            }
        }
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    switcher_ = new FadeThroughSwitcher(this, QPointF(0, 1));
    column->addWidget(switcher_);

    listView_ = new QWidget(this);
    listView_->hide();
    heading_ = new QWidget(listView_);
    auto* headingColumn = new QVBoxLayout(heading_);
    headingColumn->setContentsMargins(0, 0, 0, 0);
    headingColumn->setSpacing(2);
    auto* title = new ShellLabel(QStringLiteral("Inbox"), ShellLabel::style(&ItsmTypography::title), ShellLabel::primary());
    title->setHeading(true);
    headingColumn->addWidget(title);
    subtitle_ = new ShellLabel(QString(), ShellLabel::style(&ItsmTypography::body), ShellLabel::secondary());
    headingColumn->addWidget(subtitle_);

    actions_ = new QWidget(listView_);
    clear_ = new ItsmButton(QStringLiteral("Clear"), ItsmButtonKind::subtle, actions_);
    clear_->setOnPressed([this] {
        if (inputs_.callbacks.clearMessages) inputs_.callbacks.clearMessages();
    });
    markAll_ = new ItsmButton(QStringLiteral("Mark all as read"), ItsmButtonKind::subtle, actions_);
    markAll_->setLeading(&ShellGlyphs::check());
    markAll_->setOnPressed([this] {
        if (!inputs_.callbacks.markRead) return;
        QStringList ids;
        for (const InboxItem& item : inputs_.model.filtered(filter_)) {
            if (item.unread) ids << item.id;
        }
        if (!ids.isEmpty()) inputs_.callbacks.markRead(ids);
    });

    filterBar_ = new SelectorBar({}, 0, [this](int index) {
        const QList<InboxFilter> filters = inputs_.model.filters();
        if (index >= 0 && index < filters.size()) setFilter(filters.at(index));
    }, QStringLiteral("Filter"));
    filterBox_ = new DividedStrip(filterBar_);
    filterBox_->setParent(listView_);

    body_ = new QWidget(listView_);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    sections_ = new ShellRowColumn;
    scope_ = new ItsmEntranceScope(sections_, static_cast<int>(filter_));
    bodyColumn->addWidget(scope_);

    rebuild();
}

MessageCenter::~MessageCenter() = default;

void MessageCenter::setInputs(MessageCenterInputs inputs) {
    inputs_ = std::move(inputs);
    filter_ = inputs_.model.shown(filter_);
    rebuild();
}

void MessageCenter::setFilter(InboxFilter filter) {
    filter_ = inputs_.model.shown(filter);
    rebuild();
}

QString MessageCenter::viewKey() const {
    const QList<InboxItem> items = openItems();
    return items.isEmpty() ? QStringLiteral("list") : QStringLiteral("detail:") + items.front().id;
}

QList<InboxItem> MessageCenter::openItems() const {
    QList<InboxItem> items;
    if (!openIds_) return items;
    for (const QString& id : *openIds_) {
        if (const std::optional<InboxItem> item = inputs_.model.byId(id)) items.append(*item);
    }
    return items;
}

InboxRow* MessageCenter::rowFor(const QString& key) const {
    const auto found = rows_.constFind(key);
    return found == rows_.cend() ? nullptr : found->row;
}

void MessageCenter::rebuild() {
    if (inputs_.height) {
        setFixedHeight(*inputs_.height);
    } else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    subtitle_->setText(subtitleFor(inputs_.model, inputs_.organisation));
    buildActions();

    std::vector<SelectorTab> tabs;
    int selected = 0;
    const QList<InboxFilter> filters = inputs_.model.filters();
    for (qsizetype at = 0; at < filters.size(); ++at) {
        const int count = inputs_.model.attentionCountIn(filters.at(at));
        tabs.push_back(SelectorTab{label(filters.at(at)), count, QString::number(count) + QStringLiteral(" waiting")});
        if (filters.at(at) == filter_) selected = static_cast<int>(at);
    }
    filterBar_->setTabs(std::move(tabs), selected);

    // The list is built while it is shown (and when the page comes back to it): a detail
    // opened over a long inbox does not wait for rows nobody sees.
    sectionsStale_ = true;
    if (openItems().isEmpty()) buildSections();
    showView();
}

void MessageCenter::buildActions() {
    const bool canClear = inputs_.callbacks.clearMessages &&
                          std::any_of(inputs_.model.items().begin(), inputs_.model.items().end(),
                                      [](const InboxItem& item) { return item.kind != InboxKind::campaign; });
    const bool canMark = inputs_.callbacks.markRead && inputs_.model.unreadCount(filter_) > 0;
    clear_->setVisible(canClear);
    markAll_->setVisible(canMark);
    const bool any = canClear || canMark;
    arrangeList(any && (compact() || 14 * shellTextScale(this) > 16.8));
    actions_->setVisible(any);
}

void MessageCenter::arrangeList(bool under) {
    if (arranged_ && under == under_) return;
    arranged_ = true;
    under_ = under;
    const int side = sideInset();

    // The lasting parts leave the old arrangement; the old scroll view goes.
    for (QWidget* part : {heading_, actions_, filterBox_, body_}) part->setParent(listView_);
    if (scroll_ != nullptr) {
        scroll_->hide();
        scroll_->deleteLater();
        scroll_ = nullptr;
    }
    delete listView_->layout();
    delete actions_->layout();
    const bool clearShown = !clear_->isHidden();
    const bool markShown = !markAll_->isHidden();

    if (under_) {
        auto* wrap = new ShellWrapLayout(actions_, 12, 4);
        wrap->addWidget(clear_);
        wrap->addWidget(markAll_);
    } else {
        auto* row = new QHBoxLayout(actions_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(clear_);
        row->addWidget(markAll_);
    }
    clear_->setVisible(clearShown);
    markAll_->setVisible(markShown);

    static_cast<QVBoxLayout*>(filterBox_->layout())->setContentsMargins(side - 12, 0, side - 12, 1);
    static_cast<QVBoxLayout*>(body_->layout())->setContentsMargins(0, 0, 0, 0);
    sections_->setMargins(QMargins(side - 8, 8, side - 8, 16));

    auto* column = new QVBoxLayout(listView_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!under_) {
        // Actions at the end of the heading row; only the list scrolls.
        auto* head = new QHBoxLayout;
        head->setContentsMargins(side, 14, side - 8, 6);
        head->setSpacing(12);
        head->addWidget(heading_, 1);
        head->addWidget(actions_, 0, Qt::AlignTop);
        column->addLayout(head);
        column->addWidget(filterBox_);
        scroll_ = new SmoothScrollView(body_);
        column->addWidget(scroll_, 1);
        followScroll();
    } else {
        // Actions wrap under the heading; the whole page scrolls as one.
        auto* page = new QWidget;
        auto* pageColumn = new QVBoxLayout(page);
        pageColumn->setContentsMargins(0, 0, 0, 0);
        pageColumn->setSpacing(0);
        auto* head = new QVBoxLayout;
        head->setContentsMargins(side, 14, side - 8, 6);
        head->setSpacing(6);
        head->addWidget(heading_);
        head->addWidget(actions_);
        pageColumn->addLayout(head);
        pageColumn->addWidget(filterBox_);
        pageColumn->addWidget(body_);
        scroll_ = new SmoothScrollView(page);
        column->addWidget(scroll_, 1);
        followScroll();
    }
    for (QWidget* part : {heading_, filterBox_, body_}) part->show();
}

void MessageCenter::buildSections() {
    sectionsStale_ = false;
    const QList<InboxSection> sections = inputs_.model.sections(filter_, inputs_.now, inputs_.format);

    // Rows whose entry is gone are taken out now and deleted after the frame, never during a build.
    QSet<QString> keys;
    QSet<QString> titles;
    for (const InboxSection& section : sections) {
        if (!section.title.isEmpty()) titles.insert(section.title);
        for (const InboxEntry& entry : section.entries) keys.insert(entry.key());
    }
    for (auto slot = rows_.begin(); slot != rows_.end();) {
        if (keys.contains(slot.key())) {
            ++slot;
            continue;
        }
        detach(slot->entrance);
        slot = rows_.erase(slot);
    }
    for (auto label = labels_.begin(); label != labels_.end();) {
        if (titles.contains(label.key())) {
            ++label;
            continue;
        }
        detach(label.value());
        label = labels_.erase(label);
    }

    // The rows in display order: a label before each titled section, then its entries.
    slots_.clear();
    bool first = true;
    for (const InboxSection& section : sections) {
        // A section after the first starts 12 px down; a label carries 4 px below itself.
        if (!section.title.isEmpty()) {
            slots_.push_back(ListSlot{section.title, std::nullopt, first ? 0 : kSectionGap});
        } else if (!first) {
            slots_.push_back(ListSlot{QString(), std::nullopt, kSectionGap});
        }
        bool firstRow = true;
        for (const InboxEntry& entry : section.entries) {
            slots_.push_back(ListSlot{QString(), entry, firstRow ? 0 : kRowGap});
            firstRow = false;
        }
        first = false;
    }
    nextSlot_ = 0;
    nextIndex_ = 0;
    places_.clear();
    pendingGap_ = 0;
    ++buildGeneration_;
    band_ = visibleBand();
    appendSlots();
    scope_->setSerial(static_cast<int>(filter_));

    // The empty state stands in for the sections; it is kept while it stays the same, so it is
    // announced when it appears or its title changes, not on every build.
    const bool isEmpty = sections.isEmpty();
    scope_->setVisible(!isEmpty);
    if (!isEmpty) {
        if (empty_ != nullptr) {
            detach(empty_);
            empty_ = nullptr;
        }
        return;
    }
    const InboxEmptyState state = inputs_.model.emptyState(filter_);
    const bool hasAction = filter_ != InboxFilter::all && !inputs_.model.items().isEmpty();
    if (empty_ != nullptr && hasAction == emptyHasAction_) {
        empty_->setTitle(state.title);
        return;
    }
    if (empty_ != nullptr) detach(empty_);
    ItsmButton* showAll = nullptr;
    if (hasAction) {
        showAll = new ItsmButton(QStringLiteral("Show all messages"), ItsmButtonKind::standard);
        showAll->setOnPressed([this] { setFilter(InboxFilter::all); });
    }
    empty_ = new ShellEmptyState(ShellGlyphs::inboxTick(), state.title, showAll);
    emptyHasAction_ = hasAction;
    const int side = sideInset();
    empty_->setContentsMargins(side, 32, side, 32);
    body_->layout()->addWidget(empty_);
}

void MessageCenter::appendSlots() {
    int budget = kNewRowsPerTurn;
    for (; nextSlot_ < slots_.size(); ++nextSlot_) {
        const ListSlot& slot = slots_[nextSlot_];
        const bool fresh = slot.entry && !rows_.contains(slot.entry->key());
        if (fresh && budget-- == 0) break;
        pendingGap_ += slot.gapBefore;
        if (!slot.entry) {
            if (slot.title.isEmpty()) continue;
            QWidget*& label = labels_[slot.title];
            if (label == nullptr) label = new StaggeredEntrance(nextIndex_, new ShellSectionLabel(slot.title), sections_);
            static_cast<StaggeredEntrance*>(label)->setIndex(nextIndex_++);
            places_.push_back(ShellRowColumn::Place{label, pendingGap_});
            pendingGap_ = kRowGap;
            continue;
        }
        const InboxEntry& entry = *slot.entry;
        RowSlot& row = rows_[entry.key()];
        if (row.row == nullptr) {
            const QString key = entry.key();
            row.row = new InboxRow(entry, inputs_.now, inputs_.format, [this, key] {
                if (InboxRow* found = rowFor(key)) open(found->entry());
            });
            row.row->setObjectName(QStringLiteral("inbox-row-") + key);
            row.entrance = new StaggeredEntrance(nextIndex_, row.row, sections_);
            row.timeStale = false;
        } else if (!(row.row->entry() == entry) || row.row->format() != inputs_.format) {
            row.row->setEntry(entry, inputs_.now, inputs_.format);
            row.timeStale = false;
        } else if (row.row->now() != inputs_.now) {
            // Only the time moved: rows out of sight take it when they come into view.
            const QRect at = row.entrance->geometry();
            row.timeStale = !(band_.isValid() && at.bottom() >= band_.first && at.top() < band_.second);
            if (!row.timeStale) row.row->setEntry(entry, inputs_.now, inputs_.format);
        }
        row.entrance->setIndex(nextIndex_);
        ++nextIndex_;
        places_.push_back(ShellRowColumn::Place{row.entrance, pendingGap_});
        pendingGap_ = 0;
    }
    sections_->setRows(places_);
    if (nextSlot_ >= slots_.size()) return;
    // A long inbox is built a screenful at a time, one turn of the event loop each, so the page
    // shows at once; a newer build drops the rest of an older one.
    const int generation = buildGeneration_;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == buildGeneration_) appendSlots();
    });
}

MessageCenter::Band MessageCenter::visibleBand() const {
    if (scroll_ == nullptr || !sections_->isVisible()) return {};
    const int top = -sections_->mapTo(scroll_->viewport(), QPoint(0, 0)).y();
    return {top, top + scroll_->viewport()->height(), true};
}

void MessageCenter::followScroll() {
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { refreshVisibleTimes(); });
}

void MessageCenter::refreshVisibleTimes() {
    const Band band = visibleBand();
    if (!band.isValid()) return;
    const auto [from, to] = sections_->rowsIn(band.first, band.second);
    for (std::size_t at = from; at < to; ++at) {
        InboxRow* row = nullptr;
        for (QObject* child : sections_->rows()[at].row->children()) {
            if ((row = dynamic_cast<InboxRow*>(child)) != nullptr) break;
        }
        if (row == nullptr) continue;  // a section's label
        const auto slot = rows_.find(row->entry().key());
        if (slot == rows_.end() || !slot->timeStale) continue;
        slot->timeStale = false;
        row->setEntry(row->entry(), inputs_.now, inputs_.format);
    }
}

void MessageCenter::showView() {
    const QList<InboxItem> items = openItems();
    const QString key = viewKey();
    if (items.isEmpty()) {
        detail_ = nullptr;
        detailItems_.clear();
        if (sectionsStale_) buildSections();
        if (switcher_->currentKey() == key && switcher_->current() != nullptr) return;
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(listView_);
        switcher_->setChild(page, key);
        listView_->show();
        return;
    }
    if (switcher_->currentKey() == key && detail_ != nullptr && readStateAside(detailItems_) == readStateAside(items)) {
        // Opening marks the items read: the detail shows the same and keeps its focus.
        detailItems_ = items;
        return;
    }
    const bool hadFocus = detail_ != nullptr && detail_->isAncestorOf(QApplication::focusWidget());
    InboxDetailCallbacks callbacks;
    callbacks.back = [this] { back(); };
    callbacks.openCampaign = inputs_.callbacks.openCampaign;
    callbacks.copy = inputs_.callbacks.copy;
    callbacks.openLink = inputs_.callbacks.openLink;
    detail_ = new InboxDetail(items, inputs_.now, inputs_.format, std::move(callbacks), compact());
    detailItems_ = items;
    auto* scroll = new SmoothScrollView(detail_);
    // The scroll view would take Alt+Left as a sideways step: the keys of going back are
    // caught on their way up.
    scroll->installEventFilter(this);
    const bool wasList = switcher_->currentKey() == QStringLiteral("list");
    switcher_->setChild(scroll, key);
    if (wasList) {
        // The list stays with the page (its rows keep their focus widgets); its old holder goes.
        listView_->hide();
        listView_->setParent(this);
    }
    if (hadFocus) detail_->backButton()->setFocus(Qt::OtherFocusReason);
}

void MessageCenter::open(const InboxEntry& entry) {
    QStringList ids;
    QStringList unread;
    for (const InboxItem& item : entry.items()) {
        ids << item.id;
        if (item.unread) unread << item.id;
    }
    openIds_ = ids;
    openRowKey_ = entry.key();
    showView();
    if (!unread.isEmpty() && inputs_.callbacks.markRead) inputs_.callbacks.markRead(unread);
    focusAfterFrame([this]() -> QWidget* { return detail_ != nullptr ? detail_->backButton() : nullptr; });
}

void MessageCenter::back() {
    openIds_.reset();
    showView();
    const QString key = openRowKey_;
    focusAfterFrame([this, key]() -> QWidget* { return rowFor(key); });
}

void MessageCenter::focusAfterFrame(std::function<QWidget*()> target) {
    QMetaObject::invokeMethod(
        this,
        [this, target = std::move(target)] {
            if (!isVisible()) return;
            QWidget* widget = target();
            // Only a widget still in this page's tree takes the focus.
            if (widget == nullptr || !isAncestorOf(widget) || !widget->isVisibleTo(this)) return;
            widget->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

bool MessageCenter::goesBack(const QKeyEvent& event) const {
    if (detail_ == nullptr || !openIds_) return false;
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return (event.key() == Qt::Key_Escape && modifiers == Qt::NoModifier) ||
           (event.key() == Qt::Key_Left && modifiers == Qt::AltModifier);
}

bool MessageCenter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && goesBack(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        back();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MessageCenter::keyPressEvent(QKeyEvent* event) {
    if (goesBack(*event)) {
        event->accept();
        back();
        return;
    }
    // In the list, Escape goes on to the shell around the page.
    QWidget::keyPressEvent(event);
}

bool MessageCenter::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The text scale decides where the actions stand.
    if (event->type() == ItsmTheme::changeEventType()) buildActions();
    return handled;
}
