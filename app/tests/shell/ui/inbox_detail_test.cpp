#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/markdown.h"
#include "app/shell/ui/components/copy_icon_button.h"
#include "app/shell/ui/components/settings_group.h"
#include "app/shell/ui/components/shell_chip.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/screens/inbox_detail.h"
#include "app/tests/fakes/visual_order.h"
#include "app/tools/inbox_fixture.h"

namespace {

class InboxDetailTest : public ::testing::Test {
protected:
    InboxDetailTest() {
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
    }
    ~InboxDetailTest() override {
        ItsmAnimationClock::setManual(false);
        Appearance::install(nullptr);
    }
    std::unique_ptr<InboxDetail> detail(QList<InboxItem> items, InboxDetailCallbacks callbacks = {}) {
        if (!callbacks.back) callbacks.back = [] {};
        return std::make_unique<InboxDetail>(std::move(items), InboxFixture::now(), InboxFixture::format(), std::move(callbacks), false);
    }
    FakeAppearance appearance{AppearanceState{}};
};

QStringList rowTexts(const SettingsGroup* group) {
    QStringList texts;
    for (const SettingsRow* row : group->rows()) texts << row->labelText()->text() + u'=' + row->valueText()->text();
    return texts;
}

QList<InboxItem> threeUsb() {
    return {InboxFixture::usbBlocked(QStringLiteral("u3"), 10, true), InboxFixture::usbBlocked(QStringLiteral("u2"), 40, true),
            InboxFixture::usbBlocked(QStringLiteral("u1"), 70, true)};
}

const ShellLabel* labelWhere(const QWidget& page, const std::function<bool(const QString&)>& test) {
    // Labels carry no meta-object of their own: found among the widgets by their type.
    for (const QWidget* child : page.findChildren<QWidget*>())
        if (const auto* label = dynamic_cast<const ShellLabel*>(child); label != nullptr && test(label->text())) return label;
    return nullptr;
}

TEST_F(InboxDetailTest, ACraftedFileNameAndARightToLeftTeamAreDrawnWithoutMovingTheirNeighbours) {
    auto crafted = detail({InboxFixture::craftedNotice(QStringLiteral("svc-1"), 3)});
    crafted->resize(640, 700);
    crafted->show();
    const ShellLabel* title = labelWhere(*crafted, [](const QString& text) { return text.startsWith(QStringLiteral("Upload of")); });
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(visualOrder(*title), QString::fromUtf8("Upload of invoice_⟪U+202E⟫fdp.exe blocked"));

    auto team = detail({InboxFixture::rightToLeftNotice(QStringLiteral("c-rtl"), 1)});
    team->resize(640, 700);
    team->show();
    const ShellLabel* meta = labelWhere(*team, [](const QString& text) { return text.startsWith(QStringLiteral("Notice · ")); });
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(visualOrder(*meta), QStringLiteral("Notice · ") + reversed(InboxFixture::rightToLeftTeam()) + QStringLiteral(" · 2:29 PM"));
}

TEST_F(InboxDetailTest, TheCalloutTextsWordForWord) {
    EXPECT_EQ(InboxDetail::reassurance(SecurityEventKind::usbBlocked, false),
              "Varn blocked this to keep your organisation’s data safe. You don’t need to do anything. If you need it for your work, "
              "contact your IT team.");
    EXPECT_EQ(InboxDetail::reassurance(SecurityEventKind::other, true),
              "Varn reported these to keep your organisation’s data safe. You don’t need to do anything. If you need it for your "
              "work, contact your IT team.");
    EXPECT_EQ(InboxDetail::followSteps(), "Follow any steps in the message above. If you’re not sure what to do, contact your IT team.");
    EXPECT_EQ(InboxDetail::authenticity(QStringLiteral("CMP-1")),
              "This message is real. It is listed in your Varn Inbox with campaign ID CMP-1, the same ID shown under “Why am I "
              "seeing this?” on the message.");
    EXPECT_EQ(InboxDetail::authenticity(std::nullopt), "This message is listed in your Varn Inbox, so it is real.");
}

TEST_F(InboxDetailTest, TwoOrMoreItemsMakeAGroupWithHistory) {
    auto page = detail(threeUsb());
    EXPECT_TRUE(page->groupMode());
    EXPECT_EQ(page->title(), "3 USB devices blocked today");
    ASSERT_NE(page->chip(), nullptr);
    EXPECT_EQ(page->chip()->label(), "3 blocked");
    EXPECT_EQ(rowTexts(page->facts()), QStringList{"Protection=Device control"});
    ASSERT_NE(page->history(), nullptr);
    EXPECT_EQ(page->history()->heading()->text(), "History");
    EXPECT_EQ(rowTexts(page->history()), (QStringList{"2:20 PM=USB device blocked", "1:50 PM=USB device blocked", "1:20 PM=USB device blocked"}));
    EXPECT_EQ(page->body(), nullptr);  // a group shows no single body
    EXPECT_EQ(page->calloutText(), InboxDetail::reassurance(SecurityEventKind::usbBlocked, true));
    EXPECT_EQ(page->backButton()->objectName(), "inbox-back");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(page->backButton())->text(QAccessible::Name), "Back to Inbox");
}

TEST_F(InboxDetailTest, ASingleSecurityItemShowsItsBodyAndWhen) {
    auto page = detail({InboxFixture::usbBlocked(QStringLiteral("u"), 10, true)});
    EXPECT_FALSE(page->groupMode());
    ASSERT_NE(page->body(), nullptr);
    EXPECT_EQ(static_cast<ShellLabel*>(page->body())->text(), InboxFixture::usbBlocked(QStringLiteral("u"), 10, true).body);
    EXPECT_EQ(rowTexts(page->facts()), (QStringList{"Protection=Device control", "When=Thu 12 Mar, 2:20 PM"}));
    EXPECT_EQ(page->history(), nullptr);
    EXPECT_EQ(page->chip()->label(), "Blocked");
}

TEST_F(InboxDetailTest, OneItemAskingToActTurnsTheWholeCalloutIntoTheWarning) {
    QList<InboxItem> items = threeUsb();
    items[1].body = QStringLiteral("Please contact your administrator to restore access.");
    auto page = detail(items);
    EXPECT_EQ(page->calloutText(), InboxDetail::followSteps());
}

TEST_F(InboxDetailTest, CampaignFactsCopyButtonAndOpenMessage) {
    std::vector<QString> copied;
    std::vector<QString> opened;
    InboxDetailCallbacks callbacks;
    callbacks.copy = [&copied](const QString& text) { copied.push_back(text); };
    callbacks.openCampaign = [&opened](const InboxItem& item) { opened.push_back(item.id); };
    const InboxItem item = InboxFixture::campaign(QStringLiteral("cmp-10418"), QStringLiteral("Update"), CampaignType::notice,
                                                  NoticeSeverity::critical, CampaignProgress::needsAction, 30, true);
    auto page = detail({item}, callbacks);
    EXPECT_EQ(rowTexts(page->facts()),
              (QStringList{"From=IT Service Desk", "Type=Critical notice", "Sent=Thu 12 Mar, 2:00 PM", "Campaign ID=CMP-10418"}));
    CopyIconButton* copy = page->facts()->rows().back()->trailing();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->currentLabel(), "Copy campaign ID");
    copy->activate();
    EXPECT_EQ(copied, std::vector<QString>{"CMP-10418"});
    EXPECT_TRUE(copy->copied());
    EXPECT_EQ(page->calloutText(), InboxDetail::authenticity(QStringLiteral("CMP-10418")));
    ASSERT_NE(page->openMessage(), nullptr);
    EXPECT_EQ(page->openMessage()->label(), "Open message");
    page->openMessage()->activate();
    EXPECT_EQ(opened, std::vector<QString>{"cmp-10418"});

    // Without a copy callback the id row stays, without its button.
    auto bare = detail({item});
    EXPECT_EQ(bare->facts()->rows().back()->valueText()->text(), "CMP-10418");
    EXPECT_EQ(bare->facts()->rows().back()->trailing(), nullptr);
    EXPECT_EQ(bare->openMessage(), nullptr);  // no open callback either
}

TEST_F(InboxDetailTest, OpenMessageOnlyWhileTheCampaignWaits) {
    InboxDetailCallbacks callbacks;
    callbacks.openCampaign = [](const InboxItem&) {};
    struct Case {
        std::optional<CampaignProgress> progress;
        bool button;
    };
    for (const Case& c : {Case{CampaignProgress::needsAction, true}, Case{CampaignProgress::snoozed, true},
                          Case{CampaignProgress::completed, false}, Case{CampaignProgress::expired, false}, Case{std::nullopt, false}}) {
        InboxItem item = InboxFixture::campaign(QStringLiteral("c"), QStringLiteral("T"), CampaignType::poll, std::nullopt,
                                                CampaignProgress::needsAction, 5, false);
        item.progress = c.progress;
        EXPECT_EQ(detail({item}, callbacks)->openMessage() != nullptr, c.button) << static_cast<int>(c.progress.value_or(CampaignProgress::needsAction));
    }
}

TEST_F(InboxDetailTest, BlankCampaignBodiesAreLeftOutAndNoticeBodiesArePlainText) {
    InboxItem blank = InboxFixture::campaign(QStringLiteral("c"), QStringLiteral("T"), CampaignType::notice, std::nullopt,
                                             CampaignProgress::completed, 5, false);
    blank.body = QStringLiteral("   \n  ");
    blank.campaignRef.reset();
    auto page = detail({blank});
    EXPECT_EQ(page->body(), nullptr);
    EXPECT_EQ(page->calloutText(), InboxDetail::authenticity(std::nullopt));

    InboxItem system = InboxFixture::system(QStringLiteral("s"), 5, 1);
    system.body = QStringLiteral("**not bold** <a href=\"https://x.example\">link</a>");
    auto systemPage = detail({system});
    ASSERT_NE(systemPage->body(), nullptr);
    EXPECT_EQ(static_cast<ShellLabel*>(systemPage->body())->text(), *system.body);
    EXPECT_EQ(rowTexts(systemPage->facts()), (QStringList{"From=Varn", "When=Thu 12 Mar, 2:25 PM"}));
}

TEST_F(InboxDetailTest, ACampaignBodyIsMarkdownWhoseLinksGoOutThroughOpenLink) {
    std::vector<QUrl> opened;
    InboxDetailCallbacks callbacks;
    callbacks.openLink = [&opened](const QUrl& url) { opened.push_back(url); };
    InboxItem item = InboxFixture::campaign(QStringLiteral("c"), QStringLiteral("T"), CampaignType::notice, std::nullopt,
                                            CampaignProgress::needsAction, 5, false);
    item.body = QStringLiteral("Read **this** and [the guide](https://help.example.com/guide) or [that](javascript:alert(1)).");
    auto page = detail({item}, callbacks);
    auto* body = dynamic_cast<ItsmMarkdown*>(page->body());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->text(), *item.body);
    std::vector<_InlineLink*> links;
    for (QWidget* widget : body->findChildren<QWidget*>()) {
        if (auto* link = dynamic_cast<_InlineLink*>(widget)) links.push_back(link);
    }
    ASSERT_EQ(links.size(), 1U);  // the script target is no link
    links.front()->activate();
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://help.example.com/guide"))});
}

}  // namespace
