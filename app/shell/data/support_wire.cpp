#include "app/shell/data/support_wire.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <set>

#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/model/answers.h"

namespace {

using supportWire::Instant;
using supportWire::Json;

const Json* field(const Json& object, const char* key) { return jsonRead::member(&object, key); }

// Any JSON string, unchanged.
std::optional<QString> readString(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

bool isControl(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// A control character the description rule refuses (tab and line feed pass).
bool hasRefusedControl(const QString& text) {
    for (const char32_t c : text.toUcs4()) {
        if (c != 9 && c != 10 && isControl(c)) return true;
    }
    return false;
}

std::int64_t maxAttachments() { return ItsmConfig::supportMaxAttachments(); }

struct CategoryRow {
    SupportCategory member;
    const char* wire;
    const char* label;
};
constexpr CategoryRow kCategoryRows[] = {
    {SupportCategory::laptop, "laptop", "Laptop or hardware"},
    {SupportCategory::software, "software", "Software or apps"},
    {SupportCategory::access, "access", "Access or passwords"},
    {SupportCategory::network, "network", "Network or Wi-Fi"},
    {SupportCategory::security, "security", "Security concern"},
    {SupportCategory::other, "other", "Other"},
};

struct StatusRow {
    SupportStatus member;
    const char* wire;
    const char* label;
};
constexpr StatusRow kStatusRows[] = {
    {SupportStatus::open, "open", "Open"},
    {SupportStatus::inProgress, "in_progress", "In progress"},
    {SupportStatus::resolved, "resolved", "Resolved"},
    {SupportStatus::closed, "closed", "Closed"},
};

struct MimeRow {
    SupportMime::Member member;
    const char* wire;
    const char* extension;
    const char* name;
    SupportAttachmentKind kind;
};
constexpr MimeRow kMimeRows[] = {
    {SupportMime::png, "image/png", "png", "png", SupportAttachmentKind::image},
    {SupportMime::jpeg, "image/jpeg", "jpg", "jpeg", SupportAttachmentKind::image},
    {SupportMime::webp, "image/webp", "webp", "webp", SupportAttachmentKind::image},
    {SupportMime::mp4, "video/mp4", "mp4", "mp4", SupportAttachmentKind::video},
    {SupportMime::webm, "video/webm", "webm", "webm", SupportAttachmentKind::video},
};

const MimeRow& rowOf(SupportMime mime) { return kMimeRows[static_cast<int>(mime.member())]; }

template <class Row, std::size_t N>
auto fromWireWord(const Row (&rows)[N], const Json& value) -> std::optional<decltype(rows[0].member)> {
    if (!value.is_string()) return std::nullopt;
    const std::string& word = value.get_ref<const std::string&>();
    for (const Row& row : rows) {
        if (word == row.wire) return row.member;
    }
    return std::nullopt;
}

std::optional<Json> stringList(const QStringList& texts) {
    if (texts.isEmpty()) return std::nullopt;
    Json list = Json::array();
    for (const QString& text : texts) list.push_back(text.toStdString());
    return list;
}

}  // namespace

// --- enumerations ---------------------------------------------------------------------------------

QString SupportCategories::wire(SupportCategory category) {
    return QString::fromLatin1(kCategoryRows[static_cast<int>(category)].wire);
}
QString SupportCategories::label(SupportCategory category) {
    return QString::fromLatin1(kCategoryRows[static_cast<int>(category)].label);
}
std::optional<SupportCategory> SupportCategories::fromWire(const Json& value) { return fromWireWord(kCategoryRows, value); }

QString SupportStatuses::wire(SupportStatus status) { return QString::fromLatin1(kStatusRows[static_cast<int>(status)].wire); }
QString SupportStatuses::label(SupportStatus status) {
    return QString::fromLatin1(kStatusRows[static_cast<int>(status)].label);
}
std::optional<SupportStatus> SupportStatuses::fromWire(const Json& value) { return fromWireWord(kStatusRows, value); }

QString supportKindWord(SupportAttachmentKind kind) {
    return kind == SupportAttachmentKind::image ? QStringLiteral("image") : QStringLiteral("video");
}

QString supportFieldName(SupportField field) {
    switch (field) {
        case SupportField::category: return QStringLiteral("category");
        case SupportField::subject: return QStringLiteral("subject");
        case SupportField::description: return QStringLiteral("description");
        case SupportField::body: return QStringLiteral("body");
    }
    return {};
}

std::optional<SupportMime> SupportMime::fromWire(const Json& value) {
    const auto member = fromWireWord(kMimeRows, value);
    if (!member) return std::nullopt;
    return SupportMime(*member);
}

std::optional<SupportMime> SupportMime::fromWord(const QString& word) { return fromWire(Json(word.toStdString())); }

QString SupportMime::wire() const { return QString::fromLatin1(rowOf(*this).wire); }
QString SupportMime::extension() const { return QString::fromLatin1(rowOf(*this).extension); }
QString SupportMime::name() const { return QString::fromLatin1(rowOf(*this).name); }
SupportAttachmentKind SupportMime::kind() const { return rowOf(*this).kind; }
std::int64_t SupportMime::maxBytes() const {
    return isVideo() ? ItsmConfig::supportVideoMaxBytes() : ItsmConfig::supportImageMaxBytes();
}

bool isSupportUuid(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    return !text.endsWith(u'\n') && pattern.match(text).hasMatch();
}

bool isSupportSha256(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}\\z"));
    return !text.endsWith(u'\n') && pattern.match(text).hasMatch();
}

qsizetype supportCodePoints(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    }
    return count;
}

// --- attachment ------------------------------------------------------------------------------------

std::optional<SupportAttachment> SupportAttachment::fromJson(const Json& value) {
    if (jsonRead::readMap(value) == nullptr) return std::nullopt;
    const auto id = readString(field(value, "id"));
    if (!id || !isSupportUuid(*id)) return std::nullopt;
    const Json* mimeValue = field(value, "mime");
    const auto mime = mimeValue ? SupportMime::fromWire(*mimeValue) : std::nullopt;
    if (!mime) return std::nullopt;
    const auto kind = readString(field(value, "kind"));
    if (!kind || *kind != supportKindWord(mime->kind())) return std::nullopt;
    const auto size = jsonRead::readInt(field(value, "size"));
    if (!size || *size <= 0 || *size > mime->maxBytes()) return std::nullopt;
    const auto sha256 = readString(field(value, "sha256"));
    if (!sha256 || !isSupportSha256(*sha256)) return std::nullopt;

    SupportAttachment attachment;
    attachment.id = *id;
    attachment.mime = *mime;
    attachment.size = *size;
    attachment.sha256 = *sha256;
    const auto measure = [&](const char* key) -> std::optional<int> {
        const auto number = jsonRead::readInt(field(value, key));
        if (!number || *number < 1 || *number > 65535) return std::nullopt;
        return static_cast<int>(*number);
    };
    attachment.width = measure("width");
    attachment.height = measure("height");
    if (mime->isVideo()) {
        const auto duration = jsonRead::readInt(field(value, "duration_ms"));
        if (duration && *duration >= 0) attachment.durationMs = duration;
    }
    return attachment;
}

Json SupportAttachment::toJson() const {
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["kind"] = supportKindWord(kind()).toStdString();
    json["mime"] = mime.wire().toStdString();
    json["size"] = size;
    json["width"] = width ? Json(*width) : Json(nullptr);
    json["height"] = height ? Json(*height) : Json(nullptr);
    json["duration_ms"] = durationMs ? Json(*durationMs) : Json(nullptr);
    json["sha256"] = sha256.toStdString();
    return json;
}

std::size_t SupportAttachmentHash::operator()(const SupportAttachment& attachment) const {
    return static_cast<std::size_t>(qHashMulti(0, attachment.id, attachment.sha256));
}

// --- message ---------------------------------------------------------------------------------------

QString SupportMessage::authorLabel() const {
    if (isMine()) return QStringLiteral("You");
    return authorName.value_or(QStringLiteral("IT team"));
}

std::optional<SupportMessage> SupportMessage::fromJson(const Json& value) {
    if (jsonRead::readMap(value) == nullptr) return std::nullopt;
    const auto id = jsonRead::readInt(field(value, "id"));
    const auto kind = readString(field(value, "kind"));
    if (!id || !kind) return std::nullopt;
    SupportMessage message;
    message.id = *id;
    if (*kind == QLatin1String("reply")) {
        message.isReply = true;
    } else if (*kind != QLatin1String("status")) {
        return std::nullopt;
    }
    const Json* statusValue = field(value, "status_to");
    message.statusTo = statusValue ? SupportStatuses::fromWire(*statusValue) : std::nullopt;
    if (!message.isReply && !message.statusTo) return std::nullopt;
    message.authorType = jsonRead::readNonEmptyString(field(value, "author_type")).value_or(QStringLiteral("admin"));
    message.authorName = jsonRead::readNonEmptyString(field(value, "author_name"));
    message.createdAt = jsonRead::readDateTime(field(value, "created_at"));
    if (message.isReply) {
        if (const auto body = readString(field(value, "body")); body && !body->isEmpty()) message.body = body;
        if (const Json* list = jsonRead::readList(field(value, "attachments"))) {
            const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxAttachments(), 0));
            for (std::size_t i = 0; i < list->size() && i < limit; ++i) {
                if (auto attachment = SupportAttachment::fromJson((*list)[i])) message.attachments.push_back(std::move(*attachment));
            }
        }
        if (!message.body && message.attachments.empty()) return std::nullopt;
    }
    return message;
}

// --- ticket ----------------------------------------------------------------------------------------

QString SupportTicket::defaultRef(const QString& id) {
    QString compact = id;
    compact.remove(u'-');
    QString head = truncateRunes(compact, 8).toUpper();
    while (supportCodePoints(head) < 8) head += u'0';
    return QStringLiteral("SUP-") + head;
}

const SupportMessage* SupportTicket::latest() const { return messages.empty() ? nullptr : &messages.back(); }

const SupportMessage* SupportTicket::requestFiles() const {
    if (messages.empty()) return nullptr;
    const SupportMessage& first = messages.front();
    if (first.isReply && first.isMine() && !first.body && !first.attachments.empty() && first.createdAt == createdAt) {
        return &first;
    }
    return nullptr;
}

const SupportMessage* SupportTicket::latestUpdate() const {
    const SupportMessage* last = latest();
    if (last == nullptr || last == requestFiles()) return nullptr;
    return last;
}

std::optional<SupportTicket> SupportTicket::fromJson(const Json& value) {
    if (jsonRead::readMap(value) == nullptr) return std::nullopt;
    const auto id = jsonRead::readNonEmptyString(field(value, "id"));
    if (!id || !isTicketId(*id)) return std::nullopt;
    const Json* categoryValue = field(value, "category");
    const auto category = categoryValue ? SupportCategories::fromWire(*categoryValue) : std::nullopt;
    const auto subject = readString(field(value, "subject"));
    const auto description = readString(field(value, "description"));
    const auto rev = jsonRead::readInt(field(value, "rev"));
    const auto createdAt = jsonRead::readDateTime(field(value, "created_at"));
    const auto messageCount = jsonRead::readInt(field(value, "message_count"));
    const auto truncated = jsonRead::readBool(field(value, "messages_truncated"));
    if (!category || !subject || !description || !rev || !createdAt || !messageCount || !truncated) return std::nullopt;

    SupportTicket ticket;
    ticket.id = *id;
    ticket.category = *category;
    ticket.subject = *subject;
    ticket.description = *description;
    ticket.rev = *rev;
    ticket.createdAt = *createdAt;
    ticket.messagesTruncated = *truncated;
    if (const Json* list = jsonRead::readList(field(value, "messages"))) {
        for (const Json& element : *list) {
            if (auto message = SupportMessage::fromJson(element)) ticket.messages.push_back(std::move(*message));
        }
    }
    std::stable_sort(ticket.messages.begin(), ticket.messages.end(),
                     [](const SupportMessage& a, const SupportMessage& b) { return a.id < b.id; });
    ticket.messageCount = std::max<std::int64_t>(*messageCount, static_cast<std::int64_t>(ticket.messages.size()));
    ticket.ticketRef = jsonRead::readNonEmptyString(field(value, "ticket_ref")).value_or(defaultRef(*id));
    const Json* statusValue = field(value, "status");
    ticket.status = (statusValue ? SupportStatuses::fromWire(*statusValue) : std::nullopt).value_or(SupportStatus::open);
    ticket.updatedAt = jsonRead::readDateTime(field(value, "updated_at")).value_or(*createdAt);
    return ticket;
}

bool SupportTicket::isTicketId(const QString& id) {
    constexpr qsizetype kMaxIdLength = 128;
    if (id.isEmpty() || id.size() > kMaxIdLength || id == QLatin1String(".") || id == QLatin1String("..")) return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'-' || u == u'_' || u == u'.';
    });
}

// --- field errors and drafts -----------------------------------------------------------------------

QString SupportFieldError::debugString() const {
    return QStringLiteral("SupportFieldError(") + supportFieldName(field) + QStringLiteral(": ") + text + u')';
}

SupportDraft SupportDraft::compose(SupportCategory category, const QString& subject, const QString& description) {
    SupportDraft draft;
    draft.clientRef = newClientRef();
    draft.category = category;
    draft.subject = subject.trimmed();
    draft.description = SupportText::description(description);
    return draft;
}

SupportDraft SupportDraft::withAttachments(QStringList ids) const {
    SupportDraft draft = *this;
    draft.attachmentIds = std::move(ids);
    return draft;
}

std::vector<SupportFieldError> SupportDraft::errors() const {
    std::vector<SupportFieldError> found;
    if (auto error = SupportText::checkSubject(subject)) found.push_back(std::move(*error));
    if (auto error = SupportText::checkDescription(description)) found.push_back(std::move(*error));
    return found;
}

Json SupportDraft::toWire() const {
    Json json = Json::object();
    json["category"] = SupportCategories::wire(category).toStdString();
    json["subject"] = subject.toStdString();
    json["description"] = description.toStdString();
    json["include_device_details"] = true;
    json["client_ref"] = clientRef.toStdString();
    if (auto ids = stringList(attachmentIds)) json["attachment_ids"] = std::move(*ids);
    return json;
}

std::optional<SupportDraft> SupportDraft::fromWire(const Json& map) {
    if (jsonRead::readMap(map) == nullptr) return std::nullopt;
    const auto clientRef = readString(field(map, "client_ref"));
    if (!clientRef || !isClientRef(*clientRef)) return std::nullopt;
    const Json* categoryValue = field(map, "category");
    const auto category = categoryValue ? SupportCategories::fromWire(*categoryValue) : std::nullopt;
    const auto subject = readString(field(map, "subject"));
    const auto description = readString(field(map, "description"));
    if (!category || !subject || !description) return std::nullopt;
    SupportDraft draft;
    draft.clientRef = *clientRef;
    draft.category = *category;
    draft.subject = *subject;
    draft.description = *description;
    const Json* ids = field(map, "attachment_ids");
    if (ids != nullptr && !ids->is_null()) {
        if (!ids->is_array() || static_cast<std::int64_t>(ids->size()) > maxAttachments()) return std::nullopt;
        std::set<QString> seen;
        for (const Json& element : *ids) {
            const auto id = readString(&element);
            if (!id || !isSupportUuid(*id) || !seen.insert(*id).second) return std::nullopt;
            draft.attachmentIds << *id;
        }
    }
    return draft;
}

QString SupportDraft::newClientRef() { return newEventId(); }

Json SupportReplyDraft::toWire() const {
    Json json = Json::object();
    if (body) json["body"] = body->toStdString();
    if (auto ids = stringList(attachmentIds)) json["attachment_ids"] = std::move(*ids);
    json["client_ref"] = clientRef.toStdString();
    return json;
}

// --- answers ---------------------------------------------------------------------------------------

const Json* _data(const Json& json, const char* key) {
    const Json* outer = jsonRead::readMap(json);
    if (outer == nullptr) return nullptr;
    const Json* inner = jsonRead::readMap(field(*outer, "data"));
    if (inner == nullptr) return outer;
    if (!inner->contains(key) && outer->contains(key)) return outer;
    return inner;
}

std::optional<SupportListPage> parseSupportList(const Json& json) {
    const Json* answer = _data(json, "support_rev");
    if (answer == nullptr) return std::nullopt;
    const auto rev = jsonRead::readInt(field(*answer, "support_rev"));
    const Json* tickets = jsonRead::readList(field(*answer, "tickets"));
    if (!rev || *rev < 0 || tickets == nullptr) return std::nullopt;
    SupportListPage page;
    page.supportRev = *rev;
    page.reset = jsonRead::readBool(field(*answer, "reset")).value_or(false);
    page.hasMore = jsonRead::readBool(field(*answer, "has_more")).value_or(false);
    for (const Json& element : *tickets) {
        if (auto ticket = SupportTicket::fromJson(element)) {
            page.tickets.push_back(std::move(*ticket));
        } else {
            ++page.skipped;
            const auto id = jsonRead::readNonEmptyString(field(element, "id"));
            if (id && !SupportTicket::isTicketId(*id)) ++page.badIds;
        }
    }
    return page;
}

std::optional<SupportCreateResult> parseSupportCreate(const Json& json) {
    const Json* answer = _data(json, "ticket");
    if (answer == nullptr) return std::nullopt;
    const Json* ticketValue = field(*answer, "ticket");
    auto ticket = ticketValue ? SupportTicket::fromJson(*ticketValue) : std::nullopt;
    if (!ticket) return std::nullopt;
    SupportCreateResult result;
    result.ticket = std::move(*ticket);
    result.duplicate = jsonRead::readBool(field(*answer, "duplicate")).value_or(false);
    result.supportRev = jsonRead::readInt(field(*answer, "support_rev"));
    return result;
}

std::optional<SupportReplyResult> parseSupportReply(const Json& json) {
    const Json* answer = _data(json, "message");
    if (answer == nullptr) return std::nullopt;
    const Json* messageValue = field(*answer, "message");
    const Json* ticketValue = field(*answer, "ticket");
    if (messageValue == nullptr || ticketValue == nullptr || !SupportMessage::fromJson(*messageValue)) return std::nullopt;
    auto ticket = SupportTicket::fromJson(*ticketValue);
    if (!ticket) return std::nullopt;
    SupportReplyResult result;
    result.confirmed = true;
    result.ticket = std::move(*ticket);
    result.duplicate = jsonRead::readBool(field(*answer, "duplicate")).value_or(false);
    result.supportRev = jsonRead::readInt(field(*answer, "support_rev"));
    return result;
}

std::optional<SupportUploadResult> SupportUploadResult::fromJson(const Json& value) {
    const Json* answer = _data(value, "attachment");
    if (answer == nullptr) return std::nullopt;
    const Json* attachmentValue = field(*answer, "attachment");
    auto attachment = attachmentValue ? SupportAttachment::fromJson(*attachmentValue) : std::nullopt;
    const auto expiresAt = jsonRead::readDateTime(field(*answer, "expires_at"));
    if (!attachment || !expiresAt) return std::nullopt;
    return SupportUploadResult{std::move(*attachment), *expiresAt, std::nullopt};
}

std::optional<QString> supportRepliesPath(const QString& ticketId) {
    if (ticketId.isEmpty() || ticketId == QLatin1String(".") || ticketId == QLatin1String("..")) return std::nullopt;
    return ItsmConfig::routeSupportTickets() + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(ticketId)) +
           QStringLiteral("/replies");
}

// --- text rules ------------------------------------------------------------------------------------

QString SupportText::description(const QString& text) {
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(u'\r', u'\n');
    return normal.trimmed();
}

std::optional<SupportFieldError> SupportText::checkSubject(const QString& text) {
    const QString subject = text.trimmed();
    if (subject.isEmpty()) return SupportFieldError{SupportField::subject, QStringLiteral("Enter a subject.")};
    const QList<uint> points = subject.toUcs4();
    if (std::any_of(points.begin(), points.end(), [](uint c) { return isControl(c); })) {
        return SupportFieldError{SupportField::subject, QStringLiteral("Keep the subject on one line.")};
    }
    if (points.size() > 120) return SupportFieldError{SupportField::subject, QStringLiteral("Keep the subject to 120 characters.")};
    return std::nullopt;
}

std::optional<SupportFieldError> SupportText::checkDescription(const QString& text) {
    const QString normal = description(text);
    if (normal.isEmpty()) return SupportFieldError{SupportField::description, QStringLiteral("Enter a description.")};
    if (hasRefusedControl(normal)) {
        return SupportFieldError{SupportField::description, QStringLiteral("Remove the special characters from the description.")};
    }
    if (supportCodePoints(normal) > 4000) {
        return SupportFieldError{SupportField::description, QStringLiteral("Keep the description to 4000 characters.")};
    }
    return std::nullopt;
}

std::optional<QString> supportReplyText(const QString& text) {
    QString normal = SupportText::description(text);
    if (normal.isEmpty()) return std::nullopt;
    return normal;
}

std::optional<QString> checkSupportReply(const QString& text, int files) {
    const auto body = supportReplyText(text);
    if (!body && files == 0) return QStringLiteral("Write a reply or attach a file.");
    if (files > maxAttachments()) {
        return QStringLiteral("Attach at most ") + QString::number(maxAttachments()) + QStringLiteral(" files to one reply.");
    }
    if (body && hasRefusedControl(*body)) return QStringLiteral("Remove the special characters from the reply.");
    if (body && supportCodePoints(*body) > 4000) return QStringLiteral("Keep the reply to 4000 characters.");
    return std::nullopt;
}

// --- display ---------------------------------------------------------------------------------------

QString formatSupportBytes(std::int64_t bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes >= 1048576) return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number((bytes + 1023) / 1024) + QStringLiteral(" KB");
}

QString formatSupportDuration(std::int64_t ms) {
    const std::int64_t seconds = (std::max<std::int64_t>(ms, 0) + 500) / 1000;
    const std::int64_t h = seconds / 3600;
    const std::int64_t m = (seconds % 3600) / 60;
    const std::int64_t r = seconds % 60;
    const auto two = [](std::int64_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (h == 0) return QString::number(m) + u':' + two(r);
    return QString::number(h) + u':' + two(m) + u':' + two(r);
}
