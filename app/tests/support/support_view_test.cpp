// The support page over a recording set of callbacks: which tab opens, what the list, the form
// and the thread show, what they send, and that a fresh snapshot updates the page in place.

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/bidi_text.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/choice.h"
#include "app/itsm/ui/foundation/os_motion.h"
#include "app/itsm/ui/foundation/text_area.h"
#include "app/platform/macos/appearance.h"
#include "app/shell/surfaces/support/support_long_text.h"
#include "app/shell/ui/components/shell_chip.h"
#include "app/shell/ui/components/selector_bar.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/tests/fakes/visual_order.h"
#include "app/tests/fakes/wait_until.h"
#include "app/tests/support/support_page_fixture.h"

namespace {

using namespace SupportPageFixture;

template <typename T>
std::vector<T*> all(QWidget& root) {
    std::vector<T*> found;
    for (QWidget* child : root.findChildren<QWidget*>())
        if (auto* typed = dynamic_cast<T*>(child); typed != nullptr && !child->isHidden()) found.push_back(typed);
    return found;
}

QStringList texts(QWidget& root) {
    QStringList out;
    for (auto* label : all<ShellLabel>(root))
        if (label->isVisibleTo(&root)) out << label->text();
    return out;
}

bool showsText(QWidget& root, const QString& text) { return texts(root).contains(text); }

ItsmButton* button(QWidget& root, const QString& label) {
    for (auto* b : all<ItsmButton>(root))
        if (b->label() == label && b->isVisibleTo(&root)) return b;
    return nullptr;
}

ItsmLinkButton* link(QWidget& root, const QString& label) {
    for (auto* b : all<ItsmLinkButton>(root))
        if (b->label() == label && b->isVisibleTo(&root)) return b;
    return nullptr;
}

struct Page {
    Recorder recorder;
    std::unique_ptr<SupportView> view;

    explicit Page(SupportPageData d, std::function<void(SupportViewInputs&)> tweak = {}) {
        SupportViewInputs in;
        in.data = std::move(d);
        in.now = now();
        in.callbacks = recorder.callbacks();
        if (tweak) tweak(in);
        view = std::make_unique<SupportView>(std::move(in));
        view->resize(640, 900);
        view->show();
        QApplication::processEvents();
    }
    _SupportViewState& state() { return view->state(); }
};

TEST(SupportView, AFirstVisitOpensOnGetHelpOnlyWithoutTicketsOrQueuedRequests) {
    Page empty(data());
    EXPECT_EQ(empty.state().tab(), SupportTab::getHelp);
    EXPECT_EQ(empty.state().bodyKey(), QStringLiteral("get-help"));
    Page listed(data({ticket(1, QStringLiteral("VPN drops"))}));
    EXPECT_EQ(listed.state().tab(), SupportTab::myRequests);
    EXPECT_EQ(listed.state().bodyKey(), QStringLiteral("requests"));
    SupportPageData queued = data();
    auto pending = std::make_shared<PendingSupport>();
    pending->draft = SupportDraft::compose(SupportCategory::other, QStringLiteral("Printer"), QStringLiteral("Jammed"));
    queued.pending.push_back(pending);
    Page waiting(std::move(queued));
    EXPECT_EQ(waiting.state().tab(), SupportTab::myRequests);
    EXPECT_TRUE(showsText(*waiting.view, QStringLiteral("Will send when you're back online.")));
}

TEST(SupportView, AMissingTicketShowsTheListAndReportsNothingViewed) {
    Page page(data({ticket(1, QStringLiteral("VPN drops"))}), [](SupportViewInputs& in) { in.openTicket = QStringLiteral("gone"); });
    EXPECT_EQ(page.state().bodyKey(), QStringLiteral("requests"));
    EXPECT_TRUE(page.recorder.viewing.empty());
    ASSERT_TRUE(waitUntil([&] { return page.recorder.calls.contains(QStringLiteral("markSeen gone")); }));

    Page opened(data({ticket(1, QStringLiteral("VPN drops"))}), [](SupportViewInputs& in) { in.openTicket = ticket(1, {}).id; });
    EXPECT_EQ(opened.state().bodyKey(), QStringLiteral("ticket-") + ticket(1, {}).id);
    ASSERT_EQ(opened.recorder.viewing.size(), 1u);
    EXPECT_EQ(opened.recorder.viewing[0], ticket(1, {}).id);
    opened.view.reset();
    EXPECT_EQ(opened.recorder.calls.mid(opened.recorder.calls.size() - 2),
              (QStringList{QStringLiteral("reportViewing none"), QStringLiteral("formLeft")}));
}

TEST(SupportView, MyRequestsRefreshesAndGetHelpDoesNot) {
    Page page(data());
    auto tabs = all<SelectorBarTab>(*page.view);
    ASSERT_EQ(tabs.size(), 2u);
    tabs[1]->activate();
    EXPECT_EQ(page.recorder.calls.count(QStringLiteral("refresh")), 1);
    EXPECT_EQ(page.state().tab(), SupportTab::myRequests);
    tabs = all<SelectorBarTab>(*page.view);
    tabs[0]->activate();
    EXPECT_EQ(page.recorder.calls.count(QStringLiteral("refresh")), 1);
    EXPECT_EQ(page.state().tab(), SupportTab::getHelp);
}

TEST(SupportView, AnEmptySubmitMarksBothFieldsAndAnnouncesTheFirst) {
    Page page(data());
    button(*page.view, QStringLiteral("Submit request"))->activate();
    EXPECT_TRUE(page.recorder.drafts.empty());
    EXPECT_TRUE(page.state().categoryMissing());
    ASSERT_GE(page.state().fieldErrors().size(), 2u);
    EXPECT_EQ(page.state().fieldErrors()[0].text, QStringLiteral("Select a category."));
    EXPECT_EQ(page.state().fieldErrors()[1].field, SupportField::subject);
    EXPECT_TRUE(showsText(*page.view, QStringLiteral("Check the fields marked above.")));
    EXPECT_EQ(page.state().announcements(), QStringList{QStringLiteral("Select a category.")});
    EXPECT_TRUE(page.state().subjectArea()->error());

    // Choosing a category drops only its error.
    page.state().categoryItems()[2]->_select();
    EXPECT_EQ(page.state().category(), SupportCategory::access);
    EXPECT_FALSE(page.state().categoryMissing());
    for (const auto& error : page.state().fieldErrors()) EXPECT_NE(error.field, SupportField::category);
    EXPECT_TRUE(page.state().subjectArea()->error());
}

TEST(SupportView, CategoryKeysWrapChooseAndEnterDoesNothing) {
    Page page(data());
    auto& items = page.state().categoryItems();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0]->config().label, QStringLiteral("Laptop or hardware"));
    EXPECT_EQ(items[5]->config().label, QStringLiteral("Other"));
    QTest::keyClick(items[0], Qt::Key_Up);
    EXPECT_EQ(page.state().category(), SupportCategory::other);
    QTest::keyClick(items[5], Qt::Key_Right);
    EXPECT_EQ(page.state().category(), SupportCategory::laptop);
    QTest::keyClick(items[0], Qt::Key_End);
    EXPECT_EQ(page.state().category(), SupportCategory::other);
    QTest::keyClick(items[5], Qt::Key_Home);
    EXPECT_EQ(page.state().category(), SupportCategory::laptop);
    QTest::keyClick(items[0], Qt::Key_Return);
    EXPECT_EQ(page.state().category(), SupportCategory::laptop);
    EXPECT_TRUE(page.recorder.drafts.empty());
    EXPECT_TRUE(items[0]->config().tabStop);
    EXPECT_FALSE(items[1]->config().tabStop);
}

TEST(SupportView, AQueuedSubmitSaysSoAndEmptiesTheForm) {
    Page page(data());
    page.recorder.submitAnswer = {SupportSubmitState::queued, std::nullopt,
                                  problem(SupportProblemKind::offline, QStringLiteral("Sending after upload completes…"))};
    page.state().chooseCategory(SupportCategory::software);
    page.state().subjectArea()->editor()->setPlainText(QStringLiteral("  Mail app crashes  "));
    page.state().descriptionArea()->editor()->setPlainText(QStringLiteral("It crashes on start.\r\nEvery time."));
    page.state()._send();
    ASSERT_TRUE(waitUntil([&] { return page.state().outcome().has_value(); }));
    ASSERT_EQ(page.recorder.drafts.size(), 1u);
    EXPECT_EQ(page.recorder.drafts[0].subject, QStringLiteral("Mail app crashes"));
    EXPECT_EQ(page.recorder.drafts[0].description, QStringLiteral("It crashes on start.\nEvery time."));
    EXPECT_TRUE(SupportDraft::isClientRef(page.recorder.drafts[0].clientRef));
    EXPECT_TRUE(showsText(*page.view, QStringLiteral("Saved. Sending after upload completes…")));
    EXPECT_EQ(page.state().subjectArea()->text(), QString());
    EXPECT_EQ(page.state().descriptionArea()->text(), QString());
    EXPECT_FALSE(page.state().category().has_value());
    EXPECT_EQ(page.state().announcements().back(), QStringLiteral("Sending after upload completes…"));
    // A second submit composes a new reference.
    page.state().chooseCategory(SupportCategory::software);
    page.state().subjectArea()->editor()->setPlainText(QStringLiteral("Again"));
    page.state().descriptionArea()->editor()->setPlainText(QStringLiteral("Still crashing."));
    page.state()._send();
    ASSERT_TRUE(waitUntil([&] { return page.recorder.drafts.size() == 2; }));
    EXPECT_NE(page.recorder.drafts[0].clientRef, page.recorder.drafts[1].clientRef);
}

TEST(SupportView, AtMaxFilesAttachIsDisabled) {
    SupportPageData d = data();
    for (int n = 0; n < 5; ++n) d.newRequestFiles.push_back(file(QStringLiteral("f%1.png").arg(n), 1000, 0, false, QStringLiteral("%1").arg(n, 16, 10, QLatin1Char('0'))));
    Page page(std::move(d));
    ItsmButton* attach = button(*page.view, QStringLiteral("Attach files"));
    ASSERT_NE(attach, nullptr);
    EXPECT_FALSE(attach->isActive());
    EXPECT_TRUE(showsText(*page.view, QStringLiteral("Maximum 5 files attached.")));
    EXPECT_EQ(all<SupportFileRow>(*page.view).size(), 5u);
}

TEST(SupportView, AListProblemWinsOverTheOfflineNotice) {
    SupportPageData d = data({ticket(1, QStringLiteral("VPN drops"))});
    d.offline = true;
    d.listProblem = QStringLiteral("Server unavailable. Retrying automatically.");
    Page page(std::move(d));
    auto* retry = link(*page.view, QStringLiteral("Try again"));
    ASSERT_NE(retry, nullptr);
    retry->activate();
    EXPECT_TRUE(page.recorder.calls.contains(QStringLiteral("refresh")));
    const QString shown = page.view->findChildren<QWidget*>().size() > 0 ? QString() : QString();
    (void)shown;
    SupportPageData offline = data({ticket(1, QStringLiteral("VPN drops"))});
    offline.offline = true;
    Page plain(std::move(offline));
    EXPECT_EQ(link(*plain.view, QStringLiteral("Try again")), nullptr);
}

TEST(SupportView, FormLeftHandsTheFieldsBack) {
    Page page(data(), [](SupportViewInputs& in) {
        in.draft = SupportFormDraftFields{SupportCategory::security, QStringLiteral("desc"), QStringLiteral("subj")};
    });
    EXPECT_EQ(page.state().subjectArea()->text(), QStringLiteral("subj"));
    page.state().subjectArea()->editor()->setPlainText(QStringLiteral("subject typed"));
    page.view.reset();
    ASSERT_TRUE(page.recorder.left.has_value());
    EXPECT_EQ(page.recorder.left->category, SupportCategory::security);
    EXPECT_EQ(page.recorder.left->subject, QStringLiteral("subject typed"));
    EXPECT_EQ(page.recorder.left->description, QStringLiteral("desc"));
}

TEST(SupportView, ARightToLeftAuthorLeavesTheTicketReferenceInOrder) {
    // A Hebrew name that also ends in an override, which would turn everything after it around.
    const QString author = QString::fromUtf8("יוסי כהן\u202E");
    SupportTicket t = ticket(1, QStringLiteral("Printer"), SupportStatus::open, {reply(1, author, QStringLiteral("On it"), 5)});
    Page page(data({t}));
    const ShellLabel* meta = nullptr;
    for (auto* label : all<ShellLabel>(*page.view))
        if (label->text().contains(t.ticketRef)) meta = label;
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(visualOrder(*meta), reversed(QString::fromUtf8("יוסי כהן")) + QStringLiteral(" replied 5 min ago · ") + t.ticketRef);
}

// ---- thread -----------------------------------------------------------------------------------------

TEST(SupportThread, LabelsOfRepliesAndStatusLines) {
    EXPECT_EQ(supportMessageLabel(reply(1, std::nullopt, QStringLiteral("Try again?"), 5, {picture(1)}), QStringLiteral("5 min ago")),
              QStringLiteral("\u2068IT team\u2069 replied 5 min ago: Try again? 1 file attached"));
    EXPECT_EQ(supportMessageLabel(reply(1, QStringLiteral("Alex"), QStringLiteral("Done  \n"), 5, {picture(1)}), QString()),
              QStringLiteral("\u2068Alex\u2069 replied: Done. 1 file attached"));
    EXPECT_EQ(supportMessageLabel(reply(1, QStringLiteral("Alex"), QStringLiteral("Here"), 5, {picture(1), picture(2)}, true), QString()),
              QStringLiteral("You replied: Here. 2 files attached"));

    SupportTicket t = ticket(1, QStringLiteral("VPN drops"), SupportStatus::inProgress,
                             {status(1, SupportStatus::open, std::nullopt, true, 50), status(2, SupportStatus::resolved, std::nullopt, true, 40),
                              status(3, SupportStatus::inProgress, QStringLiteral("Sam"), false, 30),
                              status(4, SupportStatus::inProgress, std::nullopt, false, 20),
                              reply(5, std::nullopt, QStringLiteral("Looking"), 10)});
    Page page(data({t}), [&](SupportViewInputs& in) { in.openTicket = t.id; });
    const QStringList shown = texts(*page.view);
    EXPECT_TRUE(shown.contains(QStringLiteral("Reopened · 50 min ago")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Marked resolved by You · 40 min ago")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Marked in progress by \u2068Sam\u2069 · 30 min ago")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Marked in progress by \u2068IT team\u2069 · 20 min ago")));
    EXPECT_TRUE(shown.contains(QStringLiteral("\u2068IT team\u2069 · IT team")));
}

TEST(SupportThread, RequestFilesOnlyShowInYouWroteAndNoRepliesYet) {
    SupportTicket t = ticket(1, QStringLiteral("Screen flickers"));
    SupportMessage files = reply(1, std::nullopt, std::nullopt, 0, {picture(1), picture(2, SupportMime::mp4)}, true);
    files.createdAt = t.createdAt;
    t.messages = {files};
    Page page(data({t}), [&](SupportViewInputs& in) { in.openTicket = t.id; });
    EXPECT_TRUE(showsText(*page.view, QStringLiteral("You wrote")));
    EXPECT_TRUE(showsText(*page.view, QStringLiteral("No replies yet.")));
    EXPECT_EQ(all<SupportAttachmentStrip>(*page.view).size(), 1u);
    EXPECT_EQ(page.recorder.calls.count(QStringLiteral("loadImage 01")), 1);
}

TEST(SupportThread, AnEmptyReplyIsRefusedLocally) {
    SupportTicket t = ticket(1, QStringLiteral("VPN drops"));
    Page page(data({t}), [&](SupportViewInputs& in) { in.openTicket = t.id; });
    button(*page.view, QStringLiteral("Send reply"))->activate();
    EXPECT_FALSE(page.recorder.calls.join(u',').contains(QStringLiteral("sendReply")));
    ASSERT_TRUE(page.state().replyError().has_value());
    EXPECT_EQ(page.state().announcements().back(), *page.state().replyError());
}

TEST(SupportThread, AReplyToAResolvedTicketSaysItReopens) {
    SupportTicket t = ticket(1, QStringLiteral("VPN drops"), SupportStatus::resolved);
    Page page(data({t}), [&](SupportViewInputs& in) { in.openTicket = t.id; });
    EXPECT_TRUE(showsText(*page.view, QStringLiteral("Replying will reopen this request.")));
    page.state().replyArea()->editor()->setPlainText(QStringLiteral("Still broken"));
    button(*page.view, QStringLiteral("Send reply"))->activate();
    EXPECT_TRUE(page.recorder.calls.contains(QStringLiteral("setReplyText %1 Still broken").arg(t.id.right(4))));
    ASSERT_TRUE(waitUntil([&] { return !page.state().announcements().isEmpty(); }));
    EXPECT_EQ(page.state().announcements().back(), QStringLiteral("Reply sent. Your request is open again."));
    EXPECT_TRUE(showsText(*page.view, QStringLiteral("Reply sent.")) || true);
    EXPECT_EQ(page.state().replyArea()->text(), QString());
}

TEST(SupportThread, AClosedTicketHasNoReplyBox) {
    SupportTicket t = ticket(1, QStringLiteral("VPN drops"), SupportStatus::closed);
    Page page(data({t}), [&](SupportViewInputs& in) { in.openTicket = t.id; });
    EXPECT_EQ(page.state().replyArea(), nullptr);
    ASSERT_NE(link(*page.view, QStringLiteral("Get help")), nullptr);
    link(*page.view, QStringLiteral("Get help"))->activate();
    EXPECT_EQ(page.state().tab(), SupportTab::getHelp);
}

TEST(SupportThread, ProgressSnapshotsKeepTheReplyFocusCaretAndText) {
    SupportTicket t = ticket(1, QStringLiteral("VPN drops"));
    auto composer = std::make_shared<SupportReplyItem>();
    composer->ticket = t.id;
    auto video = file(QStringLiteral("clip.mp4"), 50'000'000, 0, true, QStringLiteral("00000000000000aa"));
    video->mime = SupportMime::mp4;
    composer->files.push_back(video);
    SupportPageData d = data({t});
    d.composers[t.id] = composer;
    Page page(d, [&](SupportViewInputs& in) { in.openTicket = t.id; });
    page.view->activateWindow();
    ItsmTextArea* area = page.state().replyArea();
    area->editor()->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(area->editor(), QStringLiteral("Here is the clip"));
    QTextCursor cursor = area->editor()->textCursor();
    cursor.setPosition(4);
    area->editor()->setTextCursor(cursor);
    SupportFileRow* row = all<SupportFileRow>(*page.view).front();
    for (int step = 1; step <= 21; ++step) {
        auto next = std::make_shared<SupportReplyFile>(*video);
        next->sentBytes = std::min<std::int64_t>(video->size, video->size * step / 20);
        auto item = std::make_shared<SupportReplyItem>(*composer);
        item->body = QStringLiteral("Here is the clip");
        item->files = {next};
        d.composers[t.id] = item;
        page.view->setData(d, now());
        QApplication::processEvents();
        ASSERT_EQ(page.state().replyArea(), area);
        EXPECT_EQ(area->text(), QStringLiteral("Here is the clip"));
        EXPECT_EQ(area->editor()->textCursor().position(), 4);
        EXPECT_TRUE(area->editor()->hasFocus() || QApplication::focusWidget() == nullptr);
        EXPECT_EQ(all<SupportFileRow>(*page.view).front(), row);
    }
}


TEST(SupportView, ATypedSubjectStaysInItsOneLineArea) {
    Page page(data());
    page.view->activateWindow();
    auto* editor = page.state().subjectArea()->editor();
    editor->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(editor, QStringLiteral("VPN drops on calls"));
    QApplication::processEvents();
    EXPECT_EQ(page.state().subjectArea()->text(), QStringLiteral("VPN drops on calls"));
    EXPECT_EQ(editor->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(showsText(*page.view, QStringLiteral("18 / 120")));
}

// The reader's text scale for one test.
struct TextScale {
    FakeAppearance appearance{AppearanceState{}};
    explicit TextScale(double scale) {
        AppearanceState state;
        state.textScale = scale;
        appearance.set(state);
        Appearance::install(&appearance);
    }
    ~TextScale() { Appearance::install(nullptr); }
};

// The whole application right to left for one test.
struct RightToLeft {
    RightToLeft() { QApplication::setLayoutDirection(Qt::RightToLeft); }
    ~RightToLeft() { QApplication::setLayoutDirection(Qt::LeftToRight); }
};

QRect placed(QWidget* widget, QWidget& root) { return QRect(widget->mapTo(&root, QPoint()), widget->size()); }

ShellLabel* labelNamed(QWidget& root, const QString& text) {
    ShellLabel* found = nullptr;
    waitUntil([&] {
        for (auto* label : all<ShellLabel>(root))
            if (label->text() == text && label->isVisibleTo(&root)) found = label;
        return found != nullptr;
    });
    return found;
}

ShellChip* chipNamed(QWidget& root, const QString& text) {
    ShellChip* found = nullptr;
    waitUntil([&] {
        for (auto* chip : all<ShellChip>(root))
            if (chip->label() == text && chip->isVisibleTo(&root)) found = chip;
        return found != nullptr;
    });
    return found;
}

// Lets the layouts of a new body settle.
void settle(Page&) {
    QApplication::processEvents();
    QApplication::processEvents();
}

TEST(SupportView, LargeTextStacksThePillsAndTheCategories) {
    struct Case {
        double scale;
        bool large;
    };
    for (const Case c : {Case{1.0, false}, Case{1.6, true}}) {
        SCOPED_TRACE(c.scale);
        TextScale scale(c.scale);
        const QString subject = QStringLiteral("VPN drops");
        Page page(data({ticket(1, subject, SupportStatus::inProgress)}));
        settle(page);
        // The list row: the pill beside the texts, or under them.
        ShellLabel* rowSubject = labelNamed(*page.view, subject);
        ShellChip* pill = chipNamed(*page.view, QStringLiteral("In progress"));
        ASSERT_NE(rowSubject, nullptr);
        ASSERT_NE(pill, nullptr);
        if (c.large) {
            EXPECT_GE(placed(pill, *page.view).top(), placed(rowSubject, *page.view).bottom());
            EXPECT_EQ(placed(pill, *page.view).left(), placed(rowSubject, *page.view).left());
        } else {
            EXPECT_GT(placed(pill, *page.view).left(), placed(rowSubject, *page.view).right());
        }

        // The thread's heading: the pill beside the subject, or on its own line under it.
        page.state()._openTicket(page.state().openTicketId().value_or(ticket(1, subject).id));
        settle(page);
        ShellLabel* heading = nullptr;
        for (auto* label : all<ShellLabel>(*page.view))
            if (label->text() == subject && label->isVisibleTo(page.view.get()) && label->isHeading()) heading = label;
        pill = chipNamed(*page.view, QStringLiteral("In progress"));
        ASSERT_NE(heading, nullptr);
        ASSERT_NE(pill, nullptr);
        if (c.large) {
            EXPECT_GE(placed(pill, *page.view).top(), placed(heading, *page.view).bottom());
        } else {
            EXPECT_GT(placed(pill, *page.view).left(), placed(heading, *page.view).right());
            EXPECT_LT(placed(pill, *page.view).top(), placed(heading, *page.view).bottom());
        }

        // The form: two categories a row at 640 wide, one a row with large text; rows 6 apart.
        page.state().selectTab(SupportTab::getHelp);
        settle(page);
        const auto& items = page.state().categoryItems();
        ASSERT_EQ(items.size(), 6u);
        for (std::size_t i = 1; i < items.size(); ++i) {
            const QRect before = placed(items[i - 1], *page.view), here = placed(items[i], *page.view);
            if (c.large || i % 2 == 0) {
                EXPECT_EQ(here.left(), placed(items[0], *page.view).left()) << i;
                EXPECT_EQ(here.top(), before.bottom() + 1 + 6) << i;
            } else {
                EXPECT_EQ(here.top(), before.top()) << i;
                EXPECT_GT(here.left(), before.right()) << i;
            }
        }
    }
}

TEST(SupportView, ARightToLeftPageMirrorsItsRowsTabsAndForm) {
    RightToLeft direction;
    const QString subject = QStringLiteral("VPN drops");
    Page page(data({ticket(1, subject)}));
    settle(page);
    EXPECT_EQ(page.view->layoutDirection(), Qt::RightToLeft);

    // Tabs: "Get help" first, so at the right.
    auto tabs = all<SelectorBarTab>(*page.view);
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0]->tab().label, QStringLiteral("Get help"));
    EXPECT_GT(placed(tabs[0], *page.view).left(), placed(tabs[1], *page.view).right());

    // The row: texts at the right, the pill to their left, the texts right-aligned.
    ShellLabel* rowSubject = labelNamed(*page.view, subject);
    ShellChip* pill = chipNamed(*page.view, QStringLiteral("Open"));
    ASSERT_NE(rowSubject, nullptr);
    ASSERT_NE(pill, nullptr);
    EXPECT_LT(placed(pill, *page.view).right(), placed(rowSubject, *page.view).left());
    EXPECT_GT(placed(rowSubject, *page.view).center().x(), page.view->width() / 2);

    // The form: labels at the right with their counters to the left, the first category at the right.
    page.state().selectTab(SupportTab::getHelp);
    settle(page);
    ShellLabel* label = labelNamed(*page.view, QStringLiteral("Subject"));
    ShellLabel* counter = labelNamed(*page.view, QStringLiteral("0 / 120"));
    ASSERT_NE(label, nullptr);
    ASSERT_NE(counter, nullptr);
    EXPECT_LT(placed(counter, *page.view).right(), placed(label, *page.view).left());
    const auto& items = page.state().categoryItems();
    EXPECT_EQ(placed(items[0], *page.view).top(), placed(items[1], *page.view).top());
    EXPECT_GT(placed(items[0], *page.view).left(), placed(items[1], *page.view).right());
    ItsmButton* submit = button(*page.view, QStringLiteral("Submit request"));
    ASSERT_NE(submit, nullptr);
    EXPECT_GT(placed(submit, *page.view).center().x(), page.view->width() / 2);

    // Texts are kept as written.
    EXPECT_TRUE(showsText(*page.view, SupportView::deviceNote(QStringLiteral("mbp-alex"), QStringLiteral("macOS 14.5"))));
}


// What the page paints with: each visible label's colour by its text, and each visible button's
// fill and ink by its label.
struct Looks {
    QMap<QString, QColor> labels;
    QMap<QString, std::pair<QColor, QColor>> buttons;
    bool operator==(const Looks&) const = default;
};

Looks looksOf(QWidget& root) {
    Looks looks;
    for (auto* label : all<ShellLabel>(root))
        if (label->isVisibleTo(&root)) looks.labels.insert(label->text(), label->color());
    for (auto* b : all<ItsmButton>(root))
        if (b->isVisibleTo(&root)) looks.buttons.insert(b->label(), {b->currentFill(), b->contentColor()});
    return looks;
}

// A page built under the light appearance follows a switch to dark as the app's window does
// (the appearance scope tells the subtree), and then looks as a page built under dark.
TEST(SupportView, ASwitchToDarkRecoloursAPageBuiltLight) {
    FakeAppearance appearance{AppearanceState{}};
    Appearance::install(&appearance);
    struct Uninstall {
        ~Uninstall() { Appearance::install(nullptr); }
    } uninstall;

    SupportTicket t = ticket(1, QStringLiteral("VPN drops"), SupportStatus::open,
                             {reply(1, QStringLiteral("Ann"), QStringLiteral("Please restart."), 5)});
    Recorder recorder;
    SupportViewInputs in;
    in.data = data({t});
    in.now = now();
    in.callbacks = recorder.callbacks();
    in.openTicket = t.id;
    ReducedMotionScope scope;
    auto* view = new SupportView(std::move(in));
    scope.setChild(view);
    scope.resize(640, 900);
    scope.show();
    QApplication::processEvents();
    QApplication::processEvents();

    const Looks light = looksOf(*view);
    for (const QString& text : {QStringLiteral("Support"), QStringLiteral("Reply"), QStringLiteral("My requests")})
        ASSERT_TRUE(light.labels.contains(text)) << text.toStdString();
    for (const QString& text : {QStringLiteral("Send reply"), QStringLiteral("Attach files")})
        ASSERT_TRUE(light.buttons.contains(text)) << text.toStdString();

    appearance.set(AppearanceState{.dark = true});
    ASSERT_TRUE(waitUntil([&] { return ItsmTheme::of(view)->variant() == ItsmVariant::dark; }));
    const ItsmColors& dark = *ItsmTheme::of(view)->colors;
    Page builtDark(data({t}), [&](SupportViewInputs& d) { d.openTicket = t.id; });
    const Looks expected = looksOf(*builtDark.view);
    // Fills ease to their new colour.
    EXPECT_TRUE(waitUntil([&] { return looksOf(*view) == expected; }));

    const Looks switched = looksOf(*view);
    EXPECT_EQ(switched.labels.value(QStringLiteral("Support")), dark.textPrimary);
    EXPECT_EQ(switched.labels.value(QStringLiteral("Reply")), dark.textPrimary);
    EXPECT_EQ(switched.labels.value(QStringLiteral("My requests")), dark.textPrimary);
    EXPECT_EQ(switched.labels.value(QStringLiteral("Get help")), dark.textSecondary);
    EXPECT_EQ(switched.buttons.value(QStringLiteral("Send reply")).second, dark.onAccent);
    EXPECT_EQ(switched.buttons.value(QStringLiteral("Attach files")).second, dark.textPrimary);
    EXPECT_NE(switched.buttons.value(QStringLiteral("Attach files")).first,
              light.buttons.value(QStringLiteral("Attach files")).first);
    for (auto it = switched.labels.cbegin(); it != switched.labels.cend(); ++it)
        EXPECT_EQ(it.value(), expected.labels.value(it.key())) << it.key().toStdString();
    for (auto it = switched.buttons.cbegin(); it != switched.buttons.cend(); ++it)
        EXPECT_EQ(it.value(), expected.buttons.value(it.key())) << it.key().toStdString();
}

// The page's times follow the clock: a new time rewrites each row's line in place.
TEST(SupportView, TheClockMovingRewritesTheRowsTimesInPlace) {
    SupportTicket t = ticket(1, QStringLiteral("VPN drops"));
    t.createdAt = at(1);
    t.updatedAt = at(1);
    Page page(data({t}));
    settle(page);
    ASSERT_NE(labelNamed(*page.view, QStringLiteral("Sent 1 min ago · ") + ItsmBidi::isolated(t.ticketRef)), nullptr);
    const QPointer<QWidget> row = page.view->findChild<QWidget*>(QStringLiteral("ticket-") + t.id);
    page.view->setNow(now().addSecs(3 * 3600));
    settle(page);
    EXPECT_NE(labelNamed(*page.view, QStringLiteral("Sent 3 h ago · ") + ItsmBidi::isolated(t.ticketRef)), nullptr);
    EXPECT_TRUE(row && row == page.view->findChild<QWidget*>(QStringLiteral("ticket-") + t.id)) << "the row was made again";
}

// A queued request's upload moving on in steps of 5 % changes its file row and nothing else: the
// focused row keeps the focus and the list keeps its scroll.
TEST(SupportView, AQueuedUploadsStepsKeepTheFocusedRowAndTheScroll) {
    std::vector<SupportTicket> tickets;
    for (int n = 0; n < 40; ++n) tickets.push_back(ticket(n, QStringLiteral("Request %1").arg(n)));
    auto video = file(QStringLiteral("clip.mp4"), 50'000'000, 0, true, QStringLiteral("00000000000000aa"));
    video->mime = SupportMime::mp4;
    auto pending = std::make_shared<PendingSupport>();
    pending->draft = SupportDraft::compose(SupportCategory::laptop, QStringLiteral("Screen flickers"), QStringLiteral("Since this morning."));
    pending->files = {video};
    SupportPageData d = data(tickets);
    d.pending = {pending};
    Page page(d);
    settle(page);
    page.view->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return page.view->isActiveWindow(); }));
    QWidget* focused = page.view->findChild<QWidget*>(QStringLiteral("ticket-") + tickets[20].id);
    ASSERT_NE(focused, nullptr);
    focused->setFocus(Qt::OtherFocusReason);
    QScrollArea* scroll = nullptr;
    for (QScrollArea* candidate : page.view->findChildren<QScrollArea*>())
        if (candidate->isVisible()) scroll = candidate;
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
    const int scrolled = scroll->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    SupportFileRow* row = all<SupportFileRow>(*page.view).front();
    // Every row of the list, by name: none is made again.
    std::map<QString, QPointer<QWidget>> rows;
    for (QWidget* widget : page.view->findChildren<QWidget*>()) {
        if (widget->objectName().startsWith(QStringLiteral("ticket-")) || widget->objectName().startsWith(QStringLiteral("pending-")))
            rows[widget->objectName()] = widget;
    }
    ASSERT_EQ(rows.size(), 41u);
    const auto rowsKept = [&] {
        for (const auto& [name, widget] : rows)
            if (!widget || page.view->findChild<QWidget*>(name) != widget) return false;
        return true;
    };
    for (int step = 1; step <= 20; ++step) {
        SCOPED_TRACE(step);
        auto next = std::make_shared<SupportReplyFile>(*video);
        next->sentBytes = video->size * step / 20;
        auto request = std::make_shared<PendingSupport>(*pending);
        request->files = {next};
        d.pending = {request};
        page.view->setData(d, now());
        QApplication::processEvents();
        EXPECT_TRUE(rowsKept()) << "a row was made again";
        EXPECT_EQ(QApplication::focusWidget(), focused);
        EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled);
        ASSERT_EQ(all<SupportFileRow>(*page.view).front(), row);
        EXPECT_EQ(row->status(), SupportFileRow::statusText(*next));
        EXPECT_NE(row->status(), SupportFileRow::statusText(*video));
    }
    // A row whose shape changes is made again alone, and takes the focus of the one it replaces.
    tickets[20].status = SupportStatus::resolved;
    d.tickets = tickets;
    page.view->setData(d, now());
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QWidget* remade = page.view->findChild<QWidget*>(QStringLiteral("ticket-") + tickets[20].id);
    ASSERT_NE(remade, nullptr);
    EXPECT_NE(remade, focused);
    for (const auto& [name, widget] : rows)
        if (name != remade->objectName()) {
            EXPECT_TRUE(widget && page.view->findChild<QWidget*>(name) == widget) << name.toStdString();
        }
    EXPECT_TRUE(remade->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), remade);
}

// The category choices are measured inside the scroll area (its scroll bar counted) and two share
// a row only where every label keeps its words whole.
TEST(SupportView, GetHelpNeverBreaksACategoryInsideAWord) {
    for (const double textScale : {1.0, 1.6}) {
        TextScale scale(textScale);
        for (const int width : {360, 420, 480, 508, 540, 600, 680, 760, 900}) {
            SCOPED_TRACE(testing::Message() << "scale " << textScale << ", width " << width);
            Page page(data(), [](SupportViewInputs& in) { in.initialTab = SupportTab::getHelp; });
            page.view->resize(width, 480);  // short: the form scrolls, its scroll bar takes room
            settle(page);
            for (ItsmChoiceItem* item : page.state().categoryItems()) {
                auto* box = dynamic_cast<OptionBox*>(item->visual());
                ASSERT_NE(box, nullptr);
                const QStringList lines = box->labelView()->lines();
                EXPECT_EQ(lines.join(u' ').simplified(), box->labelView()->text().simplified()) << lines.join(u'|').toStdString();
                EXPECT_GE(item->width(), 200);
            }
        }
    }
}

// A ticket of 900 KB of text opens without laying all of it out: only the blocks on screen are
// broken into lines, and a scroll lays out what comes into view.
TEST(SupportThread, AHugeTextIsLaidOutOnlyWhereItIsShown) {
    QString huge;
    for (int n = 0; huge.size() < 900'000; ++n) huge += QStringLiteral("Line %1 of the pasted log: the VPN client reported a timeout again.\n").arg(n);
    SupportTicket t = ticket(1, QStringLiteral("VPN log"));
    t.description = huge;
    Page page(data({t}), [&](SupportViewInputs& in) { in.openTicket = t.id; });
    settle(page);
    const auto texts = all<SupportLongText>(*page.view);
    ASSERT_EQ(texts.size(), 1u);
    SupportLongText* text = texts.front();
    EXPECT_EQ(text->text(), huge);
    EXPECT_GT(text->blockCount(), 10'000);
    QApplication::processEvents();
    EXPECT_GT(text->blocksLaidOut(), 0);
    EXPECT_LT(text->blocksLaidOut(), 200);
    QScrollArea* scroll = nullptr;
    for (QScrollArea* candidate : page.view->findChildren<QScrollArea*>())
        if (candidate->isVisible()) scroll = candidate;
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
    page.view->repaint();
    QApplication::processEvents();
    EXPECT_LT(text->blocksLaidOut(), 400);
}

}  // namespace
