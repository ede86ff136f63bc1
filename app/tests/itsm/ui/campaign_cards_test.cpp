#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QClipboard>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/itsm_card_controller.h"
#include "app/itsm/ui/components/link_card.h"
#include "app/itsm/ui/components/notice_card.h"
#include "app/itsm/ui/components/queue_indicator.h"
#include "app/itsm/ui/components/snooze_menu.h"
#include "app/itsm/ui/components/sticky_ack_button.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/itsm/window/hotkey_scope.h"
#include "app/platform/keyboard_state.h"
#include "app/platform/macos/appearance.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/visual_order.h"

namespace {

using namespace std::chrono_literals;

const QDateTime kNow(QDate(2026, 3, 12), QTime(14, 30), QTimeZone::utc());

jsonRead::Instant instant(const QDateTime& at) { return jsonRead::Instant(std::chrono::milliseconds(at.toMSecsSinceEpoch())); }

ItsmMessage message(std::optional<NoticeSeverity> severity = NoticeSeverity::info) {
    ItsmMessage m;
    RenderSpec& s = m.rendering;
    s.id = QStringLiteral("3f2a9c10-7b4e-4e0a-9d1c-2b7e5a6c8d90");
    s.type = CampaignType::notice;
    s.severity = severity;
    s.sender = Sender{QStringLiteral("IT Security"), true};
    s.title = QStringLiteral("Restart to finish the update");
    s.bodyMd = QStringLiteral("Save your work and restart.");
    s.snooze = SnoozePolicy{true, 3, std::chrono::seconds(3600)};
    m.trust.companyName = QStringLiteral("Acme");
    m.trust.sentAt = instant(kNow.addSecs(-600));
    return m;
}

ItsmMessage linkMessage(const QString& url, std::optional<QString> fileName = std::nullopt, const QString& subKind = QStringLiteral("document")) {
    ItsmMessage m = message(std::nullopt);
    m.rendering.type = CampaignType::link;
    m.rendering.subKind = subKind;
    LinkTarget target;
    target.rawUrl = url;
    target.url = QUrl(url);
    target.fileName = std::move(fileName);
    m.rendering.link = target;
    return m;
}

template <typename T>
std::vector<T*> all(const QWidget* root) {
    std::vector<T*> found;
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
    }
    return found;
}

// A window with a fixed clock, manual animation time and faked keyboard and appearance.
class CardsTest : public ::testing::Test {
protected:
    CardsTest() {
        KeyboardState::install(&keyboard);
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
        ItsmClock::place(&window, ItsmClock{kNow, ItsmTimeFormat()});
        window.resize(460, 900);
        layout = new QVBoxLayout(&window);
    }
    ~CardsTest() override {
        delete content;
        ItsmAnimationClock::setManual(false);
        KeyboardState::install(nullptr);
        Appearance::install(nullptr);
    }

    template <typename W>
    W* show(W* widget) {
        content = widget;
        layout->addWidget(widget, 0, Qt::AlignTop | Qt::AlignHCenter);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return widget;
    }
    NoticeCard* notice(NoticeCardInputs in) {
        if (!in.onAcknowledge) in.onAcknowledge = [this] { ++acknowledged; };
        if (!in.onSnooze) in.onSnooze = [this](const SnoozeOption& option) { snoozed.push_back(option.label); };
        if (!in.onDismiss) in.onDismiss = [this] { ++dismissed; };
        return show(new NoticeCard(std::move(in), &window));
    }
    NoticeCard* notice(ItsmMessage m) {
        NoticeCardInputs in;
        in.message = m;  // a copy: GCC 12 misreads a move into the optional fields as uninitialised
        return notice(std::move(in));
    }
    LinkCard* link(ItsmMessage m, bool openFailed = false) {
        LinkCardInputs in;
        in.message = std::move(m);
        in.linkPolicy = LinkPolicy({QStringLiteral("docs.acme.example")});
        in.onOpen = [this](const LinkOpenIntent& intent) { opened.push_back(intent.url); };
        in.onSnooze = [this](const SnoozeOption& option) { snoozed.push_back(option.label); };
        in.onDismiss = [this] { ++dismissed; };
        in.openFailed = openFailed;
        return show(new LinkCard(std::move(in), &window));
    }
    void key(int k) {
        QTest::simulateEvent(window.windowHandle(), true, k, Qt::NoModifier, QString(), false, 0);
        QTest::simulateEvent(window.windowHandle(), false, k, Qt::NoModifier, QString(), false, 0);
    }

    FakeKeyboardState keyboard;
    FakeAppearance appearance{AppearanceState{}};
    QWidget window;
    QVBoxLayout* layout = nullptr;
    QPointer<QWidget> content;
    int acknowledged = 0;
    int dismissed = 0;
    QStringList snoozed;
    std::vector<QUrl> opened;
};

// --- trust parts -------------------------------------------------------------------------------

TEST(TrustText, MonogramIsTheFirstCodePointUpperCased) {
    const struct {
        QString name;
        QString monogram;
    } cases[] = {
        {QStringLiteral("   "), QStringLiteral("?")},
        {QString(), QStringLiteral("?")},
        {QStringLiteral("  acme corp"), QStringLiteral("A")},
        {QStringLiteral("\U0001F600 Labs"), QStringLiteral("\U0001F600")},
        {QStringLiteral("\U00010428ssa"), QStringLiteral("\U00010400")},  // Deseret small letter to capital
        {QStringLiteral("ölfabrik"), QStringLiteral("Ö")},
    };
    for (const auto& c : cases) EXPECT_EQ(logoMonogram(c.name), c.monogram) << c.name.toStdString();
}

TEST(TrustText, SentTimeKeepsItsWordsTogether) {
    const QString subtitle = trustSubtitle(QStringLiteral("IT Security"), QStringLiteral("Mon 9:05 AM"));
    EXPECT_EQ(subtitle, QStringLiteral("\u2068IT Security\u2069 · Mon\u00A09:05\u00A0AM"));
}

TEST_F(CardsTest, ARightToLeftTeamLeavesTheSentTimeInOrder) {
    TrustHeaderParts parts;
    parts.companyName = QString::fromUtf8("Acme\u202E Bank");
    parts.team = QString::fromUtf8("צוות אבטחה");
    parts.sentText = QStringLiteral("2:15 PM");
    auto* header = show(new TrustHeader(parts));
    header->resize(420, header->sizeHint().height());
    EXPECT_EQ(visualOrder(*header->subtitleLabel()), reversed(parts.team) + QStringLiteral(" · 2:15\u00A0PM"));
    EXPECT_EQ(visualOrder(*header->titleLabel()), QStringLiteral("Acme Bank"));
}

TEST_F(CardsTest, SentTimeNeverBreaksAtAnyWidth) {
    TrustHeaderParts parts;
    parts.companyName = QStringLiteral("Acme");
    parts.team = QStringLiteral("Security and Compliance Team");
    parts.sentText = QStringLiteral("Mon 9:05 AM");
    auto* header = show(new TrustHeader(parts));
    const QString sent = QStringLiteral("Mon\u00A09:05\u00A0AM");
    for (int width = 60; width <= 340; width += 10) {
        const QStringList lines = header->subtitleLabel()->linesFor(width);
        bool whole = false;
        for (QString line : lines) {
            // The closers of an isolate the line was cut inside of may follow its ellipsis.
            while (line.endsWith(QChar(0x2069)) || line.endsWith(QChar(0x202C))) line.chop(1);
            whole = whole || line.contains(sent) || line.endsWith(QChar(0x2026));
        }
        EXPECT_TRUE(whole) << width << " " << lines.join(u'|').toStdString();
    }
}

TEST_F(CardsTest, LogoShowsTheSealAndSaysVerifiedOnlyWithDecorations) {
    auto* logo = show(new CustomerLogo(QStringLiteral("Acme"), std::nullopt));
    EXPECT_TRUE(logo->seal()->isVisible());
    EXPECT_EQ(logo->accessibleName(), QStringLiteral("Acme logo, verified by Varn"));
    EXPECT_EQ(logo->monogram(), QStringLiteral("A"));
    EXPECT_FALSE(logo->hasImage());

    auto* contrast = new CustomerLogo(QStringLiteral("Acme"), std::nullopt);
    ItsmTheme::place(contrast, ItsmTheme::macos(ItsmBrightness::light, true));
    ItsmTheme::announce(contrast);
    EXPECT_TRUE(contrast->seal()->isHidden());
    EXPECT_EQ(contrast->accessibleName(), QStringLiteral("Acme logo"));
    delete contrast;
}

TEST_F(CardsTest, LogoBytesThatAreNoImageFallBackToTheMonogram) {
    auto* logo = show(new CustomerLogo(QStringLiteral("acme"), QByteArray("not an image")));
    EXPECT_FALSE(logo->hasImage());
    EXPECT_EQ(logo->monogram(), QStringLiteral("A"));
}

// This process's resident memory in kB.
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

const QRgb kLogoColour = qRgb(0x1E, 0x3A, 0x8A);

// A logo of one colour in `format` ("PNG", "JPEG", "BMP"): small files that name many pixels.
QByteArray flatLogo(int width, int height, const char* format = "PNG") {
    QImage image(width, height, QImage::Format_Indexed8);
    image.setColorTable({kLogoColour});
    image.fill(0);
    if (qstrcmp(format, "PNG") != 0) image = image.convertToFormat(QImage::Format_RGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

TEST_F(CardsTest, LargeLogosAreDecodedAtTheDrawnSizeAndSharedByEveryCard) {
    // The first card of the process warms fonts and caches; the logo cards are measured after it.
    notice(message())->grab();
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {{"4600 x 4600 PNG", flatLogo(4600, 4600)}, {"20000 x 1 PNG", flatLogo(20000, 1)}};
    for (const Case& logo : cases) {
        SCOPED_TRACE(logo.name);
        for (int card = 0; card < 2; ++card) {
            ItsmMessage m = message();
            m.trust.logoBytes = logo.bytes;
            const long before = residentKb();
            NoticeCard* shown = notice(m);
            const QImage drawn = shown->header()->logo()->grab().toImage();
            const long growth = residentKb() - before;
            EXPECT_LT(growth, 2048) << "card " << card;
            ASSERT_TRUE(shown->header()->logo()->hasImage());
            EXPECT_EQ(drawn.pixel(drawn.rect().center()), kLogoColour);
        }
    }
}

TEST_F(CardsTest, LogosOverThePixelCapOrInOtherFormatsShowTheMonogram) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool drawn;
    };
    const Case cases[] = {
        {"JPEG within the cap", flatLogo(300, 200, "JPEG"), true},
        {"PNG over the cap", flatLogo(5001, 5001), false},
        {"BMP", flatLogo(32, 32, "BMP"), false},
    };
    for (const Case& logo : cases) {
        SCOPED_TRACE(logo.name);
        auto* shown = show(new CustomerLogo(QStringLiteral("acme"), logo.bytes));
        EXPECT_EQ(shown->hasImage(), logo.drawn);
        EXPECT_EQ(shown->monogram(), QStringLiteral("A"));
        delete shown;
        content = nullptr;
    }
}

TEST_F(CardsTest, WhyPanelRowsFollowAuthorAndReason) {
    WhyPanelParts parts{QStringLiteral("IT"), std::nullopt, std::nullopt, QStringLiteral("CMP-3F2A9C10"), QStringLiteral("Delivered."), {}};
    auto* bare = show(new WhyPanel(parts));
    ASSERT_EQ(bare->rows().size(), 3u);
    EXPECT_EQ(bare->rows()[0], std::make_pair(QStringLiteral("Sent by"), QStringLiteral("IT")));
    EXPECT_EQ(bare->rows()[1].first, QStringLiteral("Campaign ID"));
    EXPECT_FALSE(bare->inboxButton()->isActive());  // inside the main window: no inbox to open

    parts.authorName = QStringLiteral("Dana");
    parts.audienceReason = QStringLiteral("You are in London.");
    int inbox = 0;
    parts.onOpenInbox = [&inbox] { ++inbox; };
    WhyPanel full(parts);
    ASSERT_EQ(full.rows().size(), 4u);
    EXPECT_EQ(full.rows()[0].second, QStringLiteral("\u2068IT\u2069 · \u2068Dana\u2069"));
    EXPECT_EQ(full.rows()[1], std::make_pair(QStringLiteral("Why you"), QStringLiteral("You are in London.")));
    EXPECT_TRUE(full.inboxButton()->isActive());
    full.inboxButton()->activate();
    EXPECT_EQ(inbox, 1);
}

TEST_F(CardsTest, CopyingTwiceKeepsTheCheckTwoSecondsAfterTheSecond) {
    auto* panel = show(new WhyPanel({QStringLiteral("IT"), std::nullopt, std::nullopt, QStringLiteral("CMP-3F2A9C10"), QString(), {}}));
    panel->copyButton()->activate();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("CMP-3F2A9C10"));
    EXPECT_TRUE(panel->copied());
    EXPECT_EQ(panel->copyButton()->label(), QStringLiteral("Campaign ID copied"));
    EXPECT_EQ(panel->announcement(), QStringLiteral("Campaign ID copied"));
    ItsmAnimationClock::advance(1500ms);
    panel->copyButton()->activate();
    ItsmAnimationClock::advance(1000ms);  // 2.5 s after the first copy
    EXPECT_TRUE(panel->copied());
    ItsmAnimationClock::advance(1100ms);
    EXPECT_FALSE(panel->copied());
    EXPECT_EQ(panel->copyButton()->label(), QStringLiteral("Copy campaign ID"));
}

TEST_F(CardsTest, FooterSaysWhetherTheSenderIsVerifiedAndTogglesThePanel) {
    int toggles = 0;
    auto* footer = show(new TrustFooter(QStringLiteral("IT"), false, false, [&toggles] { ++toggles; },
                                        new WhyPanel({QStringLiteral("IT"), {}, {}, QStringLiteral("CMP-1"), QString(), {}})));
    EXPECT_EQ(footer->statusLabel()->text(), QStringLiteral("Sender not verified. Check Varn Inbox before you act."));
    EXPECT_EQ(footer->toggle()->label(), QStringLiteral("Why am I seeing this?"));
    EXPECT_EQ(footer->toggle()->expanded(), std::optional<bool>(false));
    const int closedHeight = footer->heightForWidth(380);
    footer->toggle()->activate();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(footer->toggle()->label(), QStringLiteral("Hide details"));
    EXPECT_EQ(footer->toggle()->expanded(), std::optional<bool>(true));
    ItsmAnimationClock::advance(100ms);
    const int halfway = footer->heightForWidth(380);
    ItsmAnimationClock::advance(150ms);
    const int open = footer->heightForWidth(380);
    EXPECT_GT(halfway, closedHeight);
    EXPECT_LT(halfway, open);
    EXPECT_EQ(footer->reveal(), 1.0);
}

// The closed panel is left unlaid, even by a render() (which hands hidden widgets their pending
// resizes): opening it must still lay it out across the footer, its advice box and button in view.
TEST_F(CardsTest, APanelKeptClosedThroughARenderOpensLaidOutAcrossTheFooter) {
    auto* footer = show(new TrustFooter(QStringLiteral("IT"), true, false, {},
                                        new WhyPanel({QStringLiteral("IT"), QStringLiteral("Ana"), QStringLiteral("You use the VPN"),
                                                      QStringLiteral("CMP-1"), QStringLiteral("Delivered securely."), {}})));
    QApplication::sendPostedEvents();
    footer->grab();
    EXPECT_FALSE(footer->panel()->isVisible());
    footer->toggle()->activate();
    ItsmAnimationClock::advance(300ms);
    QApplication::sendPostedEvents();
    ASSERT_EQ(footer->reveal(), 1.0);
    footer->grab();
    WhyPanel* panel = footer->panel();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->width(), footer->width() - 32);
    EXPECT_EQ(panel->height(), panel->layout()->totalHeightForWidth(panel->width()));
    const QWidget* advice = panel->findChild<QWidget*>(QStringLiteral("whyAdvice"));
    ASSERT_NE(advice, nullptr);
    EXPECT_EQ(advice->width(), panel->width());
    EXPECT_LE(advice->geometry().bottom(), panel->height());
    const QRect inbox(panel->inboxButton()->mapTo(panel, QPoint(0, 0)), panel->inboxButton()->size());
    EXPECT_TRUE(panel->rect().contains(inbox));
    EXPECT_GT(inbox.width(), 0);
}

// --- notice card -------------------------------------------------------------------------------

TEST_F(CardsTest, CriticalNoticeHasNoCloseSnoozeEscapeOrQueueAndSaysHowManyWait) {
    NoticeCardInputs in;
    in.message = message(NoticeSeverity::critical);
    in.queueCount = 3;
    in.upNext = {QStringLiteral("Next one")};
    NoticeCard* card = notice(std::move(in));
    EXPECT_EQ(card->closeButton(), nullptr);
    EXPECT_EQ(card->snoozeAnchor(), nullptr);
    EXPECT_TRUE(all<QueueIndicator>(card).empty());
    EXPECT_TRUE(all<QueueUpNext>(card).empty());
    const auto notes = all<QueueWaitingNote>(card);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->label()->text(), QueueWaitingNote::textFor(2));
    ASSERT_NE(card->stickyButton(), nullptr);
    ASSERT_NE(card->stickyNote(), nullptr);
    EXPECT_TRUE(card->card()->liveRegion());
    card->stickyButton()->setFocus();
    key(Qt::Key_Escape);
    EXPECT_EQ(dismissed, 0);
}

TEST_F(CardsTest, StickyOrdinaryNoticeHasAPlainAcknowledgeAndNoNote) {
    ItsmMessage m = message(NoticeSeverity::warning);
    m.rendering.sticky = true;
    NoticeCard* card = notice(m);
    EXPECT_EQ(card->closeButton(), nullptr);
    EXPECT_EQ(card->snoozeAnchor(), nullptr);
    EXPECT_EQ(card->stickyButton(), nullptr);
    EXPECT_EQ(card->stickyNote(), nullptr);
    EXPECT_EQ(card->remindButton(), nullptr);
    ASSERT_NE(card->acknowledgeButton(), nullptr);
    card->acknowledgeButton()->activate();
    EXPECT_EQ(acknowledged, 1);
}

TEST(SnoozeMenuText, RemainingText) {
    EXPECT_EQ(SnoozeMenu::remainingText(-1), QStringLiteral("Last snooze remaining"));
    EXPECT_EQ(SnoozeMenu::remainingText(0), QStringLiteral("Last snooze remaining"));
    EXPECT_EQ(SnoozeMenu::remainingText(1), QStringLiteral("1 snooze remaining"));
    EXPECT_EQ(SnoozeMenu::remainingText(2), QStringLiteral("2 snoozes remaining"));
}

TEST_F(CardsTest, MenuFooterCountsTheSnoozesLeftAfterThisOne) {
    for (const auto& [used, footer] : {std::pair{2, QStringLiteral("Last snooze remaining")}, std::pair{0, QStringLiteral("2 snoozes remaining")}}) {
        ItsmMessage m = message();
        m.snoozeCount = used;
        NoticeCard* card = notice(m);
        ASSERT_NE(card->snoozeAnchor(), nullptr);
        card->snoozeAnchor()->open();
        ASSERT_TRUE(card->snoozeAnchor()->isOpen());
        EXPECT_EQ(card->snoozeAnchor()->menu()->footerText(), footer);
        delete content;
    }
}

TEST_F(CardsTest, RemindMeLaterSnoozesWithTheFirstOptionAndTheMenuWithTheChosenOne) {
    NoticeCard* card = notice(message());
    ASSERT_NE(card->remindButton(), nullptr);
    EXPECT_EQ(card->remindButton()->accessibleDescription(), QStringLiteral("Snoozes in 1 hour"));
    card->remindButton()->activate();
    EXPECT_FALSE(card->snoozeAnchor()->isOpen());
    EXPECT_EQ(snoozed, QStringList{QStringLiteral("In 1 hour")});

    card->snoozeAnchor()->activate();
    ASSERT_TRUE(card->snoozeAnchor()->isOpen());
    EXPECT_EQ(card->snoozeAnchor()->expanded(), std::optional<bool>(true));
    ItsmAnimationClock::advance(16ms);
    SnoozeMenu* menu = card->snoozeAnchor()->menu();
    EXPECT_EQ(menu->parentWidget(), &window);  // inside the card's window, no popup of its own
    const QRect panel = menu->panelRect().translated(menu->pos());
    EXPECT_EQ(panel.width(), SnoozeMenu::kWidth);
    const QPoint anchorCorner = card->snoozeAnchor()->mapTo(&window, QPoint(card->snoozeAnchor()->width(), card->snoozeAnchor()->height()));
    EXPECT_EQ(panel.topLeft() + QPoint(panel.width(), 0), anchorCorner + QPoint(10, 6));
    const auto& items = menu->items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0]->hasFocus());
    EXPECT_EQ(items[2]->accessibleName(), QStringLiteral("Tomorrow morning, until 9:00 AM"));
    items[2]->activate();
    EXPECT_FALSE(card->snoozeAnchor()->isOpen());
    EXPECT_EQ(snoozed.back(), QStringLiteral("Tomorrow morning"));
}

TEST_F(CardsTest, TabOrEscapeInTheMenuClosesItAndFocusesTheButton) {
    NoticeCard* card = notice(message());
    for (const int k : {Qt::Key_Escape, Qt::Key_Tab}) {
        card->snoozeAnchor()->open();
        ItsmAnimationClock::advance(16ms);
        const auto& items = card->snoozeAnchor()->menu()->items();
        ASSERT_TRUE(items[0]->hasFocus());
        key(Qt::Key_Down);
        EXPECT_TRUE(items[1]->hasFocus());
        key(Qt::Key_Up);
        EXPECT_TRUE(items[0]->hasFocus());
        key(k);
        EXPECT_FALSE(card->snoozeAnchor()->isOpen());
        EXPECT_TRUE(card->snoozeAnchor()->hasFocus());
        EXPECT_EQ(dismissed, 0);
    }
}

TEST_F(CardsTest, PressOutsideTheMenuClosesIt) {
    NoticeCard* card = notice(message());
    card->snoozeAnchor()->open();
    ASSERT_TRUE(card->snoozeAnchor()->isOpen());
    QTest::mouseClick(card->header()->titleLabel(), Qt::LeftButton);
    EXPECT_FALSE(card->snoozeAnchor()->isOpen());
}

TEST_F(CardsTest, EnterWithinTheFirstSecondDoesNothingAndAcknowledgesAfter) {
    NoticeCard* card = notice(message(NoticeSeverity::critical));
    StickyAckButton* button = card->stickyButton();
    button->setFocus(Qt::TabFocusReason);
    ItsmAnimationClock::advance(100ms);
    EXPECT_FALSE(button->armed());
    EXPECT_FALSE(button->semanticallyEnabled());
    EXPECT_EQ(button->accessibleDescription(), QStringLiteral("Available in a moment"));
    key(Qt::Key_Return);
    EXPECT_EQ(acknowledged, 0);
    EXPECT_GT(button->progress(), 0.0);
    ItsmAnimationClock::advance(1000ms);
    EXPECT_TRUE(button->armed());
    EXPECT_TRUE(button->semanticallyEnabled());
    EXPECT_EQ(button->progress(), 0.0);
    key(Qt::Key_Return);
    EXPECT_EQ(acknowledged, 1);
    EXPECT_EQ(card->stickyNote()->keycaps(), QStringList{QStringLiteral("Enter")});
}

TEST_F(CardsTest, FocusAfterAClickOrAPointerDownDoesNotDisarm) {
    ManualTickSource ticks;
    ItsmCardController controller;
    auto* outside = new ItsmButton(QStringLiteral("outside"));
    layout->addWidget(outside);
    NoticeCardInputs in;
    in.message = message(NoticeSeverity::critical);
    in.controller = &controller;
    NoticeCard* card = notice(std::move(in));
    StickyAckButton* button = card->stickyButton();
    ItsmAnimationClock::advance(1100ms);
    ASSERT_TRUE(button->armed());

    // Focus from a click on the card window.
    outside->setFocus();
    EXPECT_TRUE(button->armed());  // losing focus arms
    controller.focusPrimary(QStringLiteral("click"));
    EXPECT_TRUE(button->hasFocus());
    EXPECT_TRUE(button->armed());

    // A pointer-down anywhere just before the focus.
    outside->setFocus();
    QTest::mousePress(outside, Qt::LeftButton);
    QTest::mouseRelease(outside, Qt::LeftButton);
    button->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(button->armed());

    // Keyboard focus with nothing before it disarms.
    outside->setFocus();
    ItsmAnimationClock::advance(700ms);
    button->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(button->armed());
}

TEST_F(CardsTest, ShowingTheCardAgainDisarms) {
    ItsmCardController controller;
    NoticeCardInputs in;
    in.message = message(NoticeSeverity::critical);
    in.controller = &controller;
    NoticeCard* card = notice(std::move(in));
    ItsmAnimationClock::advance(1100ms);
    ASSERT_TRUE(card->stickyButton()->armed());
    controller.shown();
    EXPECT_FALSE(card->stickyButton()->armed());
    ItsmAnimationClock::advance(1000ms);
    EXPECT_TRUE(card->stickyButton()->armed());
}

TEST_F(CardsTest, ReducedMotionWaitsTheSameSecondWithoutALine) {
    ItsmTheme::place(&window, ItsmTheme::macos(ItsmBrightness::light, false)->reducedCopy());
    NoticeCard* card = notice(message(NoticeSeverity::critical));
    ItsmAnimationClock::advance(500ms);
    EXPECT_FALSE(card->stickyButton()->armed());
    EXPECT_EQ(card->stickyButton()->progress(), 0.0);
    ItsmAnimationClock::advance(500ms);
    EXPECT_TRUE(card->stickyButton()->armed());
}

TEST_F(CardsTest, AcknowledgedNoticeKeepsItsHeightAndShowsTheTime) {
    for (const auto severity : {NoticeSeverity::info, NoticeSeverity::critical}) {
        NoticeCard* card = notice(message(severity));
        const int before = card->sizeHint().height();
        card->setAcknowledgedAt(kNow.addSecs(-60));
        QApplication::processEvents();
        EXPECT_EQ(card->sizeHint().height(), before);
        ASSERT_NE(card->acknowledgedLabel(), nullptr);
        EXPECT_EQ(card->acknowledgedLabel()->text(), QStringLiteral("Acknowledged · 2:29 PM"));
        EXPECT_TRUE(card->hiddenActions()->isHidden());
        EXPECT_EQ(card->closeButton(), nullptr);
        EXPECT_EQ(card->snoozeAnchor(), nullptr);
        EXPECT_EQ(card->card()->primaryFocus(), nullptr);
        delete content;
    }
}

TEST_F(CardsTest, DeadlineLineOnlyForAFutureDeadlineAndInboxLineForADegradedSpec) {
    ItsmMessage m = message();
    m.rendering.deadlineAt = instant(kNow.addSecs(-60));
    m.rendering.degradedFrom = QStringLiteral("survey");
    NoticeCard* past = notice(m);
    EXPECT_TRUE(past->deadlineRow()->isHidden());
    ASSERT_NE(past->inboxRow(), nullptr);
    EXPECT_EQ(past->inboxRow()->label()->text(), QStringLiteral("This message can't be shown in full here. Open Varn Inbox to see all of it."));
    delete content;

    m.rendering.deadlineAt = instant(kNow.addSecs(2 * 3600));
    m.rendering.degradedFrom.reset();
    NoticeCard* future = notice(m);
    EXPECT_FALSE(future->deadlineRow()->isHidden());
    EXPECT_EQ(future->deadlineRow()->label()->text(), QStringLiteral("Deadline 4:30 PM · in 2 hours"));
    EXPECT_EQ(future->inboxRow(), nullptr);

    // The clock publishes: the line follows and disappears once the deadline passed.
    ItsmClock::place(&window, ItsmClock{kNow.addSecs(3 * 3600), ItsmTimeFormat()});
    EXPECT_TRUE(future->deadlineRow()->isHidden());
    EXPECT_EQ(future->header()->subtitleLabel()->text(), trustSubtitle(QStringLiteral("IT Security"), QStringLiteral("2:20 PM")));
}

TEST_F(CardsTest, AccessibleLabelNamesTheHotkeyOfACriticalNotice) {
    ItsmHotkeyScope::place(&window, ItsmHotkeyHint{{QStringLiteral("⌃"), QStringLiteral("⌥"), QStringLiteral("⌘"), QStringLiteral("O")},
                                                    QStringLiteral("Control Option Command O"),
                                                    std::nullopt});
    NoticeCard* card = notice(message(NoticeSeverity::critical));
    EXPECT_EQ(card->card()->semanticLabel(),
              QStringLiteral("Critical notice from Acme, IT Security. Press Control Option Command O to move to Acknowledge."));
    EXPECT_EQ(card->stickyNote()->keycaps().size(), 4);
    delete content;
    NoticeCard* warning = notice(message(NoticeSeverity::warning));
    EXPECT_EQ(warning->card()->semanticLabel(), QStringLiteral("Warning from Acme, IT Security"));
}

// --- link card ---------------------------------------------------------------------------------

TEST(LinkCardText, FormatSize) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {1023, "1023 bytes"}, {1536, "2 KB"}, {5'242'880, "5 MB"}, {1'610'612'736, "1.5 GB"}, {12'884'901'888, "12 GB"},
        {0, "0 bytes"},       {1024, "1 KB"}, {1'073'741'823, "1024 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(LinkCard::formatSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(LinkCardText, FileNameAndPdf) {
    const auto target = [](const QString& url, std::optional<QString> name) {
        LinkTarget t;
        t.url = QUrl(url);
        t.rawUrl = url;
        t.fileName = std::move(name);
        return t;
    };
    EXPECT_EQ(LinkCard::fileNameOf(target(QStringLiteral("https://h.example/a/b/"), std::nullopt)), QStringLiteral("b"));
    EXPECT_EQ(LinkCard::fileNameOf(target(QStringLiteral("https://h.example"), std::nullopt)), QStringLiteral("h.example"));
    EXPECT_EQ(LinkCard::fileNameOf(target(QStringLiteral("https://h.example/x"), QStringLiteral("Guide.pdf"))), QStringLiteral("Guide.pdf"));
    EXPECT_TRUE(LinkCard::isPdf(target(QStringLiteral("https://h.example/x"), QStringLiteral("Guide.PDF"))));
    EXPECT_TRUE(LinkCard::isPdf(target(QStringLiteral("https://h.example/doc.Pdf"), std::nullopt)));
    EXPECT_FALSE(LinkCard::isPdf(target(QStringLiteral("https://h.example/doc.pdf"), QStringLiteral("doc.txt"))));
}

TEST(LinkCardText, InvisibleAndDirectionCharactersShowEncoded) {
    EXPECT_EQ(LinkText::visible(QStringLiteral("a\u202Eb\u200Bc\uFEFF\u061C")), QStringLiteral("a%E2%80%AEb%E2%80%8Bc%EF%BB%BF%D8%9C"));
    EXPECT_EQ(LinkText::visible(QStringLiteral("שלום/x")), QStringLiteral("שלום/x"));
}

TEST_F(CardsTest, PlainHttpIsBlockedWithCloseEvenWhenSticky) {
    ItsmMessage m = linkMessage(QStringLiteral("http://docs.acme.example/guide.pdf"));
    m.rendering.sticky = true;
    LinkCard* card = link(m);
    ASSERT_NE(card->blockedBox(), nullptr);
    EXPECT_EQ(card->blockedBox()->reason(), QStringLiteral("Blocked: URL must use HTTPS."));
    EXPECT_EQ(card->snoozeAnchor(), nullptr);
    EXPECT_EQ(card->openButton(), nullptr);
    EXPECT_EQ(card->fileBox(), nullptr);
    ASSERT_NE(card->blockedCloseButton(), nullptr);
    EXPECT_EQ(card->blockedCloseButton()->label(), QStringLiteral("Close"));
    EXPECT_TRUE(card->card()->semanticLabel().endsWith(QStringLiteral(". Blocked by Varn.")));
    card->blockedCloseButton()->activate();
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(opened.empty());
}

TEST_F(CardsTest, HostOffTheListNamesTheCompanysAllowlist) {
    LinkCard* card = link(linkMessage(QStringLiteral("https://files.example.net/tool.pkg")));
    ASSERT_NE(card->blockedBox(), nullptr);
    EXPECT_EQ(card->blockedBox()->reason(), QStringLiteral("Blocked: Domain is not in Acme's allowlist."));
}

TEST_F(CardsTest, PortIsPartOfTheBoldHost) {
    LinkCard* card = link(linkMessage(QStringLiteral("https://docs.acme.example:443/a/guide?x=1#p2")));
    ASSERT_NE(card->fileBox(), nullptr);
    EXPECT_EQ(card->fileBox()->hostText(), QStringLiteral("docs.acme.example:443"));
    EXPECT_EQ(card->fileBox()->restText(), QStringLiteral("/a/guide?x=1#p2"));
    EXPECT_EQ(card->fileBox()->fileName(), QStringLiteral("guide"));
}

TEST_F(CardsTest, PdfFileNameMakesAPdfCardUnlessItIsAnInstaller) {
    LinkCard* card = link(linkMessage(QStringLiteral("https://docs.acme.example/x"), QStringLiteral("Policy.PDF")));
    EXPECT_EQ(card->pill()->text(), QStringLiteral("Document · PDF"));
    EXPECT_EQ(card->openButton()->label(), QStringLiteral("View PDF"));
    EXPECT_EQ(card->openButton()->accessibleDescription(), QStringLiteral("Opens docs.acme.example in your PDF viewer"));
    EXPECT_EQ(card->laterButton()->accessibleDescription(), QStringLiteral("Snoozes in 1 hour"));
    card->openButton()->activate();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://docs.acme.example/x")));
    card->laterButton()->activate();
    EXPECT_EQ(snoozed, QStringList{QStringLiteral("In 1 hour")});
    delete content;

    LinkCard* installer = link(linkMessage(QStringLiteral("https://docs.acme.example/x"), QStringLiteral("Setup.pdf"), QStringLiteral("installer")));
    EXPECT_EQ(installer->pill()->text(), QStringLiteral("Software installer"));
    EXPECT_EQ(installer->openButton()->label(), QStringLiteral("Open installer"));
    EXPECT_EQ(installer->openButton()->accessibleDescription(), QStringLiteral("Opens docs.acme.example in your browser"));
}

TEST_F(CardsTest, StickyAllowedLinkHasNoCloseAndNoEscape) {
    ItsmMessage m = linkMessage(QStringLiteral("https://docs.acme.example/guide"));
    m.rendering.sticky = true;
    LinkCard* card = link(m);
    EXPECT_EQ(card->closeButton(), nullptr);
    EXPECT_EQ(card->snoozeAnchor(), nullptr);
    EXPECT_EQ(card->laterButton(), nullptr);
    card->openButton()->setFocus();
    key(Qt::Key_Escape);
    EXPECT_EQ(dismissed, 0);
}

TEST_F(CardsTest, PathWithADirectionOverrideShowsEncoded) {
    LinkCard* card = link(linkMessage(QStringLiteral("https://docs.acme.example/files/\u202Efdp.exe")));
    ASSERT_NE(card->fileBox(), nullptr);
    EXPECT_EQ(card->fileBox()->fileName(), QStringLiteral("%E2%80%AEfdp.exe"));
    EXPECT_EQ(card->fileBox()->restText(), QStringLiteral("/files/%E2%80%AEfdp.exe"));
    EXPECT_TRUE(card->fileBox()->accessibleName().contains(QStringLiteral("%E2%80%AE")));
}

TEST_F(CardsTest, FailedOpenOffersTheAddressAndACloseAndKeepsTheButton) {
    ItsmMessage m = linkMessage(QStringLiteral("https://docs.acme.example/guide"));
    m.rendering.sticky = true;
    LinkCard* card = link(m, true);
    ASSERT_NE(card->openFailedBox(), nullptr);
    ASSERT_NE(card->closeButton(), nullptr);
    ASSERT_NE(card->openButton(), nullptr);
    ItsmLinkButton* copy = card->openFailedBox()->copyButton();
    EXPECT_EQ(copy->label(), QStringLiteral("Copy address"));
    QTest::mouseClick(copy, Qt::LeftButton, {}, copy->rect().center());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://docs.acme.example/guide"));
    // The button that was pressed, relabelled in place.
    ASSERT_EQ(card->openFailedBox()->copyButton(), copy);
    EXPECT_EQ(copy->label(), QStringLiteral("Copied"));
    card->openButton()->activate();
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(CardsTest, CampaignFooterBuildsThePanelFromTheMessage) {
    ItsmMessage m = message();
    m.trust.authorName = QStringLiteral("Dana");
    auto* footer = show(new CampaignTrustFooter(m, {}, &window));
    ASSERT_NE(footer->panel(), nullptr);
    const auto rows = footer->panel()->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].second, QStringLiteral("\u2068IT Security\u2069 · \u2068Dana\u2069"));
    EXPECT_EQ(rows[1].second, QStringLiteral("CMP-3F2A9C10"));  // from the campaign id: the context has none
    EXPECT_EQ(rows[2].second, QStringLiteral("Delivered securely via Varn from \u2068Acme\u2069's Varn console at 2:20 PM."));
    EXPECT_FALSE(footer->isOpen());
    footer->toggle()->activate();
    EXPECT_TRUE(footer->isOpen());
}

TEST_F(CardsTest, LinkCardFollowsTheClockAndKeepsCopied) {
    ItsmMessage m = linkMessage(QStringLiteral("https://docs.acme.example/guide"));
    m.rendering.deadlineAt = instant(kNow.addSecs(3600));
    LinkCard* card = link(m, true);
    card->openFailedBox()->copyButton()->activate();
    ItsmClock::place(&window, ItsmClock{kNow.addSecs(2 * 3600), ItsmTimeFormat()});
    QApplication::processEvents();  // the rebuild runs once the announcement is done
    ASSERT_NE(card->openFailedBox(), nullptr);
    EXPECT_EQ(card->openFailedBox()->copyButton()->label(), QStringLiteral("Copied"));
    ASSERT_NE(card->deadlineRow(), nullptr);
    EXPECT_TRUE(card->deadlineRow()->isHidden());  // the deadline passed
    EXPECT_EQ(card->header()->subtitleLabel()->text(), trustSubtitle(QStringLiteral("IT Security"), QStringLiteral("2:20 PM")));
}

}  // namespace
