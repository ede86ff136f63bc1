// The support wire records: what reads, what is dropped, how drafts round-trip, the text rules
// and the display formats.
#include <gtest/gtest.h>

#include "app/config/itsm_config.h"
#include "app/shell/data/support_wire.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using Json = supportWire::Json;

const char* const kId = "0b6a1c2e-3d4f-4a5b-8c6d-7e8f90a1b2c3";
const std::string kDigest(64, 'a');

Json attachment(Json changes = Json::object()) {
    Json value = {{"id", kId}, {"mime", "image/png"}, {"kind", "image"}, {"size", 2048}, {"sha256", kDigest}};
    for (auto& [key, changed] : changes.items()) value[key] = changed;
    return value;
}

Json ticket(Json changes = Json::object()) {
    Json value = {{"id", "t-1"},
                  {"category", "software"},
                  {"subject", "Mail"},
                  {"description", "It fails."},
                  {"rev", 4},
                  {"created_at", "2026-03-01T10:00:00Z"},
                  {"message_count", 0},
                  {"messages_truncated", false}};
    for (auto& [key, changed] : changes.items()) value[key] = changed;
    return value;
}

Json listAnswer() { return Json{{"support_rev", 9}, {"tickets", Json::array({ticket()})}}; }

TEST(SupportWire, AnswerObjectIsChosenByTheKeyItNeeds) {
    struct Row {
        const char* name;
        Json answer;
        bool reads;
    };
    const Row rows[] = {
        {"inside data", Json{{"data", listAnswer()}}, true},
        {"at the top beside a data object without the key", [] {
             Json top = listAnswer();
             top["data"] = Json{{"other", 1}};
             return top;
         }(),
         true},
        {"rev at the top, tickets in data", Json{{"support_rev", 3}, {"data", Json{{"tickets", Json::array()}}}}, false},
        {"rev -1", Json{{"support_rev", -1}, {"tickets", Json::array()}}, false},
        {"rev a text", Json{{"support_rev", "3"}, {"tickets", Json::array()}}, false},
        {"rev missing", Json{{"tickets", Json::array()}}, false},
        {"tickets an object", Json{{"support_rev", 3}, {"tickets", Json::object()}}, false},
        {"not an object", Json::array(), false},
    };
    for (const Row& row : rows) EXPECT_EQ(parseSupportList(row.answer).has_value(), row.reads) << row.name;
}

TEST(SupportWire, TicketsThatBreakTheirRulesAreSkippedAndCounted) {
    Json answer{{"support_rev", 2},
                {"has_more", true},
                {"tickets",
                 Json::array({ticket({{"messages_truncated", "false"}}), ticket({{"status", "parked"}}), ticket({{"id", " . "}}),
                              ticket({{"id", ".."}}), ticket({{"id", "  12  "}}), ticket({{"category", "printer"}})})}};
    const auto page = parseSupportList(answer);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->hasMore);
    EXPECT_FALSE(page->reset);
    EXPECT_EQ(page->skipped, 4);
    ASSERT_EQ(page->tickets.size(), 2u);
    EXPECT_EQ(page->tickets[0].status, SupportStatus::open);
    EXPECT_EQ(page->tickets[0].ticketRef, "SUP-T1000000");
    EXPECT_EQ(page->tickets[1].id, "12");
    EXPECT_EQ(page->tickets[1].ticketRef, "SUP-12000000");
    EXPECT_EQ(SupportTicket::defaultRef("ab12"), "SUP-AB120000");
    EXPECT_EQ(page->tickets[1].updatedAt, page->tickets[1].createdAt);
}

TEST(SupportWire, MessagesAreSortedAndTheBrokenOnesDropped) {
    const Json messages = Json::array({
        Json{{"id", 5}, {"kind", "reply"}, {"body", "five"}},
        Json{{"id", 2}, {"kind", "reply"}, {"body", "two"}},
        Json{{"id", 9}, {"kind", "status"}, {"status_to", "resolved"}, {"body", "ignored"}},
        Json{{"id", 3}, {"kind", "note"}, {"body", "note"}},
        Json{{"id", 4}, {"kind", "status"}},
        Json{{"id", 6}, {"kind", "reply"}, {"body", ""}, {"attachments", Json::array({attachment({{"sha256", "x"}})})}},
    });
    const auto read = SupportTicket::fromJson(ticket({{"messages", messages}, {"message_count", 1}}));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->messages.size(), 3u);
    EXPECT_EQ(read->messages[0].id, 2);
    EXPECT_EQ(read->messages[1].id, 5);
    EXPECT_EQ(read->messages[2].id, 9);
    EXPECT_FALSE(read->messages[2].body);
    EXPECT_EQ(read->messages[2].statusTo, SupportStatus::resolved);
    EXPECT_EQ(read->messageCount, 3);
    EXPECT_EQ(read->latest()->id, 9);
    EXPECT_EQ(read->messages[0].authorLabel(), "IT team");
}

TEST(SupportWire, AReplyReadsAtMostTheAttachmentLimitEvenWhenSomeFail) {
    Json list = Json::array();
    list.push_back(attachment({{"sha256", "BAD"}}));
    for (int i = 0; i < 6; ++i) {
        std::string id = kId;
        id.back() = static_cast<char>('0' + i);
        list.push_back(attachment({{"id", id}}));
    }
    const auto message = SupportMessage::fromJson(Json{{"id", 1}, {"kind", "reply"}, {"attachments", list}});
    ASSERT_TRUE(message);
    EXPECT_EQ(message->attachments.size(), 4u);
}

TEST(SupportWire, AttachmentRules) {
    struct Row {
        const char* name;
        Json changes;
        bool reads;
    };
    const Row rows[] = {
        {"a picture", Json::object(), true},
        {"image kind with a video type", Json{{"mime", "video/mp4"}}, false},
        {"picture over its limit", Json{{"size", 10485761}}, false},
        {"picture at its limit", Json{{"size", 10485760}}, true},
        {"size 0", Json{{"size", 0}}, false},
        {"upper-case digest", Json{{"sha256", std::string(64, 'A')}}, false},
        {"upper-case id", Json{{"id", "0B6A1C2E-3D4F-4A5B-8C6D-7E8F90A1B2C3"}}, false},
        {"id with a line feed", Json{{"id", std::string(kId) + "\n"}}, false},
        {"unknown type", Json{{"mime", "image/gif"}}, false},
    };
    for (const Row& row : rows) EXPECT_EQ(SupportAttachment::fromJson(attachment(row.changes)).has_value(), row.reads) << row.name;

    const auto measured = SupportAttachment::fromJson(attachment({{"width", 0}, {"height", 70000}, {"duration_ms", 500}}));
    ASSERT_TRUE(measured);
    EXPECT_FALSE(measured->width);
    EXPECT_FALSE(measured->height);
    EXPECT_FALSE(measured->durationMs);
    const auto video = SupportAttachment::fromJson(
        attachment({{"mime", "video/mp4"}, {"kind", "video"}, {"duration_ms", 1500}, {"width", 640}}));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->durationMs, 1500);
    EXPECT_EQ(video->toJson().dump(),
              R"({"id":")" + std::string(kId) + R"(","kind":"video","mime":"video/mp4","size":2048,"width":640,"height":null,"duration_ms":1500,"sha256":")" +
                  kDigest + R"("})");
    EXPECT_EQ(SupportAttachment::fromJson(video->toJson()), video);
}

TEST(SupportWire, RequestFilesAndLatestUpdate) {
    const Json files = Json{{"id", 1},
                            {"kind", "reply"},
                            {"author_type", "user"},
                            {"created_at", "2026-03-01T10:00:00Z"},
                            {"attachments", Json::array({attachment()})}};
    auto read = SupportTicket::fromJson(ticket({{"messages", Json::array({files})}}));
    ASSERT_TRUE(read);
    ASSERT_NE(read->requestFiles(), nullptr);
    EXPECT_EQ(read->latestUpdate(), nullptr);
    EXPECT_EQ(read->requestFiles()->authorLabel(), "You");

    Json later = files;
    later["created_at"] = "2026-03-01T10:00:01Z";
    read = SupportTicket::fromJson(ticket({{"messages", Json::array({later})}}));
    EXPECT_EQ(read->requestFiles(), nullptr);
    EXPECT_EQ(read->latestUpdate()->id, 1);
}

TEST(SupportWire, DraftsRoundTripAndRefuseBadStoredForms) {
    SupportDraft draft = SupportDraft::compose(SupportCategory::network, "  Wi-Fi  ", "Drops\r\nout\r");
    EXPECT_TRUE(SupportDraft::isClientRef(draft.clientRef));
    EXPECT_EQ(draft.subject, "Wi-Fi");
    EXPECT_EQ(draft.description, "Drops\nout");
    EXPECT_EQ(draft.toWire().dump(),
              R"({"category":"network","subject":"Wi-Fi","description":"Drops\nout","include_device_details":true,"client_ref":")" +
                  draft.clientRef.toStdString() + R"("})");
    draft = draft.withAttachments({QString::fromLatin1(kId)});
    const auto back = SupportDraft::fromWire(draft.toWire());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->attachmentIds, draft.attachmentIds);
    EXPECT_EQ(back->clientRef, draft.clientRef);

    const auto refused = [&](Json ids) {
        Json wire = draft.toWire();
        wire["attachment_ids"] = std::move(ids);
        return !SupportDraft::fromWire(wire);
    };
    EXPECT_TRUE(refused(Json::array({kId, kId})));
    EXPECT_TRUE(refused(Json::array({kId, 7})));
    Json six = Json::array();
    for (int i = 0; i < 6; ++i) {
        std::string id = kId;
        id.back() = static_cast<char>('0' + i);
        six.push_back(id);
    }
    EXPECT_TRUE(refused(six));
    EXPECT_FALSE(refused(nullptr));

    SupportReplyDraft reply{draft.clientRef, QStringLiteral("Thanks"), {QString::fromLatin1(kId)}};
    EXPECT_EQ(reply.toWire().dump(), R"({"body":"Thanks","attachment_ids":[")" + std::string(kId) + R"("],"client_ref":")" +
                                         draft.clientRef.toStdString() + R"("})");
}

TEST(SupportWire, NewClientRefsAreVersionFourUuids) {
    const QString a = SupportDraft::newClientRef();
    const QString b = SupportDraft::newClientRef();
    EXPECT_NE(a, b);
    EXPECT_TRUE(isSupportUuid(a));
    EXPECT_EQ(a.at(14), u'4');
    EXPECT_TRUE(QStringLiteral("89ab").contains(a.at(19)));
}

TEST(SupportWire, TextRules) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Row {
        QString subject;
        std::optional<QString> error;
    };
    const Row subjects[] = {
        {QStringLiteral("   "), QStringLiteral("Enter a subject.")},
        {QStringLiteral("two\twords"), QStringLiteral("Keep the subject on one line.")},
        {emoji.repeated(120), std::nullopt},
        {emoji.repeated(121), QStringLiteral("Keep the subject to 120 characters.")},
    };
    for (const Row& row : subjects) {
        const auto error = SupportText::checkSubject(row.subject);
        EXPECT_EQ(error ? std::optional(error->text) : std::nullopt, row.error) << row.subject.toStdString();
    }
    EXPECT_FALSE(SupportText::checkDescription(QStringLiteral("a\tb")));
    EXPECT_EQ(SupportText::checkDescription(QStringLiteral("a") + QChar(0x85) + QStringLiteral("b")).value().text,
              "Remove the special characters from the description.");
    EXPECT_EQ(SupportText::checkDescription(QString(4001, u'x')).value().text, "Keep the description to 4000 characters.");
    EXPECT_EQ(SupportText::checkDescription(QString(4001, u'x')).value().debugString(),
              "SupportFieldError(description: Keep the description to 4000 characters.)");

    EXPECT_FALSE(checkSupportReply(QStringLiteral("   "), 1));
    EXPECT_EQ(checkSupportReply(QStringLiteral("   "), 0), "Write a reply or attach a file.");
    EXPECT_EQ(checkSupportReply(QStringLiteral("hi"), 6), "Attach at most 5 files to one reply.");
    EXPECT_EQ(checkSupportReply(QStringLiteral("a\x01"), 0), "Remove the special characters from the reply.");
    EXPECT_EQ(checkSupportReply(QString(4001, u'x'), 0), "Keep the reply to 4000 characters.");
}

TEST(SupportWire, RepliesPathEncodesTheIdAndRefusesDotIds) {
    EXPECT_EQ(supportRepliesPath(QStringLiteral("a/b c")), "/zephapp/support/tickets/a%2Fb%20c/replies");
    EXPECT_FALSE(supportRepliesPath(QStringLiteral(".")));
    EXPECT_FALSE(supportRepliesPath(QStringLiteral("..")));
    EXPECT_FALSE(supportRepliesPath(QString()));
    EXPECT_EQ(supportRepliesPath(QStringLiteral("...")), "/zephapp/support/tickets/.../replies");
}

TEST(SupportWire, DisplayFormats) {
    const std::pair<std::int64_t, const char*> bytes[] = {{1023, "1023 B"},       {1024, "1 KB"},   {1025, "2 KB"},
                                                          {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}};
    for (const auto& [count, text] : bytes) EXPECT_EQ(formatSupportBytes(count), text);
    EXPECT_EQ(formatSupportDuration(65000), "1:05");
    EXPECT_EQ(formatSupportDuration(3725000), "1:02:05");
    EXPECT_EQ(formatSupportDuration(1500), "0:02");
    EXPECT_EQ(formatSupportDuration(1499), "0:01");
}

TEST(SupportWire, EnumerationsReadTheirWireWordsOnly) {
    EXPECT_EQ(SupportStatuses::fromWire(Json("in_progress")), SupportStatus::inProgress);
    EXPECT_FALSE(SupportStatuses::fromWire(Json(1)));
    EXPECT_EQ(SupportStatuses::label(SupportStatus::inProgress), "In progress");
    EXPECT_EQ(SupportCategories::label(SupportCategory::network), "Network or Wi-Fi");
    EXPECT_EQ(SupportMime::fromWire(Json("image/jpeg"))->extension(), "jpg");
    EXPECT_EQ(SupportMime(SupportMime::webm).maxBytes(), 52428800);
}

}  // namespace
