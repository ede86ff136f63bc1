#pragma once
// The Inbox page of the main window: heading, filter bar, the page actions "Clear" and "Mark all
// as read", the inbox sections with one row per entry or an empty state, and in place of the
// list the detail of the entry the user opened. It holds no inbox data of its own: every change
// goes out through its callbacks and comes back as new inputs.
//
// Row focus: each entry's row widget is kept by the entry's key across rebuilds, so the focus
// stays on it; a row whose entry vanished is taken out at once and deleted on the next turn of
// the event loop. Opening moves the focus to "Back to Inbox" after the frame; going back moves
// it to the opened row.

#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <vector>
#include <optional>

#include "app/shell/model/inbox.h"
#include "app/shell/ui/components/row_column.h"

class FadeThroughSwitcher;
class QKeyEvent;
class InboxDetail;
class InboxRow;
class ItsmButton;
class ItsmEntranceScope;
class SelectorBar;
class ShellEmptyState;
class ShellLabel;
class StaggeredEntrance;
class SmoothScrollView;

struct MessageCenterCallbacks {
    std::function<void(const QStringList&)> markRead;
    std::function<void()> clearMessages;
    std::function<void(const InboxItem&)> openCampaign;
    std::function<void(const QString&)> copy;
    std::function<void(const QUrl&)> openLink;
};

struct MessageCenterInputs {
    InboxModel model;
    QDateTime now;
    MessageCenterCallbacks callbacks;
    ItsmTimeFormat format;
    std::optional<QString> organisation;
    InboxFilter initialFilter = InboxFilter::all;
    std::optional<QString> openId;
    int width = 720;  // the width the page gets
    std::optional<int> height;
};

class MessageCenter : public QWidget {
public:
    explicit MessageCenter(MessageCenterInputs inputs, QWidget* parent = nullptr);
    ~MessageCenter() override;

    // New inputs; the page's state (filter, opened entry, row focus) carries over.
    void setInputs(MessageCenterInputs inputs);
    const MessageCenterInputs& inputs() const { return inputs_; }

    InboxFilter filter() const { return filter_; }
    void setFilter(InboxFilter filter);
    const std::optional<QStringList>& openIds() const { return openIds_; }
    QString openRowKey() const { return openRowKey_; }
    // "list" or "detail:<id of the first item>".
    QString viewKey() const;
    void open(const InboxEntry& entry);
    void back();

    // The parts as built now (tests and the screenshot program).
    InboxRow* rowFor(const QString& key) const;
    QStringList rowKeys() const { return rows_.keys(); }
    InboxDetail* detail() const { return detail_; }
    ShellRowColumn* list() const { return sections_; }
    SelectorBar* filterBar() const { return filterBar_; }
    ItsmButton* clearButton() const { return clear_; }
    ItsmButton* markAllButton() const { return markAll_; }
    ShellEmptyState* emptyState() const { return empty_; }
    ShellLabel* subtitle() const { return subtitle_; }
    bool actionsUnderHeading() const { return under_; }
    bool compact() const { return inputs_.width < 480; }
    int sideInset() const { return compact() ? 16 : 20; }

    static QString subtitleFor(const InboxModel& model, const std::optional<QString>& organisation);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // One place of the list: a section label (title), a gap, or an entry's row.
    struct ListSlot {
        QString title;
        std::optional<InboxEntry> entry;
        int gapBefore = 0;
    };
    struct RowSlot {
        StaggeredEntrance* entrance = nullptr;
        InboxRow* row = nullptr;
        bool timeStale = false;  // shows an older time: set right when it comes into view
    };
    // The rows' band of the list that the scroll view shows, in the list's coordinates.
    struct Band {
        int first = 0;
        int second = 0;
        bool valid = false;
        bool isValid() const { return valid; }
    };

    bool goesBack(const QKeyEvent& event) const;
    void rebuild();
    void arrangeList(bool under);
    void buildActions();
    void buildSections();
    void appendSlots();
    Band visibleBand() const;
    void followScroll();
    void refreshVisibleTimes();
    void showView();
    QList<InboxItem> openItems() const;
    void focusAfterFrame(std::function<QWidget*()> target);

    MessageCenterInputs inputs_;
    InboxFilter filter_ = InboxFilter::all;
    std::optional<QStringList> openIds_;
    QString openRowKey_;
    QMap<QString, RowSlot> rows_;

    FadeThroughSwitcher* switcher_ = nullptr;
    QWidget* listView_ = nullptr;  // kept while the detail is shown
    QWidget* heading_ = nullptr;
    ShellLabel* subtitle_ = nullptr;
    QWidget* actions_ = nullptr;
    ItsmButton* clear_ = nullptr;
    ItsmButton* markAll_ = nullptr;
    QWidget* filterBox_ = nullptr;
    SelectorBar* filterBar_ = nullptr;
    QWidget* body_ = nullptr;  // the sections or the empty state
    ShellRowColumn* sections_ = nullptr;
    ItsmEntranceScope* scope_ = nullptr;
    ShellEmptyState* empty_ = nullptr;
    QString emptyTitle_;
    bool emptyHasAction_ = false;
    QMap<QString, QWidget*> labels_;  // the section labels by title
    SmoothScrollView* scroll_ = nullptr;
    InboxDetail* detail_ = nullptr;
    QList<InboxItem> detailItems_;
    bool under_ = false;
    bool arranged_ = false;
    bool sectionsStale_ = true;
    std::vector<ListSlot> slots_;
    std::size_t nextSlot_ = 0;
    std::vector<ShellRowColumn::Place> places_;  // the rows placed so far by the present build
    int pendingGap_ = 0;
    Band band_;
    int nextIndex_ = 0;
    int buildGeneration_ = 0;

public:
    // New rows made in one turn of the event loop; the rest follow in later turns.
    static constexpr int kNewRowsPerTurn = 24;
};
