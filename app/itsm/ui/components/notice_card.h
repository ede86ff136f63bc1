#pragma once
// A notice: read and acknowledge. Inside the card frame: who sent it, the queue position, the
// severity band, the title, the body, a deadline, the buttons (the armed acknowledge button of
// a critical notice, the snooze choices of an ordinary one) and the trust footer with the why
// panel. Time words come from the nearest `ItsmClock` and follow it when it publishes.

#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/itsm/agent/snooze_options.h"
#include "app/itsm/model/itsm_message.h"
#include "app/itsm/ui/foundation/markdown.h"

class EqualButtonBar;
class ItsmButton;
class ItsmCard;
class ItsmCardController;
class ItsmIconButton;
class ItsmMetaRow;
class ItsmTextLabel;
class KeycapRow;
class SnoozeMenuAnchor;
class StickyAckButton;
class TrustFooter;
class TrustHeader;

struct NoticeCardInputs {
    ItsmMessage message;
    std::function<void()> onAcknowledge;
    std::function<void(const SnoozeOption&)> onSnooze;
    std::function<void()> onDismiss;
    std::function<void()> onOpenInbox;  // none inside the main window
    ItsmMarkdown::LinkHandler onLink;
    int queueCount = 1;
    QStringList upNext;
    std::optional<QDateTime> acknowledgedAt;
    std::optional<int> maxHeight;
    ItsmCardController* controller = nullptr;
    bool floating = true;
};

// The lock, "This notice stays on screen until you acknowledge it." and the key caps.
class _StickyNote : public QWidget {
public:
    explicit _StickyNote(bool emphasised, QWidget* parent = nullptr);
    void setEmphasised(bool emphasised);
    // The caps shown now ("Enter" when emphasised, else the hotkey hint's).
    QStringList keycaps() const;
    ItsmTextLabel* label() const { return label_; }

protected:
    bool event(QEvent* event) override;

private:
    void rebuildCaps();
    bool emphasised_;
    ItsmTextLabel* label_ = nullptr;
    QWidget* caps_ = nullptr;
};

// The notice's button column: the primary button (label may wrap) and, with snoozes, "Remind me later".
EqualButtonBar* noticeButtonBar(const QString& label, bool withSnooze, std::function<void()> onAcknowledge, const QString& snoozeHint,
                                std::function<void()> onSnooze, ItsmButton** primary = nullptr, ItsmButton** remind = nullptr);

class NoticeCard : public QWidget {
public:
    explicit NoticeCard(NoticeCardInputs inputs, QWidget* parent = nullptr);

    const NoticeCardInputs& inputs() const { return inputs_; }
    void setAcknowledgedAt(std::optional<QDateTime> at);
    // New inputs for the same notice: the card is built again only when what it shows changed,
    // and keeps its own state (the why panel) either way.
    void setInputs(NoticeCardInputs inputs);

    bool critical() const;
    bool sticky() const;
    bool showClose() const;
    bool canSnooze() const;
    bool showQueue() const;
    int waiting() const;
    bool whyOpen() const { return whyOpen_; }

    ItsmCard* card() const { return card_; }
    TrustHeader* header() const { return header_; }
    SnoozeMenuAnchor* snoozeAnchor() const { return snooze_; }
    ItsmIconButton* closeButton() const { return close_; }
    ItsmButton* acknowledgeButton() const { return primary_; }
    StickyAckButton* stickyButton() const { return stickyButton_; }
    ItsmButton* remindButton() const { return remind_; }
    _StickyNote* stickyNote() const { return note_; }
    ItsmMetaRow* deadlineRow() const { return deadline_; }
    ItsmMetaRow* inboxRow() const { return inbox_; }
    ItsmTextLabel* acknowledgedLabel() const { return acknowledgedLabel_; }
    QWidget* hiddenActions() const { return hiddenActions_; }
    TrustFooter* footer() const { return footer_; }

    // The accessible label of the card as built now.
    QString semanticLabel() const;

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    void rebuild();
    void refreshTimes();
    QString deadlineText() const;
    std::optional<QDateTime> futureDeadline() const;

    NoticeCardInputs inputs_;
    bool whyOpen_ = false;
    bool ackButtonFocused_ = false;
    bool rebuildQueued_ = false;
    ItsmCard* card_ = nullptr;
    TrustHeader* header_ = nullptr;
    SnoozeMenuAnchor* snooze_ = nullptr;
    ItsmIconButton* close_ = nullptr;
    ItsmButton* primary_ = nullptr;
    StickyAckButton* stickyButton_ = nullptr;
    ItsmButton* remind_ = nullptr;
    _StickyNote* note_ = nullptr;
    ItsmMetaRow* deadline_ = nullptr;
    ItsmMetaRow* inbox_ = nullptr;
    ItsmTextLabel* acknowledgedLabel_ = nullptr;
    QWidget* hiddenActions_ = nullptr;
    TrustFooter* footer_ = nullptr;
};
