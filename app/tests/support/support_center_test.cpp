// The support centre on a real locked ITSM folder, listing from the support routes of the
// stand-in over TLS: its stored state (reading, writing, the account it belongs to), listing and
// merging, seen and noticed counts, notices, the feed, the switch, and the keepers beside it.
#include "app/shell/data/support_gate.h"
#include "app/shell/data/support_page_data.h"
#include "app/tests/support/support_center_rig.h"

namespace {

using namespace supportRig;

// --- the stored state --------------------------------------------------------------------------

Json request(const char* ref, const char* queuedAt, Json extra = Json::object()) {
    Json json{{"category", "laptop"},         {"subject", "Screen"}, {"description", "Flickers."}, {"include_device_details", true},
              {"client_ref", ref},            {"queued_at", queuedAt}};
    for (auto& [key, value] : extra.items()) json[key] = value;
    return json;
}

Json reply(const char* ticket, const char* ref, const char* createdAt, Json extra = Json::object()) {
    Json json{{"ticket", ticket}, {"client_ref", ref}, {"created_at", createdAt}, {"account", "7:12"}, {"body", "Thanks"}, {"files", Json::array()}};
    for (auto& [key, value] : extra.items()) json[key] = value;
    return json;
}

TEST_F(SupportCenterTest, AFullStateComesBackThroughTheStoreAsTheSameJson) {
    const Json uploaded{{"id", kAttachmentId}, {"kind", "image"},    {"mime", "image/png"}, {"size", 120},
                        {"width", 10},         {"height", nullptr}, {"duration_ms", nullptr}, {"sha256", kSha}};
    Json file = fileJson("00112233aabbccdd");
    file["uploaded"] = uploaded;
    file["expires_at"] = "2026-03-10T13:00:00.000123Z";
    Json refusedFile = fileJson("ffeeddccbbaa0099", "video/mp4", 5000);
    refusedFile["refused_words"] = "This file is too large to send.";
    Json pendingRequest{{"category", "laptop"},
                        {"subject", "Screen"},
                        {"description", "Flickers."},
                        {"include_device_details", true},
                        {"client_ref", kRef1},
                        {"files", {file}},
                        {"posted", true},
                        {"queued_at", "2026-03-09T08:00:00.000Z"},
                        {"account", "7:12"},
                        {"refused", "reused"},
                        {"refused_words", "Start a new request instead."},
                        {"not_before", "2026-03-10T12:05:00.000Z"}};
    stored = Json{{"account", "7:12"},
                  {"primed", true},
                  {"pending", {pendingRequest}},
                  {"seen", {{"t-1", 3}, {"t-2", 0}}},
                  {"noticed", {{"t-1", 4}}},
                  {"replies",
                   {reply("t-1", kRef2, "2026-03-09T09:00:00.500Z",
                          {{"files", {refusedFile}}, {"submitted", true}, {"not_before", "2026-03-10T12:01:00.000Z"},
                           {"confirm_after", 41}, {"posted", true}})}}};
    const Json expected = *stored;

    make();
    EXPECT_EQ(center->toJson().dump(), expected.dump());
    stored = center->toJson();
    make();
    EXPECT_EQ(center->toJson().dump(), expected.dump());
    EXPECT_EQ(center->requestQueue().front()->files.front()->expiresAt, at("2026-03-10T13:00:00.000123Z"));
}

TEST_F(SupportCenterTest, StoredRecordsLoadByTheirRules) {
    const Json badFiles = Json::array({fileJson("00112233AABBCCDD"), fileJson("0011223344556677", "image/png", 0),
                                       fileJson("8899aabbccddeeff", "image/gif"), fileJson("0123456789abcdef")});
    Json expiresWithoutUpload = fileJson("fedcba9876543210");
    expiresWithoutUpload["expires_at"] = "2026-03-10T13:00:00.000Z";
    stored = Json{{"account", "7:12"},
                  {"pending",
                   {request(kRef1, "2026-02-08T12:00:00.000Z"),  // exactly at the cut-off
                    request(kRef2, "2026-02-08T12:00:00.001Z", {{"files", badFiles}, {"refused", "noSuchKind"}}),
                    request(kRef2, "2026-03-01T12:00:00.000Z"), "not a request"}},
                  {"seen", {{"a", 2}, {"b", -1}, {"c", "3"}, {"d", 1.0}}},
                  {"noticed", "not an object"},
                  {"replies",
                   {reply("t-1", kRef1, "2026-03-01T00:00:00.000Z"), reply("t-1", kRef3, "2026-03-02T00:00:00.000Z"),
                    reply("t-1", "0b7d2c1e-5555-4aaa-8bbb-000000000005", "2026-03-02T00:00:00.000Z", {{"submitted", true}}),
                    reply("t-2", "0b7d2c1e-6666-4aaa-8bbb-000000000006", "2026-02-08T12:00:00.000Z",
                          {{"files", {expiresWithoutUpload}}}),
                    reply("t-3", "0b7d2c1e-7777-4aaa-8bbb-000000000007", "2026-02-08T11:59:59.999Z")}}};
    make();

    ASSERT_EQ(center->requestQueue().size(), 1u);
    const PendingSupport& kept = *center->requestQueue().front();
    EXPECT_EQ(kept.draft.clientRef, kRef2);
    ASSERT_EQ(kept.files.size(), 1u);
    EXPECT_EQ(kept.files.front()->localId, "0123456789abcdef");
    ASSERT_TRUE(kept.problem);
    EXPECT_EQ(kept.problem->kind, SupportProblemKind::invalid);
    EXPECT_EQ(kept.problem->words, "IT's system couldn't accept this request.");
    EXPECT_TRUE(kept.refused());

    EXPECT_EQ(center->seen("a"), 2);
    EXPECT_EQ(center->seen("d"), 1);
    EXPECT_EQ(center->seen("b"), 0);
    EXPECT_EQ(center->toJson()["seen"].dump(), R"({"a":2,"d":1})");
    EXPECT_EQ(center->toJson()["noticed"].dump(), "{}");

    // The first composer of t-1 wins, the submitted reply stays, the reply at the cut-off stays.
    QStringList refs;
    for (const auto& item : center->replyList()) refs << item->clientRef;
    EXPECT_EQ(refs, (QStringList{kRef1, "0b7d2c1e-5555-4aaa-8bbb-000000000005", "0b7d2c1e-6666-4aaa-8bbb-000000000006"}));
    EXPECT_FALSE(center->replyList().back()->files.front()->expiresAt);
}

TEST_F(SupportCenterTest, StatesWithoutRepliesOrWithOnlyEmptyOnesHaveNoRepliesKey) {
    for (const Json& state : {Json{{"pending", Json::array()}}, Json{{"replies", {reply("t-1", kRef1, "2026-03-09T00:00:00.000Z",
                                                                                      {{"body", "  \r\n "}})}}},
                              Json("not an object")}) {
        stored = state;
        make();
        EXPECT_FALSE(center->toJson().contains("replies")) << state.dump();
        EXPECT_EQ(center->toJson().dump(), R"({"pending":[],"seen":{},"noticed":{}})") << state.dump();
    }
}

TEST_F(SupportCenterTest, LoadingPrunesOrphanOutboxCopiesAndKicksTheDrain) {
    QDir().mkpath(outboxDir());
    for (const char* name : {"0123456789abcdef.png", "aaaaaaaaaaaaaaaa.png", "bbbbbbbbbbbbbbbb.mp4.part"}) {
        AppTestRoot::writeFile(outboxDir() + "/" + name, "x");
    }
    stored = Json{{"pending", {request(kRef1, "2026-03-09T00:00:00.000Z", {{"files", {fileJson("0123456789abcdef")}}})}}};
    make();
    EXPECT_EQ(QDir(outboxDir()).entryList(QDir::Files, QDir::Name),
              (QStringList{"0123456789abcdef.png", "bbbbbbbbbbbbbbbb.mp4.part"}));
    EXPECT_EQ(timers.live(0ms).size(), 1u);  // the drain
}

// The app was ended after a pick was copied but before any state was written.
TEST_F(SupportCenterTest, WithNothingStoredThePickedCopiesLeaveAtStart) {
    QDir().mkpath(outboxDir());
    AppTestRoot::writeFile(outboxDir() + "/0123456789abcdef.png", "x");
    make();
    EXPECT_TRUE(QDir(outboxDir()).entryList(QDir::Files).isEmpty());
}

TEST_F(SupportCenterTest, NothingStoredStartsEmptyAndOnlyTheFileSweepIsArmed) {
    make();
    EXPECT_EQ(timers.all.size(), 1u);
    EXPECT_EQ(timers.live(std::chrono::minutes(30)).size(), 1u);
    EXPECT_EQ(writes, 0);
}

TEST_F(SupportCenterTest, AnotherAccountClearsTheListingButKeepsBothQueues) {
    stored = Json{{"pending", {request(kRef1, "2026-03-09T00:00:00.000Z")}},
                  {"replies", {reply("t-9", kRef2, "2026-03-09T00:00:00.000Z", {{"account", nullptr}})}}};
    support.addTicket("Printer");
    make();
    center->noteFeed(QStringLiteral("7:12"), std::nullopt);
    EXPECT_EQ(center->requestQueue().front()->account, "7:12");  // adopted
    EXPECT_EQ(center->replyList().front()->account, "7:12");
    list();
    ASSERT_EQ(center->tickets().size(), 1u);
    const QString id = center->tickets().front().id;
    EXPECT_TRUE(center->primed());

    center->noteFeed(QStringLiteral("7:99"), std::nullopt);
    EXPECT_TRUE(center->tickets().empty());
    EXPECT_FALSE(center->primed());
    EXPECT_FALSE(center->listRead());
    EXPECT_EQ(center->knownRev(), 0);
    EXPECT_EQ(center->seen(id), 0);
    EXPECT_EQ(center->requestQueue().size(), 1u);
    EXPECT_EQ(center->replyList().size(), 1u);
    // The other account's items are kept but not shown.
    EXPECT_TRUE(center->pending().empty());
    EXPECT_FALSE(center->composer("t-9"));
    EXPECT_EQ(stored->at("account"), "7:99");
}

TEST_F(SupportCenterTest, AComposerIsMadeOnceForAKey) {
    make();
    center->noteFeed(QStringLiteral("7:12"), std::nullopt);
    const auto first = center->_composerFor("t-1");
    EXPECT_EQ(center->_composerFor("t-1"), first);
    EXPECT_EQ(first->account, "7:12");
    EXPECT_EQ(first->createdAt, now);
    EXPECT_TRUE(SupportDraft::isClientRef(first->clientRef));
    EXPECT_TRUE(center->newRequestFiles().empty());
    center->_composerFor(kSupportNewRequest)->files.push_back(std::make_shared<SupportReplyFile>());
    EXPECT_EQ(center->newRequestFiles().size(), 1u);
}

TEST_F(SupportCenterTest, DisposingCancelsTimersAndStopsEveryStep) {
    make();
    center->noteFeed(QStringLiteral("7:12"), std::nullopt);
    ASSERT_EQ(timers.live(0ms).size(), 1u);  // the first poll
    const int written = writes;
    int heard = 0;
    auto listening = center->listen([&] { ++heard; });
    center->dispose();
    for (const auto& armed : timers.all) EXPECT_FALSE(armed->live);
    center->noteAllowed(false);
    center->markSeen("t-1");
    list();
    EXPECT_EQ(writes, written);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(support.count(SupportRoute::list), 0u);
}

// --- listing, merging and notices --------------------------------------------------------------

TEST_F(SupportCenterTest, TheFirstListingAnnouncesNothingAndLaterRepliesAreAnnounced) {
    const std::string printer = support.addTicket("Printer");
    const std::string vpn = support.addTicket("VPN");
    support.addAdminReply(printer, "Try again.");
    make();
    list();
    EXPECT_TRUE(center->primed());
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(center->unread(), 0);

    support.addAdminReply(printer, "Restarted it.");
    support.addAdminReply(vpn, "Which office?");
    onScreen = QString::fromStdString(printer);
    list();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].ticketId, QString::fromStdString(vpn));
    EXPECT_EQ(notices[0].title, "\u2068Alex from IT\u2069 replied: \u2068VPN\u2069");
    EXPECT_EQ(notices[0].text, "Which office?");
    EXPECT_EQ(notices[0].ticketRef, center->ticket(QString::fromStdString(vpn))->ticketRef);
    EXPECT_FALSE(center->isUnread(*center->ticket(QString::fromStdString(printer))));
    EXPECT_EQ(center->unread(), 1);
    list();
    EXPECT_EQ(notices.size(), 1u);  // announced once

    center->markSeen(QString::fromStdString(vpn));
    EXPECT_EQ(center->unread(), 0);
    EXPECT_EQ(stored->at("seen").at(vpn), 1);
}

// Up to three tickets with news are announced one by one; more fold into one notice.
TEST_F(SupportCenterTest, NewsOnManyTicketsOfOneListingFoldIntoOneNotice) {
    for (const int tickets : {3, 300}) {
        SCOPED_TRACE(tickets);
        notices.clear();
        stored.reset();
        make();
        std::vector<Json> first;
        std::vector<Json> second;
        for (int n = 0; n < tickets; ++n) {
            const std::string id = "t" + std::to_string(n);
            first.push_back(ticketJson(id, 1));
            second.push_back(ticketJson(id, 2, Json::array({message(n + 1, "admin", "Sam", "Done.")})));
        }
        support.queue(SupportRoute::list, page(1, first, true));
        list();
        support.queue(SupportRoute::list, page(2, second));
        list();
        if (tickets == 3) {
            EXPECT_EQ(notices.size(), 3u);
            continue;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].title, "IT updated 300 of your requests");
        EXPECT_EQ(notices[0].text, "Open My requests to see what changed.");
        EXPECT_TRUE(notices[0].ticketId.isEmpty());
        EXPECT_EQ(center->unread(), 300);
    }
}

TEST_F(SupportCenterTest, TheUsersOwnRepliesCountAsSeen) {
    const std::string id = support.addTicket("Printer");
    make();
    center->noteFeed(QStringLiteral("7:12"), support.supportRev());
    ASSERT_TRUE(waitUntil([&] { return center->listRead(); }, 30s));
    SupportReplyDraft draft{SupportDraft::newClientRef(), QStringLiteral("Still broken."), {}};
    QFuture<SupportReplyResult> sent = api->reply(QString::fromStdString(id), draft, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return sent.isFinished(); }, 30s));
    list();
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(center->unread(), 0);
    EXPECT_EQ(center->seen(QString::fromStdString(id)), 1);
    EXPECT_EQ(center->noticed(QString::fromStdString(id)), 1);
}

TEST_F(SupportCenterTest, AStatusChangeIsAnnouncedWithTheStatusWord) {
    const std::string id = support.addTicket("Laptop fan");
    make();
    list();
    support.setStatus(id, "in_progress");
    list();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Your request is in progress");
    EXPECT_EQ(notices[0].text, "Laptop fan");
}

TEST_F(SupportCenterTest, NoticeWordsForFilesAndMissingAuthors) {
    struct Row {
        Json latest;
        const char* title;
        const char* text;
    };
    const Row rows[] = {
        {message(2, "admin", std::nullopt, std::nullopt, 2), "\u2068IT\u2069 replied: \u2068Printer\u2069", "Sent 2 files"},
        {message(2, "admin", "Sam", std::nullopt, 1), "\u2068Sam\u2069 replied: \u2068Printer\u2069", "Sent a file"},
        {message(2, "admin", "Sam", "Done."), "\u2068Sam\u2069 replied: \u2068Printer\u2069", "Done."},
        {statusChange(2, "resolved"), "Your request is resolved", "Printer"},
    };
    for (const Row& row : rows) {
        const auto ticket = SupportTicket::fromJson(ticketJson("t-1", 2, {message(1, "user", std::nullopt, "Help"), row.latest}));
        ASSERT_TRUE(ticket);
        const SupportNotice notice = SupportNotice::of(*ticket);
        EXPECT_EQ(notice.title, row.title);
        EXPECT_EQ(notice.text, row.text);
    }
    const SupportNotice empty = SupportNotice::of(*SupportTicket::fromJson(ticketJson("t-2", 1)));
    EXPECT_EQ(empty.title, "\u2068IT\u2069 replied: \u2068Printer\u2069");
    EXPECT_EQ(empty.text, "");
}

TEST_F(SupportCenterTest, AResetAcrossTwoPagesKeepsWhatBothListedAndDropsTheRest) {
    make();
    support.queue(SupportRoute::list, page(3, {ticketJson("a", 1), ticketJson("b", 2), ticketJson("c", 3)}));
    list();
    center->markSeen("c");
    support.queue(SupportRoute::list, page(5, {ticketJson("a", 4)}, true, true));
    support.queue(SupportRoute::list, page(6, {ticketJson("b", 6)}));
    list();
    EXPECT_EQ(ids(), (std::vector<QString>{"a", "b"}));
    EXPECT_FALSE(stored->at("seen").contains("c"));
    EXPECT_FALSE(stored->at("noticed").contains("c"));
    EXPECT_EQ(center->knownRev(), 6);
    const auto requests = standIn.requests();
    EXPECT_EQ(requests[requests.size() - 2].param("since"), "3");
    EXPECT_EQ(requests.back().param("since"), "5");
}

TEST_F(SupportCenterTest, AResetCutByThePageLimitPrunesOnlyWhenItsContinuationEnds) {
    set("support.max_pages", 1);
    make();
    support.queue(SupportRoute::list, page(3, {ticketJson("a", 1), ticketJson("b", 2), ticketJson("c", 3)}));
    list();
    support.queue(SupportRoute::list, page(4, {ticketJson("a", 4)}, true, true));
    list();
    EXPECT_EQ(ids(), (std::vector<QString>{"a", "b", "c"}));
    EXPECT_TRUE(notices.empty());
    support.queue(SupportRoute::list, page(5, {ticketJson("c", 5)}, false, false));
    list();
    EXPECT_EQ(ids(), (std::vector<QString>{"a", "c"}));
}

TEST_F(SupportCenterTest, AnOlderCopyNeverReplacesANewerOne) {
    make();
    support.queue(SupportRoute::list, page(5, {ticketJson("a", 5, {}, "New subject")}));
    list();
    support.queue(SupportRoute::list, page(6, {ticketJson("a", 4, {}, "Old subject")}));
    list();
    EXPECT_EQ(center->ticket("a")->subject, "New subject");
    support.queue(SupportRoute::list, page(7, {ticketJson("a", 5, {}, "Same rev")}));
    list();
    EXPECT_EQ(center->ticket("a")->subject, "Same rev");
}

TEST_F(SupportCenterTest, AFailedListingKeepsMergedPagesAndShowsItsWordsUntilOneSucceeds) {
    make();
    support.queue(SupportRoute::list, page(2, {ticketJson("a", 2)}, false, true));
    support.queue(SupportRoute::list, Reply::json(500, R"({"message":"down"})"));
    list();
    EXPECT_EQ(ids(), std::vector<QString>{"a"});
    EXPECT_EQ(center->knownRev(), 2);
    ASSERT_TRUE(center->lastListProblem());
    EXPECT_EQ(center->lastListProblem()->kind, SupportProblemKind::server);
    EXPECT_EQ(log.filter("Support: list not read (server: ").size(), 1) << log.join('\n').toStdString();
    const SupportPageData data = SupportPageData::of(*center, "mac-1", false, "macOS 14");
    ASSERT_TRUE(data.listProblem);
    EXPECT_EQ(*data.listProblem, center->lastListProblem()->words);
    EXPECT_EQ(data.hostName, "mac-1");

    support.queue(SupportRoute::list, page(3, {}));
    list();
    EXPECT_FALSE(SupportPageData::of(*center, {}, false, {}).listProblem);
    EXPECT_EQ(timers.live(60s).size(), 1u);
}

TEST_F(SupportCenterTest, NotEnabledHoldsTheOwnPollForAnHour) {
    make();
    support.queue(SupportRoute::list, Reply::json(403, R"({"code":330,"message":"off"})"));
    list();
    EXPECT_EQ(center->lastListProblem()->kind, SupportProblemKind::notEnabled);
    EXPECT_EQ(timers.live(std::chrono::minutes(60)).size(), 1u);
    EXPECT_TRUE(timers.live(60s).empty());
}

TEST_F(SupportCenterTest, UnusableTicketsAreCountedInTheLog) {
    make();
    support.queue(SupportRoute::list, page(1, {ticketJson("a", 1), Json{{"id", "b"}}}));
    list();
    EXPECT_TRUE(log.contains("Support: 1 unusable ticket(s) skipped"));
}

// Ticket ids reach state.json as keys of the seen and noticed counts: an id past 128 characters,
// or with a character outside letters, digits, "-", "_" and ".", drops its ticket where the page
// is read, with one warning for the page.
TEST_F(SupportCenterTest, TicketsWithHugeIdsAreDroppedWithOneWarningPerPage) {
    make();
    // 200 tickets with 110,000-character ids, 8 to a page (a page stays under the 1 MiB a body
    // may take); the last page also lists one usable ticket and one with a space in its id.
    const std::string huge(110'000, 'a');
    QStringList expected;
    for (int pageNumber = 1; pageNumber <= 25; ++pageNumber) {
        std::vector<Json> tickets;
        for (int n = 0; n < 8; ++n) tickets.push_back(ticketJson(huge + std::to_string(pageNumber * 8 + n), pageNumber));
        const bool last = pageNumber == 25;
        if (last) {
            tickets.push_back(ticketJson("kept-1", 300));
            tickets.push_back(ticketJson("bad id", 301));
        }
        support.queue(SupportRoute::list, page(pageNumber, tickets, false, !last));
        expected << QStringLiteral("Support: list page %1: %2 ticket(s) dropped for an unusable id").arg(pageNumber).arg(last ? 9 : 8);
    }
    list();
    EXPECT_EQ(ids(), (std::vector<QString>{"kept-1"}));
    EXPECT_EQ(warnings, expected);
    ASSERT_TRUE(stored);
    EXPECT_LT(stored->dump().size(), 4096u);
    EXPECT_EQ(stored->at("seen"), (Json{{"kept-1", 0}}));
}

// Counts stored before ids were bounded are bounded when read, and the support member keeps to
// its budget however many tickets it counts: counts of tickets no longer listed leave first, then
// the oldest closed ones; the counts stay known in memory.
TEST_F(SupportCenterTest, TheStoredCountsKeepToTheBudgetDroppingTheOldestClosedTicketsFirst) {
    stateBudget = 64 * 1024;
    const auto id = [](const char* head) { return head + std::string(120, 'p'); };
    Json seen = Json::object();
    seen[std::string(110'000, 'x')] = 1;
    for (int n = 0; n < 200; ++n) seen[id("gone-") + std::to_string(n)] = 1;
    // Not yet primed: the first listing counts every listed ticket as seen.
    stored = Json{{"account", "7:12"}, {"seen", seen}, {"noticed", seen}};
    make();
    std::vector<Json> listed;
    for (int n = 0; n < 300; ++n) {
        Json ticket = ticketJson(id("t-") + std::to_string(n), 1);
        // The first hundred are closed, the lower the number the older.
        if (n < 100) ticket["status"] = "closed";
        ticket["updated_at"] = supportTimeText(at("2026-03-01T09:00:00.000Z") + std::chrono::minutes(n));
        listed.push_back(ticket);
    }
    support.queue(SupportRoute::list, page(3, listed));
    list();
    ASSERT_TRUE(stored);
    const std::size_t bytes = stored->dump().size();
    EXPECT_LE(bytes, 64u * 1024);
    EXPECT_GT(bytes, 64u * 1024 - 1024);
    const Json& kept = stored->at("seen");
    EXPECT_FALSE(kept.contains(std::string(110'000, 'x')));
    EXPECT_FALSE(kept.contains(id("gone-") + "0"));
    EXPECT_FALSE(kept.contains(id("t-") + "0")) << "the oldest closed ticket goes";
    EXPECT_TRUE(kept.contains(id("t-") + "99")) << "the newest closed ticket stays";
    for (int n = 100; n < 300; ++n) EXPECT_TRUE(kept.contains(id("t-") + std::to_string(n))) << n;
    EXPECT_EQ(stored->at("noticed"), kept);
}

TEST_F(SupportCenterTest, TheFeedRevisionDecidesWhenToList) {
    struct Row {
        std::int64_t rev;
        bool lists;
    };
    support.addTicket("Printer");
    const std::int64_t known = support.supportRev();
    const Row rows[] = {{known, false}, {known + 1, true}, {known - 1, true}, {-1, false}};
    for (const Row& row : rows) {
        make();
        center->noteFeed(QStringLiteral("7:12"), known);  // not read yet: lists every time
        ASSERT_TRUE(waitUntil([&] { return center->listRead(); }, 30s));
        EXPECT_TRUE(timers.live(60s).empty());  // no own poll while the feed carries a rev
        const std::size_t before = support.count(SupportRoute::list);
        center->noteFeed(QStringLiteral("7:12"), row.rev);
        QFuture<void> settled = center->_serial([] { return completedFuture([] {}); });
        ASSERT_TRUE(waitUntil([&] { return settled.isFinished(); }, 30s));
        EXPECT_EQ(support.count(SupportRoute::list) - before, row.lists ? 1u : 0u) << row.rev;
    }
}

TEST_F(SupportCenterTest, WithoutAFeedRevisionTheFirstNotePollsAtOnceAndLaterOnesKeepThePoll) {
    make();
    center->noteFeed(QStringLiteral("7:12"), std::nullopt);
    auto first = timers.live(0ms);
    ASSERT_EQ(first.size(), 1u);
    HandTimers::fire(first.front());
    ASSERT_TRUE(waitUntil([&] { return center->listRead(); }, 30s));
    ASSERT_EQ(timers.live(60s).size(), 1u);
    const auto poll = timers.live(60s).front();
    center->noteFeed(QStringLiteral("7:12"), std::nullopt);
    EXPECT_TRUE(timers.live(0ms).empty());
    EXPECT_EQ(timers.live(60s), std::vector{poll});
    EXPECT_EQ(support.count(SupportRoute::list), 1u);
}

TEST_F(SupportCenterTest, SwitchingSupportRequestsOffAndOn) {
    make();
    center->noteFeed(QStringLiteral("7:12"), std::nullopt);
    center->noteAllowed(false);
    center->noteAllowed(false);
    EXPECT_TRUE(timers.live(0ms).empty());
    EXPECT_EQ(timers.live(std::chrono::minutes(30)).size(), 1u);  // the sweep goes on
    list();
    EXPECT_EQ(support.count(SupportRoute::list), 0u);
    center->noteAllowed(true);
    ASSERT_TRUE(waitUntil([&] { return center->listRead(); }, 30s));
    EXPECT_EQ(log.filter("Support: support requests turned").size(), 2);
    EXPECT_TRUE(log.contains("Support: support requests turned off"));
    EXPECT_TRUE(log.contains("Support: support requests turned on"));
}

TEST_F(SupportCenterTest, TheFileSweepRunsOnItsTimerAndArmsAgain) {
    QDir().mkpath(locked->files()->directory() + "/support/cache");
    const QString stale = locked->files()->directory() + "/support/cache/old.png.part";
    AppTestRoot::writeFile(stale, "x");
    make();
    ::utimensat(AT_FDCWD, QFile::encodeName(stale).constData(), std::array<timespec, 2>{timespec{1, 0}, timespec{1, 0}}.data(), 0);
    const auto sweep = timers.live(std::chrono::minutes(30));
    ASSERT_EQ(sweep.size(), 1u);
    HandTimers::fire(sweep.front());
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(stale); }, 30s));
    EXPECT_EQ(timers.live(std::chrono::minutes(30)).size(), 1u);
}

// --- the keepers beside the centre -------------------------------------------------------------

TEST(SupportGateTest, ADraftLeftWhileSupportWasSwitchedOffOnScreenComesBackOnce) {
    bool onScreen = true;
    int retired = 0;
    SupportGate gate([&] { return onScreen; }, [&] { ++retired; });
    gate.formLeft({SupportCategory::network, QStringLiteral("No Wi-Fi"), QString()});
    EXPECT_FALSE(gate.takeDraft());  // never switched off
    gate.note(false);
    EXPECT_EQ(retired, 1);
    EXPECT_FALSE(gate.takeDraft());  // still off
    gate.note(true);
    const auto draft = gate.takeDraft();
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->category, SupportCategory::network);
    EXPECT_FALSE(gate.takeDraft());

    gate.formLeft({std::nullopt, QString(), QString()});
    gate.note(false);
    gate.note(true);
    EXPECT_FALSE(gate.takeDraft());  // nothing in it

    onScreen = false;
    gate.formLeft({std::nullopt, QStringLiteral("VPN"), QString()});
    gate.note(false);
    gate.note(true);
    EXPECT_FALSE(gate.takeDraft());  // support was not on screen
    EXPECT_EQ(retired, 3);
}

TEST(SupportViewingTest, OnlyTheLastReporterClearsAndAShownThreadIsMarkedSeen) {
    bool onScreen = true;
    QStringList marked;
    SupportViewing viewing([&] { return onScreen; }, [&](const QString& id) { marked << id; });
    int oldPage = 0;
    int newPage = 0;
    viewing.report(&oldPage, QStringLiteral("t-1"));
    viewing.report(&newPage, QStringLiteral("t-2"));
    viewing.report(&oldPage, std::nullopt);
    EXPECT_TRUE(viewing.isOnScreen("t-2"));
    EXPECT_FALSE(viewing.isOnScreen("t-1"));
    viewing.panelChanged();
    EXPECT_EQ(marked, QStringList{"t-2"});
    onScreen = false;
    EXPECT_FALSE(viewing.isOnScreen("t-2"));
    viewing.panelChanged();
    EXPECT_EQ(marked.size(), 1);
    viewing.report(&newPage, std::nullopt);
    onScreen = true;
    EXPECT_FALSE(viewing.isOnScreen("t-2"));
}

TEST_F(SupportCenterTest, TheRailFollowsItsCentre) {
    _SupportRail rail;
    int heard = 0;
    auto listening = rail.listen([&] { ++heard; });
    EXPECT_EQ(rail.unread(), 0);
    EXPECT_FALSE(rail.enabled());
    make();
    support.queue(SupportRoute::list, page(1, {ticketJson("a", 1)}));
    list();
    rail.center(center.get());
    rail.center(center.get());
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(rail.enabled());
    support.queue(SupportRoute::list, page(2, {ticketJson("a", 2, {message(1, "admin", "Sam", "Hi")})}));
    list();
    EXPECT_EQ(rail.unread(), 1);
    EXPECT_GT(heard, 1);
    rail.center(nullptr);
    EXPECT_FALSE(rail.enabled());
}

TEST_F(SupportCenterTest, PageDataShowsTheCurrentAccountsItems) {
    stored = Json{{"account", "7:12"},
                  {"replies",
                   {reply("a", kRef1, "2026-03-09T00:00:00.000Z", {{"submitted", true}}),
                    reply("a", kRef2, "2026-03-09T00:00:00.000Z", {{"submitted", true}, {"account", "9:9"}}),
                    reply("a", kRef3, "2026-03-09T00:00:00.000Z")}}};
    make();
    support.queue(SupportRoute::list, page(1, {ticketJson("a", 1), ticketJson("b", 1)}));
    list();
    const SupportPageData data = SupportPageData::of(*center, {}, true, {});
    ASSERT_EQ(data.outgoing.count("a"), 1u);
    ASSERT_EQ(data.outgoing.at("a").size(), 1u);
    EXPECT_EQ(data.outgoing.at("a").front()->clientRef, kRef1);
    EXPECT_EQ(data.composers.at("a")->clientRef, kRef3);
    EXPECT_EQ(data.outgoing.count("b"), 0u);
    EXPECT_TRUE(data.offline);
}

}  // namespace
