// Cards that stay on screen for hours, over the real engine and view on the manual clock: snooze
// ends count from the press, the menu and the time words follow the clock while shown, and a
// snooze or acknowledge acts once per card.

#include <QApplication>
#include <QTest>

#include "app/itsm/ui/components/link_card.h"
#include "app/itsm/ui/components/notice_card.h"
#include "app/itsm/ui/components/poll_card.h"
#include "app/itsm/ui/components/quiz_card.h"
#include "app/itsm/ui/components/snooze_menu.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/window/itsm_campaign_view.h"
#include "app/tests/itsm/campaign_view_fixture.h"

namespace {

using namespace user_actions;
using namespace campaign_view;

constexpr auto kInterval = std::chrono::hours(1);

Json snoozable(Json made) {
    made["snooze"] = Json{{"enabled", true}, {"max_count", 3}, {"interval_s", 3600}};
    return made;
}

Json snoozableOf(const std::string& id, const std::string& type) {
    return snoozable(type == "link" ? linkTo(id, "https://docs.example.com/guide.pdf") : rendering(id, type));
}

// The card's own "Remind me later" (the link's "Later", the quiz's "Remind me in 1 hour").
ItsmButton* remindOf(QWidget* card) {
    if (auto* notice = dynamic_cast<NoticeCard*>(card)) return notice->remindButton();
    if (auto* link = dynamic_cast<LinkCard*>(card)) return link->laterButton();
    if (auto* poll = dynamic_cast<PollCard*>(card)) return poll->remindButton();
    if (auto* quiz = dynamic_cast<QuizCard*>(card)) return quiz->remindButton();
    return nullptr;
}

SnoozeMenuAnchor* anchorOf(QWidget* card) {
    if (auto* notice = dynamic_cast<NoticeCard*>(card)) return notice->snoozeAnchor();
    if (auto* link = dynamic_cast<LinkCard*>(card)) return link->snoozeAnchor();
    if (auto* poll = dynamic_cast<PollCard*>(card)) return poll->snoozeAnchor();
    if (auto* quiz = dynamic_cast<QuizCard*>(card)) return quiz->snoozeAnchor();
    return nullptr;
}


class CampaignTimesTest : public CampaignViewTest {
public:
    Instant now() const { return std::chrono::floor<std::chrono::microseconds>(clock.now()); }
    QDateTime nowAsDateTime() const { return itsmDateTime(now()); }
    // A snoozable campaign of `type`, sent now, in a card window's view.
    ItsmCampaignView* showSnoozable(const std::string& id, const char* type) {
        put(record(snoozableOf(id, type), now()));
        return view(QString::fromStdString(id));
    }
};

const char* const kTypes[] = {"notice", "link", "poll", "quiz"};

TEST_F(CampaignTimesTest, RemindMeLaterTwoHoursAfterTheCardWasBuiltEndsOneIntervalAfterThePress) {
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        const std::string id = std::string("later-") + type;
        ItsmCampaignView* shown = showSnoozable(id, type);
        step(std::chrono::hours(2));
        ItsmButton* remind = remindOf(shown->card());
        ASSERT_NE(remind, nullptr);
        const Instant pressedAt = now();
        remind->activate();
        ASSERT_TRUE(held(QString::fromStdString(id)).snoozeUntil);
        EXPECT_EQ(*held(QString::fromStdString(id)).snoozeUntil, pressedAt + kInterval);
        EXPECT_EQ(held(QString::fromStdString(id)).snoozeCount, 1);
        delete shown;
    }
}

TEST_F(CampaignTimesTest, TheMenuOpenedHoursLaterNamesTimesAfterTheOpeningAndItsChoiceCountsFromThePress) {
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        const std::string id = std::string("menu-") + type;
        ItsmCampaignView* shown = showSnoozable(id, type);
        step(std::chrono::hours(2));
        SnoozeMenuAnchor* anchor = anchorOf(shown->card());
        ASSERT_NE(anchor, nullptr);
        anchor->open();
        ASSERT_TRUE(anchor->isOpen());
        const QDateTime openedAt = nowAsDateTime();
        const ItsmTimeFormat format = ItsmClock::of(anchor).format;
        ASSERT_FALSE(anchor->menu()->items().empty());
        for (const _SnoozeItem* item : anchor->menu()->items()) EXPECT_GT(item->option().until, openedAt) << item->option().label.toStdString();
        const SnoozeOption first = anchor->menu()->items().front()->option();
        EXPECT_EQ(first.until, openedAt.addSecs(3600));
        EXPECT_EQ(first.detail, format.laterTime(openedAt.addSecs(3600), openedAt));

        // Left open for another 20 minutes: the choice still counts from the press.
        step(std::chrono::minutes(20));
        ASSERT_TRUE(anchor->isOpen());
        const Instant pressedAt = now();
        anchor->menu()->items().front()->activate();
        ASSERT_TRUE(held(QString::fromStdString(id)).snoozeUntil);
        EXPECT_EQ(*held(QString::fromStdString(id)).snoozeUntil, pressedAt + kInterval);
        delete shown;
    }
}

TEST_F(CampaignTimesTest, SentTimeAndDeadlineFollowTheClockWhileShownAndAreReadAgainWhenShownAgain) {
    Json made = snoozableOf("n-1", "notice");
    made["deadline_at"] = isoOf(now() + std::chrono::hours(30));
    put(record(made, now()));
    ItsmCampaignView* shown = view("n-1");
    auto* notice = dynamic_cast<NoticeCard*>(shown->card());
    ASSERT_NE(notice, nullptr);
    const ItsmTimeFormat format = ItsmClock::of(notice).format;
    const QDateTime sent = itsmDateTime(now());
    const QDateTime deadline = sent.addSecs(30 * 3600);
    const auto expectTimesAt = [&](const QDateTime& at) {
        EXPECT_EQ(notice->header()->subtitleLabel()->text(), trustSubtitle(notice->inputs().message.rendering.sender.team, format.sentTime(sent, at)));
        EXPECT_EQ(notice->deadlineRow()->label()->text(),
                  QStringLiteral("Deadline ") + format.clock(deadline) + QStringLiteral(" · ") + format.relative(deadline, at));
    };
    expectTimesAt(sent);

    // A day on, while shown: the minute tick has moved every time word.
    step(std::chrono::hours(26));
    expectTimesAt(nowAsDateTime());
    EXPECT_EQ(format.relative(deadline, nowAsDateTime()), QStringLiteral("in 4 hours"));

    // Hidden: no tick runs; shown again: read at once.
    const QString whileShown = notice->deadlineRow()->label()->text();
    shown->hide();
    step(std::chrono::hours(2));
    EXPECT_EQ(notice->deadlineRow()->label()->text(), whileShown);
    shown->show();
    expectTimesAt(nowAsDateTime());
}

TEST_F(CampaignTimesTest, ADoublePressSnoozesOnceAndAPressOnAReplacedCardDoesNothing) {
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        const std::string id = std::string("twice-") + type;
        ItsmCampaignView* shown = showSnoozable(id, type);
        ItsmButton* remind = remindOf(shown->card());
        ASSERT_NE(remind, nullptr);
        remind->activate();
        remind->activate();  // before the engine's answer reached the card
        turn();
        EXPECT_EQ(held(QString::fromStdString(id)).snoozeCount, 1);
        delete shown;
    }

    // The card window moves on to the next campaign; a press still reaching the old card is lost.
    put(record(snoozableOf("old", "notice"), now()));
    put(record(snoozableOf("next", "notice"), now()));
    ItsmCampaignView* shown = view("old");
    auto* old = dynamic_cast<NoticeCard*>(shown->card());
    ASSERT_NE(old, nullptr);
    QPointer<ItsmButton> oldRemind = old->remindButton();
    QPointer<ItsmButton> oldAcknowledge = old->acknowledgeButton();
    shown->setInputs(inputsFor("next"));
    ASSERT_NE(shown->card(), old);
    ASSERT_TRUE(oldRemind && oldAcknowledge);
    oldRemind->activate();
    oldAcknowledge->activate();
    EXPECT_EQ(held("old").snoozeCount, 0);
    EXPECT_FALSE(held("old").completedAt);
}

TEST_F(CampaignTimesTest, TheSecondHalfOfADoubleClickDoesNotPressTheNextCardsButton) {
    put(record(snoozableOf("first", "notice"), now()));
    put(record(snoozableOf("second", "notice"), now()));
    ItsmCampaignView* shown = view("first");
    auto* first = dynamic_cast<NoticeCard*>(shown->card());
    ASSERT_NE(first, nullptr);
    ItsmButton* remind = first->remindButton();
    const QPoint at = remind->rect().center();
    QTest::mouseClick(remind, Qt::LeftButton, {}, at);
    ASSERT_EQ(held("first").snoozeCount, 1);
    // The host put the next card in the same place before the second half arrived.
    shown->setInputs(inputsFor("second"));
    turn();
    auto* second = dynamic_cast<NoticeCard*>(shown->card());
    ASSERT_NE(second, nullptr);
    ItsmButton* next = second->remindButton();
    ASSERT_NE(next, nullptr);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(at), next->mapToGlobal(QPointF(at)), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
    QApplication::sendEvent(next, &doubleClick);
    QTest::mouseRelease(next, Qt::LeftButton, {}, at);
    EXPECT_EQ(held("second").snoozeCount, 0);
    // A real double click on one button still counts as its clicks.
    QTest::mouseClick(next, Qt::LeftButton, {}, at);
    EXPECT_EQ(held("second").snoozeCount, 1);
}

TEST_F(CampaignTimesTest, TheInboxPagesCardAfterASnoozeOffersNoSecondOne) {
    for (const char* type : kTypes) {
        SCOPED_TRACE(type);
        const std::string id = std::string("inbox-") + type;
        put(record(snoozableOf(id, type), now()));
        ItsmCampaignViewInputs in = inputsFor(QString::fromStdString(id));
        in.maxHeight.reset();
        in.onOpenInbox = nullptr;
        in.floating = false;
        auto* shown = show(new ItsmCampaignView(*engine, std::move(in)));
        ItsmButton* remind = remindOf(shown->card());
        ASSERT_NE(remind, nullptr);
        remind->activate();
        ASSERT_TRUE(waitUntil([&] {
            turn();
            return remindOf(shown->card()) == nullptr;
        }));
        EXPECT_EQ(anchorOf(shown->card()), nullptr);
        EXPECT_EQ(held(QString::fromStdString(id)).snoozeCount, 1);
        delete shown;
    }
}

}  // namespace
