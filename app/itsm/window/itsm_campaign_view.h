#pragma once
// The one entry from any host (the card window, the Inbox's campaign page) into the campaign
// cards: it picks the card for the campaign's type and binds every action of that card to one
// engine operation. The cards never reach the store, the network or the launcher themselves.
//
// The card keeps its own state (why panel, armed button, draft, quiz phase) while its key
// "desk-" + id + "-" + revision holds: new inputs with the same key update the card in place,
// a new campaign or a new revision builds a fresh one. The view follows the engine's
// notifications by itself; what they change reaches the card on the next turn of the event
// loop, never inside the user action that caused them.
//
// Times are read when used: while the view is shown, one minute tick tells the card to read the
// clock again (sent time, deadline, snooze times), and so does every show. A snooze or an
// acknowledge acts once per card: a second press before the engine's answer reached the card,
// or a press on a card already replaced, does nothing.

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/itsm/change_notifier.h"
#include "app/itsm/model/itsm_message.h"
#include "app/itsm/ui/foundation/time_format.h"

class ItsmCardController;
class PeriodicTimer;
class ItsmTheme;
class ItsmEngine;
struct LinkCardInputs;
struct NoticeCardInputs;
struct PollCardInputs;
struct QuizCardInputs;

struct ItsmCampaignViewInputs {
    ItsmMessage message;
    // The tallest the card may grow (the card window's limit); none in the main window.
    std::optional<int> maxHeight;
    ItsmCardController* controller = nullptr;
    // Opens the Inbox in the main window; none inside the main window itself, where every
    // "Open Varn Inbox" button of the card is disabled.
    std::function<void()> onOpenInbox;
    // True in the card window: the card casts its outer shadow.
    bool floating = true;
};

class ItsmCampaignView : public QWidget {
public:
    // `engine` must outlive the view.
    ItsmCampaignView(ItsmEngine& engine, ItsmCampaignViewInputs inputs, QWidget* parent = nullptr);
    ~ItsmCampaignView() override;

    // "desk-" + id + "-" + revision.
    static QString keyOf(const RenderSpec& rendering);

    // The host rebuilt with these inputs. A changed key replaces the card at once; the same key
    // updates the card on the next turn of the event loop.
    void setInputs(ItsmCampaignViewInputs inputs);
    const ItsmCampaignViewInputs& inputs() const { return inputs_; }
    // Reads the engine again and brings the card up to date now (hosts outside a user action).
    void refresh();

    QString key() const { return key_; }
    // The card: a NoticeCard, PollCard, LinkCard or QuizCard.
    QWidget* card() const { return card_; }
    // Messages visible now, this one included; 1 when the engine lists none.
    int queueCount() const;
    // The titles of the next two visible messages after this one.
    QStringList upNext() const;

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    struct Binder;
    void build();
    void update();
    NoticeCardInputs noticeInputs() const;
    PollCardInputs pollInputs() const;
    LinkCardInputs linkInputs() const;
    QuizCardInputs quizInputs() const;
    void scheduleUpdate();
    // The card reads the clock again (sent time, deadline, snooze times).
    void refreshTimes();
    // Hosts build the view before placing it: a card built then read the fallback clock and
    // theme, so it is told when its place reads otherwise.
    // Answers whether the card was told to read the clock again.
    bool followPlace();
    struct CardTurn;
    Binder binder() const;

    ItsmEngine& engine_;
    ItsmCampaignViewInputs inputs_;
    QString key_;
    QPointer<QWidget> card_;
    // The clock and theme the card last read.
    ItsmClock cardClock_;
    std::shared_ptr<const ItsmTheme> cardTheme_;
    bool updateQueued_ = false;
    // Runs while the view is shown.
    std::unique_ptr<PeriodicTimer> minuteTick_;
    // One per card built: the card's snooze and acknowledge hold it from the press until the
    // engine's answer reached the card; a replaced card's callbacks find it gone.
    std::shared_ptr<CardTurn> cardTurn_;
    ChangeNotifier::Subscription engineWatch_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
