// The support API against the support routes of the stand-in over TLS (listing, create and reply
// with their answer shapes, streamed uploads, ranged downloads, deletes, the account guard), and
// the problem mapping of every failure kind.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <variant>

#include "SupportBackend.h"
#include "app/shell/data/support_api.h"
#include "app/tests/itsm/itsm_http_rig.h"

namespace {

using zeph::testing::SupportBackend;
using zeph::testing::SupportRangeMode;
using zeph::testing::SupportRoute;
using zeph::testing::supportRefusal;

constexpr const char* kTickets = "/zephapp/support/tickets";
constexpr const char* kAttachments = "/zephapp/support/attachments";

// What a call ended in.
template <class T>
struct Settled {
    std::optional<T> value;
    std::optional<ItsmHttpException> httpError;
    std::exception_ptr error;

    const ItsmHttpException* http() const { return httpError ? &*httpError : nullptr; }
    template <class E>
    bool failedWith() const {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
        }
        return false;
    }
    std::string describe() const {
        if (httpError) return httpError->toString().toStdString();
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }
};

struct Done {};

template <class T>
auto settle(QFuture<T> future) {
    using Value = std::conditional_t<std::is_void_v<T>, Done, T>;
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 60s));
    Settled<Value> settled;
    try {
        if constexpr (std::is_void_v<T>) {
            future.waitForFinished();
            settled.value = Done{};
        } else {
            settled.value = future.result();
        }
    } catch (const ItsmHttpException& failure) {
        settled.httpError = failure;
        settled.error = std::current_exception();
    } catch (...) {
        settled.error = std::current_exception();
    }
    return settled;
}

void fixedBytes(unsigned char* into, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) into[i] = static_cast<unsigned char>(i);
}

QByteArray pngOf(int size) {
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += QByteArray::fromHex("0000000d49484452") + QByteArray::fromHex("0000000a0000000a");
    while (bytes.size() < size) bytes += static_cast<char>('a' + bytes.size() % 26);
    return bytes;
}

class SupportApiTest : public ItsmHttpTest {
protected:
    SupportApiTest() {
        makeClient();
        api.emplace(*client, fixedBytes);
    }

    QString writeFile(const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    std::size_t supportRequests() const {
        std::size_t count = 0;
        for (const auto& request : standIn.requests()) count += request.path.rfind("/zephapp/support", 0) == 0;
        return count;
    }

    SupportBackend support{standIn};
    std::optional<SupportApi> api;
    QTemporaryDir dir;
};

TEST_F(SupportApiTest, ListSendsANegativeSinceAsZeroAndReadsThePage) {
    support.addTicket("Printer jams");
    const auto page = settle(api->list(-5));
    ASSERT_TRUE(page.value) << page.describe();
    EXPECT_EQ(page.value->tickets.size(), 1u);
    EXPECT_EQ(page.value->tickets[0].subject, "Printer jams");
    EXPECT_EQ(page.value->supportRev, support.supportRev());
    EXPECT_EQ(standIn.requestsTo("GET", kTickets).at(0).query, "since=0");

    support.queue(SupportRoute::list, Reply::json(200, R"({"support_rev": 1})"));
    const auto bad = settle(api->list(3));
    ASSERT_TRUE(bad.http());
    EXPECT_EQ(bad.http()->kind(), ItsmHttpFailure::badResponse);
    EXPECT_EQ(bad.http()->message(), "not a support list");
}

TEST_F(SupportApiTest, ListingPagesByRevision) {
    for (const char* subject : {"one", "two", "three"}) support.addTicket(subject);
    support.setPageSize(2);
    const auto first = settle(api->list(0));
    ASSERT_TRUE(first.value) << first.describe();
    EXPECT_TRUE(first.value->hasMore);
    ASSERT_EQ(first.value->tickets.size(), 2u);
    EXPECT_EQ(first.value->supportRev, first.value->tickets[1].rev);
    const auto second = settle(api->list(first.value->supportRev));
    ASSERT_TRUE(second.value) << second.describe();
    EXPECT_FALSE(second.value->hasMore);
    ASSERT_EQ(second.value->tickets.size(), 1u);
    EXPECT_EQ(second.value->tickets[0].subject, "three");
    support.resetNextList();
    const auto reset = settle(api->list(second.value->supportRev));
    ASSERT_TRUE(reset.value);
    EXPECT_TRUE(reset.value->reset);
    EXPECT_EQ(reset.value->tickets.size(), 2u);
}

TEST_F(SupportApiTest, TheStandInRefusesBytesOfAnotherType) {
    const QString path = writeFile("notes.png", QByteArray("just some text, not a picture"));
    const auto got = settle(api->upload(path, SupportMime::png, 29, nullptr, std::nullopt, {}));
    ASSERT_TRUE(got.http()) << got.describe();
    EXPECT_EQ(SupportProblem::of(*got.http()).kind, SupportProblemKind::fileRefused);
    EXPECT_TRUE(support.heldUploads().empty());
}

TEST_F(SupportApiTest, CreateAndReplyReachTheStoreAndRepeatsAreDuplicates) {
    const SupportDraft draft = SupportDraft::compose(SupportCategory::software, QStringLiteral("Mail"), QStringLiteral("Broken."));
    const auto created = settle(api->create(draft, QStringLiteral("7:12")));
    ASSERT_TRUE(created.value) << created.describe();
    EXPECT_FALSE(created.value->duplicate);
    const auto again = settle(api->create(draft, std::nullopt));
    ASSERT_TRUE(again.value) << again.describe();
    EXPECT_TRUE(again.value->duplicate);
    EXPECT_EQ(again.value->ticket.id, created.value->ticket.id);
    EXPECT_EQ(support.tickets().size(), 1u);

    const SupportReplyDraft reply{SupportDraft::newClientRef(), QStringLiteral("Any news?"), {}};
    const auto replied = settle(api->reply(created.value->ticket.id, reply, QStringLiteral("7:12")));
    ASSERT_TRUE(replied.value) << replied.describe();
    EXPECT_TRUE(replied.value->confirmed);
    EXPECT_FALSE(replied.value->duplicate);
    ASSERT_TRUE(replied.value->ticket);
    EXPECT_EQ(replied.value->ticket->messages.back().body, "Any news?");
    const auto repeated = settle(api->reply(created.value->ticket.id, reply, std::nullopt));
    ASSERT_TRUE(repeated.value);
    EXPECT_TRUE(repeated.value->duplicate);
}

TEST_F(SupportApiTest, ReplyAnswersInThePlainEnvelope) {
    struct Row {
        const char* name;
        Reply answer;
        bool confirmed;
        bool duplicate;
    };
    const Row rows[] = {
        {"success true", Reply::json(201, R"({"success": true})"), true, false},
        {"text message, 201", Reply::json(201, R"({"message": "stored"})"), true, false},
        {"number message, 200", Reply::json(200, R"({"message": 5})"), false, true},
        {"success false, 200", Reply::json(200, R"({"success": false, "message": "not stored"})"), false, true},
        {"a list", Reply::json(201, R"([1, 2])"), false, false},
        {"not JSON, as text", Reply::text(200, "ok"), false, true},
    };
    const SupportReplyDraft draft{SupportDraft::newClientRef(), QStringLiteral("hello"), {}};
    for (const Row& row : rows) {
        support.queue(SupportRoute::reply, row.answer);
        const auto got = settle(api->reply(QStringLiteral("any-ticket"), draft, std::nullopt));
        ASSERT_TRUE(got.value) << row.name << ": " << got.describe();
        EXPECT_EQ(got.value->confirmed, row.confirmed) << row.name;
        EXPECT_EQ(got.value->duplicate, row.duplicate) << row.name;
        EXPECT_FALSE(got.value->ticket) << row.name;
    }
    support.queue(SupportRoute::create, Reply::json(201, R"({"success": true})"));
    const auto create = settle(api->create(SupportDraft::compose(SupportCategory::other, "s", "d"), std::nullopt));
    ASSERT_TRUE(create.http());
    EXPECT_EQ(create.http()->kind(), ItsmHttpFailure::badResponse);
    EXPECT_EQ(create.http()->message(), "not a support create result");
}

TEST_F(SupportApiTest, DotTicketIdsAreNeverSent) {
    const SupportReplyDraft draft{SupportDraft::newClientRef(), QStringLiteral("hello"), {}};
    for (const char* id : {".", ".."}) {
        const auto got = settle(api->reply(QString::fromLatin1(id), draft, std::nullopt));
        ASSERT_TRUE(got.http()) << id;
        EXPECT_EQ(SupportProblem::of(*got.http()).kind, SupportProblemKind::notFound);
    }
    EXPECT_EQ(supportRequests(), 0u);
}

TEST_F(SupportApiTest, AnUploadStreamsTheGoldenBodyWithItsExactLength) {
    const QByteArray file = pngOf(1000);
    const QString path = writeFile("a.png", file);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const auto got = settle(api->upload(path, SupportMime::png, file.size(), nullptr, QStringLiteral("7:12"),
                                        [&](std::int64_t sent, std::int64_t total) { progress.emplace_back(sent, total); }));
    ASSERT_TRUE(got.value) << got.describe();
    EXPECT_EQ(got.value->attachment.size, 1000);
    EXPECT_EQ(got.value->attachment.mime, SupportMime::png);

    const std::string boundary = "varn-000102030405060708090a0b";
    const std::string golden = "--" + boundary + "\r\n" +
                               "Content-Disposition: form-data; name=\"file\"; filename=\"upload.png\"\r\n"
                               "Content-Type: image/png\r\n\r\n" +
                               file.toStdString() + "\r\n--" + boundary + "--\r\n";
    const auto request = standIn.requestsTo("POST", kAttachments).at(0);
    EXPECT_EQ(request.body, golden);
    EXPECT_EQ(request.header("Content-Length"), std::to_string(golden.size()));
    EXPECT_EQ(request.header("Content-Type"), "multipart/form-data; boundary=" + boundary);
    ASSERT_FALSE(progress.empty());
    for (const auto& [sent, total] : progress) {
        EXPECT_EQ(total, static_cast<std::int64_t>(golden.size()));
        EXPECT_LE(sent, total);
    }
    EXPECT_EQ(support.heldUploads(), std::vector<std::string>{got.value->attachment.id.toStdString()});
}

TEST_F(SupportApiTest, AFileThatChangesAfterTheCheckFailsTheUploadAsNetwork) {
    struct Row {
        const char* name;
        int change;  // bytes added (or removed when negative) once the upload has been started
        const char* why;
    };
    const Row rows[] = {{"grows", 1, "the file grew while it was sent"}, {"shrinks", -1, "the file changed while it was sent"}};
    for (const Row& row : rows) {
        const QByteArray bytes = pngOf(200000);
        const QString path = writeFile("moving.png", bytes);
        QFuture<SupportUploadResult> future = api->upload(path, SupportMime::png, bytes.size(), nullptr, std::nullopt, {});
        ASSERT_TRUE(QFile::resize(path, bytes.size() + row.change));
        const auto got = settle(future);
        ASSERT_TRUE(got.http()) << row.name << ": " << got.describe();
        EXPECT_EQ(got.http()->kind(), ItsmHttpFailure::network) << row.name;
        EXPECT_TRUE(got.http()->message().contains(QString::fromLatin1(row.why))) << got.describe();
        EXPECT_EQ(SupportProblem::of(*got.http()).kind, SupportProblemKind::offline);
        EXPECT_EQ(SupportProblem::of(*got.http()).words, "Will send when you're back online.");
    }
    EXPECT_TRUE(support.heldUploads().empty());
}

TEST_F(SupportApiTest, AMissingOrChangedOutboxFileFailsBeforeAnyRequest) {
    const auto missing = settle(api->upload(dir.filePath("gone.png"), SupportMime::png, 10, nullptr, std::nullopt, {}));
    EXPECT_FALSE(missing.http());
    EXPECT_TRUE(missing.failedWith<AppError>()) << missing.describe();
    const QString path = writeFile("short.png", pngOf(100));
    const auto changed = settle(api->upload(path, SupportMime::png, 101, nullptr, std::nullopt, {}));
    EXPECT_TRUE(changed.failedWith<AppError>()) << changed.describe();
    ASSERT_TRUE(QFile::link(path, dir.filePath("link.png")));
    const auto linked = settle(api->upload(dir.filePath("link.png"), SupportMime::png, 100, nullptr, std::nullopt, {}));
    EXPECT_TRUE(linked.failedWith<AppError>()) << linked.describe();
    EXPECT_EQ(supportRequests(), 0u);
}

TEST_F(SupportApiTest, TheAccountGuardSendsNothing) {
    const QString path = writeFile("a.png", pngOf(100));
    const std::optional<QString> other = QStringLiteral("8:1");
    const auto create = settle(api->create(SupportDraft::compose(SupportCategory::other, "s", "d"), other));
    const auto reply = settle(api->reply(QStringLiteral("t"), SupportReplyDraft{SupportDraft::newClientRef(), QStringLiteral("b"), {}}, other));
    const auto upload = settle(api->upload(path, SupportMime::png, 100, nullptr, other, {}));
    ASSERT_TRUE(create.http() && reply.http() && upload.http());
    EXPECT_EQ(create.http()->message(), "request belongs to another account");
    EXPECT_EQ(reply.http()->message(), "reply belongs to another account");
    EXPECT_EQ(upload.http()->message(), "upload belongs to another account");
    EXPECT_EQ(upload.http()->kind(), ItsmHttpFailure::noSession);
    EXPECT_EQ(supportRequests(), 0u);
    EXPECT_EQ(api->account(), "7:12");
}

TEST_F(SupportApiTest, CancellingAnUploadEndsItWithTheCancelledMarker) {
    support.queue(SupportRoute::upload, Reply::stalled());
    const QString path = writeFile("a.png", pngOf(100));
    auto cancel = std::make_shared<ItsmHttpCancel>();
    QFuture<SupportUploadResult> future = api->upload(path, SupportMime::png, 100, cancel, std::nullopt, {});
    ASSERT_TRUE(standIn.waitForStalled(1, 30s));
    cancel->cancel();
    const auto got = settle(future);
    EXPECT_TRUE(got.failedWith<ItsmHttpCancelled>()) << got.describe();
}

TEST_F(SupportApiTest, RangedDownloads) {
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const auto attachment = SupportAttachment::fromJson(support.putAttachment("image/png", bytes));
    ASSERT_TRUE(attachment);
    const auto fetch = [&](std::int64_t from) {
        auto sink = std::make_shared<QBuffer>();
        sink->open(QIODevice::WriteOnly);
        auto got = settle(api->download(*attachment, sink, from));
        return std::make_pair(got, sink->data());
    };

    auto [resumed, tail] = fetch(400);
    ASSERT_TRUE(resumed.value) << resumed.describe();
    EXPECT_EQ(tail.toStdString(), bytes.substr(400));
    EXPECT_EQ(standIn.requests().back().header("range"), "bytes=400-");

    struct Row {
        const char* name;
        SupportRangeMode mode;
        std::optional<Reply> scripted;
        std::int64_t from;
        bool refused;  // SupportRangeRefused
        bool passes;
    };
    const Row rows[] = {
        {"range ignored", SupportRangeMode::ignore, {}, 400, true, false},
        {"wrong Content-Range", SupportRangeMode::wrongStart, {}, 400, true, false},
        {"416", SupportRangeMode::honour, {}, 1000, true, false},
        {"range ignored from 0", SupportRangeMode::ignore, {}, 0, false, true},
        {"wrong Content-Range from 0", SupportRangeMode::wrongStart, {}, 0, false, true},
        {"416 from 0", SupportRangeMode::honour, supportRefusal(416, 332), 0, false, false},
        {"a 500 from 400", SupportRangeMode::honour, Reply::json(500, "{}"), 400, false, false},
    };
    for (const Row& row : rows) {
        support.setRangeMode(row.mode);
        if (row.scripted) support.queue(SupportRoute::download, *row.scripted);
        auto [got, data] = fetch(row.from);
        EXPECT_EQ(got.template failedWith<SupportRangeRefused>(), row.refused) << row.name << ": " << got.describe();
        EXPECT_EQ(got.value.has_value(), row.passes) << row.name << ": " << got.describe();
        if (!row.refused && !row.passes) {
            EXPECT_TRUE(got.http()) << row.name;
        }
        if (row.passes) {
            EXPECT_EQ(data.toStdString(), bytes) << row.name;
        }
    }
    EXPECT_EQ(standIn.requests().back().header("range"), "bytes=400-");
}

TEST_F(SupportApiTest, DeletingAnUploadTheServerNoLongerHasSucceeds) {
    const auto attachment = SupportAttachment::fromJson(support.putAttachment("image/png", pngOf(100).toStdString()));
    ASSERT_TRUE(attachment);
    EXPECT_TRUE(settle(api->deleteUpload(attachment->id)).value);
    EXPECT_TRUE(support.heldUploads().empty());
    EXPECT_TRUE(settle(api->deleteUpload(attachment->id)).value);
    support.queue(SupportRoute::remove, Reply::json(500, "{}"));
    EXPECT_TRUE(settle(api->deleteUpload(attachment->id)).http());
    EXPECT_EQ(standIn.requestsTo("DELETE", std::string(kAttachments) + "/" + attachment->id.toStdString()).size(), 3u);
}

TEST_F(SupportApiTest, ItsmOffForTheOrganisationIsOfflineAndLeavesTheSwitchAlone) {
    support.queue(SupportRoute::create, Reply::json(403, R"({"code": 336})"));
    const auto got = settle(api->create(SupportDraft::compose(SupportCategory::other, "s", "d"), std::nullopt));
    ASSERT_TRUE(got.http());
    EXPECT_EQ(got.http()->kind(), ItsmHttpFailure::itsmOff);
    EXPECT_EQ(SupportProblem::of(*got.http()).kind, SupportProblemKind::offline);
    EXPECT_TRUE(gate.allows(QString::fromLatin1(kTickets)));
}

TEST_F(SupportApiTest, NotPendingUploadsAreNamedByPosition) {
    const SupportDraft draft = SupportDraft::compose(SupportCategory::other, "s", "d")
                                   .withAttachments({SupportDraft::newClientRef(), SupportDraft::newClientRef()});
    const auto got = settle(api->create(draft, std::nullopt));
    ASSERT_TRUE(got.http());
    const SupportProblem problem = SupportProblem::of(*got.http());
    EXPECT_EQ(problem.kind, SupportProblemKind::notPending);
    EXPECT_EQ(SupportProblem::notPendingPositions(*got.http()), (std::vector<int>{0, 1}));
}

// --- the problem mapping ---------------------------------------------------------------------------

ItsmHttpException failure(ItsmHttpFailure kind, std::optional<int> status, const char* body = nullptr,
                          std::optional<std::chrono::seconds> retryAfter = std::nullopt) {
    ItsmHttpException error(kind, QStringLiteral("test"), status);
    if (body) error.withBody(Json::parse(body));
    if (retryAfter) error.withRetryAfter(*retryAfter);
    return error;
}

TEST(SupportProblemMapping, EveryFailureKindAndClientRow) {
    using K = SupportProblemKind;
    using F = ItsmHttpFailure;
    struct Row {
        const char* name;
        ItsmHttpException error;
        K kind;
        const char* words;
        std::optional<std::chrono::seconds> delay;
    };
    const Row rows[] = {
        {"network", failure(F::network, {}), K::offline, "Will send when you're back online.", {}},
        {"tls", failure(F::tls, {}), K::offline, "Will send when you're back online.", {}},
        {"itsm off", failure(F::itsmOff, 403, R"({"code": 336})"), K::offline, "Will send when you're back online.", {}},
        {"unauthorized", failure(F::unauthorized, 401), K::notSignedIn, "Queued until signed in.", {}},
        {"attachment gone", failure(F::notFound, 404, R"({"code": 332})"), K::notFound, "Attachment not found.", {}},
        {"request gone", failure(F::notFound, 404), K::notFound, "Request not found.", {}},
        {"server", failure(F::server, 500), K::server, "Server unavailable. Retrying automatically.", {}},
        {"busy with -1", failure(F::server, 503, R"({"code": 335, "data": {"retry_after_s": -1}})"), K::server,
         "Server unavailable. Retrying automatically.", 30s},
        {"busy with 12", failure(F::server, 503, R"({"code": 335, "data": {"retry_after_s": 12}})"), K::server,
         "Server unavailable. Retrying automatically.", 12s},
        {"daily limit 2 h", failure(F::client, 429, R"({"code": 328, "data": {"retry_after_s": 7200}})"), K::dailyLimit,
         "Daily limit reached (10/day). Queued for in about 2 h.", 7200s},
        {"daily limit Retry-After 30", failure(F::client, 429, R"({"code": 328})", 30s), K::dailyLimit,
         "Daily limit reached (10/day). Queued for in 1 min.", 30s},
        {"daily limit no delay", failure(F::client, 429, R"({"code": 328})"), K::dailyLimit,
         "Daily limit reached (10/day). Queued for tomorrow.", {}},
        {"upload quota", failure(F::client, 429, R"({"code": 334})"), K::quota, "Daily upload limit reached. Queued for tomorrow.", 3600s},
        {"closed", failure(F::client, 409, R"({"code": 311})"), K::closed, "This request is closed. Send a new request instead.", {}},
        {"not pending", failure(F::client, 409, R"({"code": 333})"), K::notPending, "Re-uploading attachment…", {}},
        {"file refused", failure(F::client, 400, R"({"code": 331})"), K::fileRefused,
         "Unsupported file. Allowed: PNG, JPG, WebP (10 MB) or MP4, WebM (50 MB).", {}},
        {"too large", failure(F::client, 413), K::fileRefused, "This file is too large to send.", {}},
        {"rate limited", failure(F::client, 429, R"({"code": 999})"), K::rateLimited, "Too many requests. Retrying in 1 min.", 60s},
        {"not enabled", failure(F::client, 403, R"({"code": 1})"), K::notEnabled,
         "Support requests aren't turned on for your organisation.", {}},
        {"reused", failure(F::client, 409, R"({"code": 329})"), K::reused,
         "This request was already sent with different details. Start a new request instead.", {}},
        {"409 with 326", failure(F::client, 409, R"({"code": 326})"), K::notFound, "Request not found.", {}},
        {"409 with 400", failure(F::client, 409, R"({"code": 400})"), K::server, "Server unavailable. Retrying automatically.", {}},
        {"400 without errors", failure(F::client, 400, "[1]"), K::invalid, "Couldn't submit request. Check the fields and try again.", {}},
        {"422 with 327", failure(F::client, 422, R"({"code": 327, "data": {"errors": [{"path": "/subject"}, {"path": "body"}, 3, {"path": "x"}]}})"),
         K::invalid, "IT could not accept this subject. Shorten it to one plain line.", {}},
    };
    for (const Row& row : rows) {
        const SupportProblem problem = SupportProblem::of(row.error);
        EXPECT_EQ(problem.kind, row.kind) << row.name << ": " << problem.debugString().toStdString();
        EXPECT_EQ(problem.words, QString::fromUtf8(row.words)) << row.name;
        EXPECT_EQ(problem.retryDelay, row.delay) << row.name;
    }
    const SupportProblem invalid = SupportProblem::of(rows[std::size(rows) - 1].error);
    ASSERT_EQ(invalid.fieldErrors.size(), 2u);
    EXPECT_EQ(invalid.fieldErrors[1].field, SupportField::body);
    EXPECT_FALSE(invalid.willRetry());
    EXPECT_TRUE(SupportProblem::of(rows[0].error).willRetry());
    EXPECT_EQ(supportProblemKindFromName(QStringLiteral("notPending")), SupportProblemKind::notPending);
    EXPECT_EQ(SupportProblem::of(rows[0].error).debugString(), "SupportProblem(offline)");
}

TEST(SupportProblemMapping, NotPendingPositionsTakeOnlyTheExactForm) {
    const auto error = failure(ItsmHttpFailure::client, 409,
                               R"({"code": 333, "data": {"errors": [{"path": "attachment_ids[2]"}, {"path": "/attachment_ids[0]"},
                                   {"path": "attachment_ids[x]"}, "attachment_ids[1]"]}})");
    EXPECT_EQ(SupportProblem::notPendingPositions(error), std::vector<int>{2});
}

TEST(SupportProblemMapping, UploadTimeoutGrowsWithTheSize) {
    EXPECT_EQ(supportUploadTimeout(52428800), 1660s);
    EXPECT_EQ(supportUploadTimeout(0), 60s);
}

}  // namespace
