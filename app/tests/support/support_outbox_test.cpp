// The support centre's outbox and uploads against the support routes of the stand-in over TLS:
// picked files attached, uploaded one at a time, retried, refused and removed; requests and
// replies queued, sent once, retried on the ladder and refused.
#include "app/tests/support/support_center_rig.h"

#include <QPromise>

#include "app/service/app_error.h"

namespace {

using namespace supportRig;
using zeph::testing::SupportLogEntry;
using zeph::testing::supportRefusal;

QByteArray pngOf(int size, char fill = 'a') {
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += QByteArray::fromHex("0000000d49484452") + QByteArray::fromHex("0000000a0000000a");
    bytes += QByteArray(size - bytes.size(), fill);
    return bytes;
}

class SupportOutboxTest : public SupportCenterTest {
protected:
    QString picked(const QString& name, const QByteArray& bytes) {
        const QString path = root.path() + "/" + name;
        AppTestRoot::writeFile(path, bytes);
        return path;
    }

    template <class T>
    T await(QFuture<T> future) {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 30s));
        if constexpr (!std::is_void_v<T>) return future.result();
    }

    // Attaches pictures to `key` and waits until no upload runs.
    QStringList attachPictures(const QString& key, int count, int size = 300) {
        QStringList paths;
        for (int n = 0; n < count; ++n) paths << picked(QStringLiteral("shot-%1-%2.png").arg(key).arg(n), pngOf(size + n));
        const QStringList refusals = await(center->attach(key, paths));
        settle();
        return refusals;
    }

    // Waits until the upload loop and the job chain are idle.
    void settle() {
        QCoreApplication::processEvents();
        ASSERT_TRUE(waitUntil([&] { return !center->pumping(); }, 30s));
        QFuture<void> chain = center->_serial([] { return completedFuture([] {}); });
        ASSERT_TRUE(waitUntil([&] { return chain.isFinished() && !center->pumping(); }, 30s));
    }

    static SupportDraft draft(const char* subject = "Screen flickers") {
        return SupportDraft::compose(SupportCategory::laptop, QString::fromUtf8(subject), QStringLiteral("Since this morning."));
    }

    std::vector<SupportLogEntry> creates() const {
        std::vector<SupportLogEntry> found;
        for (const auto& entry : support.log()) {
            if (entry.method == "POST" && entry.path == zeph::testing::kSupportTicketsPath) found.push_back(entry);
        }
        return found;
    }

    QStringList outboxNames() const { return QDir(outboxDir()).entryList(QDir::Files, QDir::Name); }
};

TEST_F(SupportOutboxTest, AttachingKeepsTheLimitAndSkipsARefusedPick) {
    set("support.max_attachments", 5);
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    QStringList paths{picked("notes.txt", "plain words")};
    for (int n = 0; n < 6; ++n) paths << picked(QStringLiteral("shot-%1.png").arg(n), pngOf(300 + n));
    const QStringList refusals = await(center->attach(kSupportNewRequest, paths));
    EXPECT_EQ(refusals, (QStringList{"notes.txt: only PNG, JPEG or WebP pictures and MP4 or WebM videos can be attached.",
                                     "Attach at most 5 files to one request."}));
    EXPECT_EQ(center->newRequestFiles().size(), 5u);
    EXPECT_EQ(outboxNames().size(), 5);
    EXPECT_TRUE(log.contains("Support: image attached (300 bytes)"));
    EXPECT_EQ(await(center->attach("t-1", {paths.back(), paths.back()})).size(), 0);
}

TEST_F(SupportOutboxTest, ARequestWithPicturesIsCreatedOnceNamingItsUploadsInOrder) {
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    attachPictures(kSupportNewRequest, 2);
    ASSERT_EQ(support.heldUploads().size(), 2u);
    for (const auto& file : center->newRequestFiles()) EXPECT_EQ(file->state(), SupportUploadState::uploaded);
    EXPECT_TRUE(log.contains("Support: image uploaded (300 bytes)"));

    const SupportSubmitOutcome sent = await(center->submit(draft()));
    EXPECT_EQ(sent.state, SupportSubmitState::sent);
    ASSERT_TRUE(sent.ticket);
    ASSERT_EQ(creates().size(), 1u);
    const auto created = support.ticket(sent.ticket->id.toStdString());
    ASSERT_TRUE(created);
    const Json& files = created->at("messages").at(0).at("attachments");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["id"], support.heldUploads()[0]);
    EXPECT_EQ(files[1]["id"], support.heldUploads()[1]);
    EXPECT_TRUE(center->requestQueue().empty());
    EXPECT_TRUE(outboxNames().isEmpty());
    EXPECT_EQ(stored->at("pending").size(), 0u);
    EXPECT_FALSE(center->isUnread(*center->ticket(sent.ticket->id)));
    EXPECT_TRUE(log.contains(QStringLiteral("Support: request %1 sent").arg(sent.ticket->ticketRef)));
}

TEST_F(SupportOutboxTest, ARequestNamingUploadsReachesTheNetworkOnlyOnceThatIsOnDisk) {
    std::vector<std::shared_ptr<QPromise<void>>> flushes;
    flush = [&] {
        auto held = std::make_shared<QPromise<void>>();
        held->start();
        flushes.push_back(held);
        return held->future();
    };
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    attachPictures(kSupportNewRequest, 1);
    QFuture<SupportSubmitOutcome> submitted = center->submit(draft());
    ASSERT_EQ(flushes.size(), 1u);  // the queued request
    EXPECT_EQ(stored->at("pending").size(), 1u);
    flushes[0]->finish();
    ASSERT_TRUE(waitUntil([&] { return flushes.size() == 2; }, 30s));  // the request marked posted
    EXPECT_EQ(stored->at("pending")[0].value("posted", false), true);
    EXPECT_TRUE(creates().empty());
    flushes[1]->setException(std::make_exception_ptr(AppError::fileSystem(QStringLiteral("write failed"), QStringLiteral("state.json"))));
    flushes[1]->finish();
    EXPECT_EQ(await(submitted).state, SupportSubmitState::sent);
    EXPECT_EQ(creates().size(), 1u);
    EXPECT_EQ(log.filter("Support: the outbox write failed; sending from memory: ").size(), 1) << log.join('\n').toStdString();
}

TEST_F(SupportOutboxTest, ASubmitDuringAnUploadWaitsForItAndIsSentWhenItEnds) {
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    support.queue(SupportRoute::upload, Reply::stalled());
    const QStringList refusals = await(center->attach(kSupportNewRequest, {picked("slow.png", pngOf(400))}));
    ASSERT_TRUE(refusals.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return support.count(SupportRoute::upload) == 1; }, 30s));
    const SupportSubmitOutcome queued = await(center->submit(draft()));
    EXPECT_EQ(queued.state, SupportSubmitState::queued);
    ASSERT_TRUE(queued.problem);
    EXPECT_EQ(queued.problem->words, "Sending after upload completes…");
    EXPECT_EQ(stored->at("pending").size(), 1u);
    standIn.releaseStalled();
    // The stalled answer fails; the retry after 20 s uploads and the drain sends.
    ASSERT_TRUE(waitUntil([&] { return !timers.live(20s).empty(); }, 30s));
    now += 20s;
    HandTimers::fire(timers.live(20s).front());
    ASSERT_TRUE(waitUntil([&] { return center->requestQueue().empty(); }, 30s));
    EXPECT_EQ(creates().size(), 1u);
}

TEST_F(SupportOutboxTest, RetryableFailuresWaitOnTheLadderAndADailyLimitWaitsLonger) {
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    for (int n = 0; n < 5; ++n) support.queue(SupportRoute::create, Reply::json(503, R"({"message":"busy"})"));
    SupportSubmitOutcome outcome = await(center->submit(draft()));
    EXPECT_EQ(outcome.state, SupportSubmitState::queued);
    EXPECT_EQ(outcome.problem->kind, SupportProblemKind::server);
    EXPECT_EQ(log.filter("Support: request not sent (server: ").size(), 1);
    std::vector<std::chrono::seconds> waits;
    for (int n = 0; n < 5; ++n) {
        std::shared_ptr<HandTimers::Armed> drain;
        for (const auto& armed : timers.all) {
            if (armed->live && armed->after != std::chrono::minutes(30)) drain = armed;
        }
        ASSERT_TRUE(drain);
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(drain->after));
        if (n == 4) break;
        HandTimers::fire(drain);
        settle();
    }
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{20s, 60s, 120s, 300s, 300s}));

    // A daily limit of three hours holds the request at least that long.
    make();
    support.queue(SupportRoute::create, supportRefusal(429, 328, Json{{"retry_after_s", 3 * 3600}}));
    HandTimers::fire(timers.live(0ms).front());  // the load kicks the drain
    settle();
    EXPECT_EQ(center->requestQueue().front()->problem->kind, SupportProblemKind::dailyLimit);
    EXPECT_EQ(center->requestQueue().front()->notBefore, now + std::chrono::hours(3));
    EXPECT_EQ(timers.live(std::chrono::hours(3)).size(), 1u);
}

TEST_F(SupportOutboxTest, ARefusedDraftSubmittedAgainGoesUnderTheSameReference) {
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    support.queue(SupportRoute::create, supportRefusal(403, 330));
    const SupportDraft sameDraft = draft();
    EXPECT_EQ(await(center->submit(sameDraft)).state, SupportSubmitState::refused);  // not enabled
    EXPECT_EQ(center->requestQueue().front()->notBefore, now + std::chrono::minutes(60));
    const SupportSubmitOutcome again = await(center->submit(sameDraft));
    EXPECT_EQ(again.state, SupportSubmitState::sent);
    ASSERT_EQ(creates().size(), 2u);
    EXPECT_EQ(creates()[0].bodySha256, creates()[1].bodySha256);
}

TEST_F(SupportOutboxTest, TheOldestRequestBeyondTheLimitLeavesWithItsFiles) {
    set("support.max_pending", 2);
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    center->noteAllowed(false);
    const QStringList refusals = await(center->attach(kSupportNewRequest, {picked("first.png", pngOf(300))}));
    ASSERT_TRUE(refusals.isEmpty());
    const SupportDraft first = draft("First");
    await(center->submit(first));
    EXPECT_EQ(outboxNames().size(), 1);
    await(center->submit(draft("Second")));
    await(center->submit(draft("Third")));
    ASSERT_EQ(center->requestQueue().size(), 2u);
    EXPECT_EQ(center->requestQueue().front()->draft.subject, "Second");
    EXPECT_TRUE(outboxNames().isEmpty());
    EXPECT_EQ(support.count(SupportRoute::create), 0u);
}

TEST_F(SupportOutboxTest, AnUnreadReplyAnswerIsConfirmedByTheNextListing) {
    make();
    center->noteFeed(QStringLiteral("7:12"), std::nullopt);
    support.queue(SupportRoute::list, page(1, {ticketJson("t-1", 1, {message(5, "admin", "Sam", "Hello")})}));
    list();
    center->setReplyText("t-1", "  It works now.  ");
    support.queue(SupportRoute::reply, Reply::json(200, "[1]"));
    support.queue(SupportRoute::list,
                  page(2, {ticketJson("t-1", 2, {message(5, "admin", "Sam", "Hello"), message(6, "user", std::nullopt, "It works now.")})}));
    const SupportSubmitOutcome sent = await(center->sendReply("t-1"));
    EXPECT_EQ(sent.state, SupportSubmitState::sent);
    EXPECT_TRUE(center->replyList().empty());
    // A 200 answer means the backend had it already.
    EXPECT_TRUE(log.contains("Support: reply on a request sent with 0 file(s) (already there) (reply not read)")) << log.join('\n').toStdString();
}

TEST_F(SupportOutboxTest, AnUnconfirmedReplyWaitsOnTheLadderWithServerWords) {
    make();
    center->noteFeed(QStringLiteral("7:12"), std::nullopt);
    support.queue(SupportRoute::list, page(1, {ticketJson("t-1", 1, {message(5, "admin", "Sam", "Hello")})}));
    list();
    center->setReplyText("t-1", "Still broken.");
    support.queue(SupportRoute::reply, Reply::json(200, "[1]"));
    support.queue(SupportRoute::list, page(2, {ticketJson("t-1", 2, {message(5, "admin", "Sam", "Hello")})}));
    const SupportSubmitOutcome kept = await(center->sendReply("t-1"));
    EXPECT_EQ(kept.state, SupportSubmitState::queued);
    EXPECT_EQ(kept.problem->words, "Server unavailable. Retrying automatically.");
    EXPECT_EQ(center->replyList().front()->confirmAfter, 5);
    EXPECT_EQ(timers.live(20s).size(), 1u);
    EXPECT_TRUE(log.contains("Support: reply answered, but not by Varn cloud; kept until the list shows it"));
}

TEST_F(SupportOutboxTest, RemovingRepliesTouchesOnlySubmittedOnes) {
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    center->setReplyText("t-1", "Draft");
    const QString ref = center->composer("t-1")->clientRef;
    center->removeReply(ref);
    EXPECT_TRUE(center->composer("t-1"));
    center->setReplyText("t-1", "");
    EXPECT_FALSE(center->composer("t-1"));
}

TEST_F(SupportOutboxTest, UploadFailuresWaitOnTheLadderOrTheServersDelay) {
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    support.queue(SupportRoute::upload, Reply::json(503, R"({"message":"busy"})"));
    attachPictures("t-1", 1);
    const auto file = center->composer("t-1")->files.front();
    EXPECT_EQ(file->retryAt, now + 20s);
    ASSERT_EQ(timers.live(20s).size(), 1u);
    support.queue(SupportRoute::upload, Reply::json(503, R"({"message":"busy"})"));
    now += 20s;
    HandTimers::fire(timers.live(20s).front());
    settle();
    EXPECT_EQ(file->retryAt, now + 60s);
    EXPECT_EQ(center->uploadFailures(), 2);
    support.queue(SupportRoute::upload, Reply::json(429, R"({"message":"slow"})").withHeader("Retry-After", "90"));
    center->retryFile("t-1", file->localId);
    settle();
    EXPECT_EQ(file->retryAt, now + 90s);
    now += 90s;
    center->retryFile("t-1", "0000000000000000");  // matches nothing, still pumps
    settle();
    EXPECT_EQ(file->state(), SupportUploadState::uploaded);
    EXPECT_EQ(center->uploadFailures(), 0);
}

TEST_F(SupportOutboxTest, ARepliesRefusedFileRefusesItAndLaterRepliesStillGo) {
    make();
    center->noteFeed(QStringLiteral("7:12"), std::nullopt);
    support.queue(SupportRoute::list, page(1, {ticketJson("t-1", 1), ticketJson("t-2", 1)}));
    list();
    center->noteAllowed(false);
    const QStringList refusals = await(center->attach("t-1", {picked("huge.png", pngOf(300))}));
    ASSERT_TRUE(refusals.isEmpty());
    EXPECT_EQ(await(center->sendReply("t-1")).state, SupportSubmitState::queued);
    center->setReplyText("t-2", "Any news?");
    EXPECT_EQ(await(center->sendReply("t-2")).state, SupportSubmitState::queued);

    support.queue(SupportRoute::upload, supportRefusal(413, 0));
    support.queue(SupportRoute::reply, Reply::json(200, R"({"success":true,"message":"ok"})"));
    center->noteAllowed(true);
    settle();
    const auto first = center->replyList().front();
    ASSERT_TRUE(first->problem);
    EXPECT_EQ(first->problem->kind, SupportProblemKind::fileRefused);
    EXPECT_EQ(first->problem->words, "huge.png: This file is too large to send.");
    EXPECT_TRUE(first->refused());
    for (const auto& armed : timers.live(0ms)) HandTimers::fire(armed);
    settle();
    EXPECT_EQ(support.count(SupportRoute::reply), 1u);
    EXPECT_EQ(center->replyList().size(), 1u);
}

TEST_F(SupportOutboxTest, RemovingAFileDuringItsUploadCancelsItAndDeletesTheCopy) {
    // The backend's name is looked up first and the lookup does not answer: the first upload
    // is held before any of its body has gone.
    makeClient(std::nullopt, QStringLiteral("127.0.0.1"));
    api.emplace(*client);
    resolver->answer.addresses = {QHostAddress(QStringLiteral("127.0.0.1"))};
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    settle();
    resolver->silent = true;
    const auto lookups = resolver->hosts.size();
    const QStringList refusals = await(center->attach("t-1", {picked("a.png", pngOf(300)), picked("b.png", pngOf(301))}));
    ASSERT_TRUE(refusals.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return resolver->hosts.size() == lookups + 1; }, 30s));
    const auto uploading = center->composer("t-1")->files.front();
    ASSERT_TRUE(uploading->uploading);
    resolver->silent = false;
    center->removeFile("t-1", uploading->localId);
    settle();
    EXPECT_EQ(support.count(SupportRoute::upload), 1u);  // the second file's alone
    EXPECT_EQ(center->composer("t-1")->files.size(), 1u);
    EXPECT_EQ(center->composer("t-1")->files.front()->state(), SupportUploadState::uploaded);
    EXPECT_EQ(outboxNames().size(), 1);
}

// The server may already hold an upload whose whole body has gone: removing its file then lets
// the answer come, and what it names is deleted; a failed answer for a removed file waits for
// nothing. Either way the next file goes on.
TEST_F(SupportOutboxTest, AnUploadThatEndsAfterItsFileWasRemovedIsDeletedOnTheServer) {
    struct Row {
        const char* name;
        bool handled;  // the server stores the upload before its answer is held
    };
    for (const Row row : {Row{"answered after removal", true}, Row{"failed after removal", false}}) {
        SCOPED_TRACE(row.name);
        make();
        center->noteFeed(QStringLiteral("7:12"), 1);
        if (row.handled) {
            support.stallAfterHandling(SupportRoute::upload);
        } else {
            Reply busy = Reply::json(503, R"({"message":"busy"})");
            busy.stall = true;
            support.queue(SupportRoute::upload, busy);
        }
        const size_t heldBefore = support.heldUploads().size();
        const size_t removesBefore = support.count(SupportRoute::remove);
        const QStringList refusals =
            await(center->attach("t-1", {picked("gone.png", pngOf(300)), picked("kept.png", pngOf(301))}));
        ASSERT_TRUE(refusals.isEmpty());
        ASSERT_TRUE(standIn.waitForStalled(1, 30s));
        const auto removed = center->composer("t-1")->files.front();
        ASSERT_TRUE(waitUntil([&] { return removed->sentBytes == removed->size; }, 30s));
        ASSERT_EQ(support.heldUploads().size(), heldBefore + (row.handled ? 1 : 0));
        center->removeFile("t-1", removed->localId);
        standIn.releaseStalled();
        settle();
        ASSERT_TRUE(waitUntil([&] { return support.count(SupportRoute::remove) == removesBefore + (row.handled ? 1 : 0); }, 30s));
        settle();
        const auto kept = center->composer("t-1")->files;
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept.front()->state(), SupportUploadState::uploaded);
        EXPECT_EQ(support.heldUploads().size(), heldBefore + 1);  // the kept file's alone
        EXPECT_FALSE(removed->retryAt);
        EXPECT_TRUE(timers.live(20s).empty());
        EXPECT_EQ(outboxNames().size(), 1);
        center->removeFile("t-1", kept.front()->localId);
        ASSERT_TRUE(waitUntil([&] { return support.heldUploads().size() == heldBefore; }, 30s));
    }
}

TEST_F(SupportOutboxTest, NotSignedInAndAnUntrustedServerKeepTheRequestQueued) {
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    support.queue(SupportRoute::create, Reply::json(401, R"({"message":"who?"})"));
    const SupportSubmitOutcome unsigned_ = await(center->submit(draft()));
    EXPECT_EQ(unsigned_.state, SupportSubmitState::queued);
    EXPECT_EQ(unsigned_.problem->words, "Queued until signed in.");

    center->dispose();
    center.reset();
    signIn();
    makeClient(std::nullopt, {}, std::string());  // trusts nothing the stand-in shows
    api.emplace(*client);
    make();
    const std::size_t seen = standIn.requests().size();
    HandTimers::fire(timers.live(0ms).front());
    settle();
    EXPECT_EQ(center->requestQueue().front()->problem->kind, SupportProblemKind::offline);
    EXPECT_EQ(standIn.requests().size(), seen);
}

TEST_F(SupportOutboxTest, QueuedRequestsUploadBeforeComposers) {
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    center->noteAllowed(false);
    ASSERT_TRUE(await(center->attach("t-1", {picked("one.png", pngOf(300))})).isEmpty());
    ASSERT_TRUE(await(center->attach("t-2", {picked("two.png", pngOf(301))})).isEmpty());
    ASSERT_TRUE(await(center->attach(kSupportNewRequest, {picked("three.png", pngOf(302))})).isEmpty());
    EXPECT_EQ(await(center->submit(draft())).state, SupportSubmitState::queued);
    center->noteAllowed(true);
    settle();
    EXPECT_EQ(log.filter(" uploaded (").join('|'),
              "Support: image uploaded (302 bytes)|Support: image uploaded (300 bytes)|Support: image uploaded (301 bytes)");
}

TEST_F(SupportOutboxTest, AFileTheBackendNoLongerHoldsIsUploadedAgainAloneAndTheRequestGoesOnce) {
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    attachPictures(kSupportNewRequest, 3);
    const auto files = center->newRequestFiles();
    const QString kept = files[0]->uploaded->id;
    const QString lost = files[1]->uploaded->id;
    support.queue(SupportRoute::create, supportRefusal(409, 333, Json{{"errors", {{{"path", "attachment_ids[1]"}}}}}));
    const SupportSubmitOutcome first = await(center->submit(draft()));
    EXPECT_EQ(first.state, SupportSubmitState::queued);
    EXPECT_EQ(first.problem->kind, SupportProblemKind::notPending);
    EXPECT_TRUE(log.contains("Support: request not sent (a file is no longer held); uploading again"));
    settle();
    EXPECT_EQ(support.count(SupportRoute::upload), 4u);
    EXPECT_EQ(files[0]->uploaded->id, kept);
    EXPECT_NE(files[1]->uploaded->id, lost);
    EXPECT_TRUE(center->requestQueue().empty());
    EXPECT_EQ(creates().size(), 2u);
}

TEST_F(SupportOutboxTest, AfterANetworkFailureTheRequestWaitsForTheNetworkInItsWords) {
    signIn();
    makeClient(std::nullopt, {}, std::string());  // trusts nothing the stand-in shows
    api.emplace(*client);
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    attachPictures(kSupportNewRequest, 1);
    EXPECT_EQ(center->newRequestFiles().front()->problem->kind, SupportProblemKind::offline);
    const SupportSubmitOutcome queued = await(center->submit(draft()));
    EXPECT_EQ(queued.state, SupportSubmitState::queued);
    EXPECT_EQ(queued.problem->words, "Will send when you're back online.");
    EXPECT_EQ(support.count(SupportRoute::upload), 0u);
}

TEST_F(SupportOutboxTest, AQueuedRepliesUploadIsSentAgainWhenItsHoldEndsWithinTheMargin) {
    make();
    const auto adopted = await(files->adopt(picked("old.png", pngOf(300))));
    Json file = fileJson(adopted.localId.toUtf8().constData(), "image/png", 300);
    file["uploaded"] = {{"id", kAttachmentId}, {"kind", "image"}, {"mime", "image/png"}, {"size", 300}, {"sha256", kSha}};
    file["expires_at"] = supportTimeText(now + std::chrono::minutes(10));
    const std::string ticket = support.addTicket("Printer");
    stored = Json{{"account", "7:12"},
                  {"replies",
                   {{{"ticket", ticket}, {"client_ref", "0b7d2c1e-1111-4aaa-8bbb-000000000001"}, {"created_at", "2026-03-10T11:00:00.000Z"},
                     {"account", "7:12"}, {"body", "See picture"}, {"files", {file}}, {"submitted", true}}}}};
    now += std::chrono::minutes(6);  // the hold now ends within five minutes
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    const auto reloaded = center->replyList().front()->files.front();
    ASSERT_TRUE(waitUntil([&] { return reloaded->uploaded && reloaded->uploaded->id != kAttachmentId; }, 30s));
    const std::string fresh = reloaded->uploaded->id.toStdString();
    EXPECT_EQ(support.count(SupportRoute::upload), 1u);
    // The reply then goes once, naming the new upload.
    ASSERT_TRUE(waitUntil([&] { return center->replyList().empty(); }, 30s)) << log.join('\n').toStdString();
    EXPECT_EQ(support.count(SupportRoute::reply), 1u);
    const auto sent = support.ticket(ticket);
    ASSERT_TRUE(sent);
    const Json& attachments = sent->at("messages").back().at("attachments");
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments.front().at("id").get<std::string>(), fresh);
}

// The backend's hold is measured against its own clock (the Date of the upload's answer) and the
// upload is reused until a margin of at most half the hold is left: short holds and a Mac whose
// clock runs ahead still send each request once, with its file uploaded once.
TEST_F(SupportOutboxTest, ARequestGoesOnceWithItsFileWhateverTheHoldAndTheMacsClock) {
    struct Case {
        std::chrono::seconds hold;
        std::chrono::minutes ahead;
    };
    for (const Case row : {Case{30s, 0min}, Case{120s, 0min}, Case{3600s, 0min}, Case{3600s, 55min}, Case{120s, 55min}}) {
        SCOPED_TRACE(testing::Message() << "hold " << row.hold.count() << " s, clock ahead " << row.ahead.count() << " min");
        support.setUploadLifetime(row.hold);
        now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) + row.ahead;
        stored.reset();
        make();
        center->noteFeed(QStringLiteral("7:12"), 1);
        const std::size_t uploadsBefore = support.count(SupportRoute::upload);
        const std::size_t createsBefore = creates().size();
        attachPictures(kSupportNewRequest, 1);
        now += row.hold / 4;  // the user writes on a while the hold runs
        const SupportSubmitOutcome sent = await(center->submit(draft()));
        ASSERT_TRUE(waitUntil([&] { return center->requestQueue().empty(); }, 30s)) << log.join('\n').toStdString();
        settle();
        EXPECT_EQ(creates().size() - createsBefore, 1u);
        EXPECT_LE(support.count(SupportRoute::upload) - uploadsBefore, 2u);
        const auto tickets = support.tickets();
        ASSERT_FALSE(tickets.empty());
        EXPECT_EQ(tickets.back().at("messages").at(0).at("attachments").size(), 1u);
        EXPECT_NE(sent.state, SupportSubmitState::refused);
    }
}

// A backend that lets every upload lapse before the request names it gets the file three times,
// then the request is refused in the words for a failed file.
TEST_F(SupportOutboxTest, AFileUploadedThreeTimesInVainRefusesItsRequest) {
    support.setUploadLifetime(0s);
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    attachPictures(kSupportNewRequest, 1);
    (void)center->submit(draft());
    ASSERT_TRUE(waitUntil([&] { return !center->requestQueue().empty() && center->requestQueue().front()->refused(); }, 30s))
        << log.join('\n').toStdString();
    settle();
    EXPECT_EQ(support.count(SupportRoute::upload), 3u);
    EXPECT_EQ(center->requestQueue().front()->problem->words, "A file can't be sent.");
    EXPECT_TRUE(support.tickets().empty());
}

// A 50 MB video reports its upload in steps of 5 %: besides the upload's start, at most 21
// notifications while it runs, the bytes sent never going back.
TEST_F(SupportOutboxTest, ALargeVideoNotifiesItsProgressAtMostTwentyOneTimes) {
    constexpr std::int64_t kVideoBytes = 50LL * 1024 * 1024;
    const auto be32 = [](std::uint32_t value) {
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
        return bytes;
    };
    // ftyp, one sparse media box filling the file, "moov" at the end.
    const QString video = root.path() + "/clip.mp4";
    {
        const QByteArray ftyp = be32(20) + "ftypisom" + be32(0) + "mp42";
        const QByteArray moov = be32(16) + "moov" + QByteArray(8, '\0');
        const std::int64_t media = kVideoBytes - ftyp.size() - moov.size();
        QFile file(video);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ftyp + be32(static_cast<std::uint32_t>(media)) + "mdat");
        file.resize(ftyp.size() + media);
        file.seek(ftyp.size() + media);
        file.write(moov);
    }
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    settle();
    std::vector<std::int64_t> heard;
    int whileUploading = 0;
    std::int64_t lastSent = -1;
    bool neverBack = true;
    auto listening = center->listen([&] {
        const auto held = center->composer("t-1");
        if (!held || held->files.empty() || !held->files.front()->uploading) return;
        ++whileUploading;
        heard.push_back(held->files.front()->sentBytes);
        neverBack = neverBack && held->files.front()->sentBytes >= lastSent;
        lastSent = held->files.front()->sentBytes;
    });
    ASSERT_TRUE(await(center->attach("t-1", {video})).isEmpty());
    settle();
    const auto file = center->composer("t-1")->files.front();
    ASSERT_EQ(file->state(), SupportUploadState::uploaded) << log.join('\n').toStdString();
    EXPECT_EQ(file->uploaded->size, kVideoBytes);
    EXPECT_GE(whileUploading, 3);       // progress was heard at all
    EXPECT_LE(whileUploading, 1 + 21) << ::testing::PrintToString(heard);  // the start, then at most 21 steps
    EXPECT_TRUE(neverBack);
}

TEST_F(SupportOutboxTest, AFileGoneFromTheOutboxIsRefusedWithItsNameAndRefusesItsRequest) {
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    center->noteAllowed(false);
    ASSERT_TRUE(await(center->attach(kSupportNewRequest, {picked("gone.png", pngOf(300))})).isEmpty());
    EXPECT_EQ(await(center->submit(draft())).state, SupportSubmitState::queued);
    const auto file = center->requestQueue().front()->files.front();
    ASSERT_TRUE(QFile::remove(files->outboxFile(file->localId, file->mime)));
    center->noteAllowed(true);
    settle();
    EXPECT_EQ(file->refusedWords, "gone.png is no longer on this device. Remove it and attach it again.");
    EXPECT_EQ(file->state(), SupportUploadState::refused);
    EXPECT_TRUE(center->requestQueue().front()->refused());
    EXPECT_EQ(center->requestQueue().front()->problem->words, *file->refusedWords);
    EXPECT_EQ(log.filter("Support: a file to upload was not read: ").size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(support.count(SupportRoute::upload), 0u);
}

TEST_F(SupportOutboxTest, ARequestQueuedUntilSignedInGoesOnceASessionArrives) {
    make();
    center->noteFeed(QStringLiteral("7:12"), 1);
    support.queue(SupportRoute::create, Reply::json(401, R"({"message":"who?"})"));
    const SupportSubmitOutcome waiting = await(center->submit(draft()));
    EXPECT_EQ(waiting.problem->words, "Queued until signed in.");
    EXPECT_EQ(timers.live(20s).size(), 1u);
    signIn();
    center->noteFeed(QStringLiteral("7:12"), 1);  // the session changed: the contact note kicks the drain at once
    EXPECT_TRUE(timers.live(20s).empty());
    ASSERT_EQ(timers.live(0ms).size(), 1u);
    HandTimers::fire(timers.live(0ms).front());
    settle();
    EXPECT_TRUE(center->requestQueue().empty());
    EXPECT_EQ(creates().size(), 2u);
}

}  // namespace
