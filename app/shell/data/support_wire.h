#pragma once
// The vocabulary of the support exchange: the records the support routes send and receive, how
// each is read from JSON and written back, the rules a request or reply must meet before it is
// queued, and the support page's number formats. Pure: no I/O, no clock, no state.
//
// Readers never throw: a record that breaks its rules is not built (nothing is returned) and the
// caller skips or refuses it. Text lengths count Unicode code points.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/itsm/model/json_read.h"

namespace supportWire {
using Json = jsonRead::Json;
using Instant = jsonRead::Instant;
}  // namespace supportWire

enum class SupportCategory { laptop, software, access, network, security, other };
enum class SupportStatus { open, inProgress, resolved, closed };
enum class SupportAttachmentKind { image, video };
enum class SupportField { category, subject, description, body };

namespace SupportCategories {
inline constexpr SupportCategory kAll[] = {SupportCategory::laptop,  SupportCategory::software, SupportCategory::access,
                                           SupportCategory::network, SupportCategory::security, SupportCategory::other};
QString wire(SupportCategory category);   // "laptop", ...
QString label(SupportCategory category);  // "Laptop or hardware", ...
std::optional<SupportCategory> fromWire(const supportWire::Json& value);
}  // namespace SupportCategories

namespace SupportStatuses {
inline constexpr SupportStatus kAll[] = {SupportStatus::open, SupportStatus::inProgress, SupportStatus::resolved,
                                         SupportStatus::closed};
QString wire(SupportStatus status);   // "open", "in_progress", ...
QString label(SupportStatus status);  // "Open", "In progress", ...
std::optional<SupportStatus> fromWire(const supportWire::Json& value);
}  // namespace SupportStatuses

QString supportKindWord(SupportAttachmentKind kind);  // "image", "video"
QString supportFieldName(SupportField field);         // "category", ...

// One of the five media types an attachment may have.
class SupportMime {
public:
    enum Member { png, jpeg, webp, mp4, webm };
    static constexpr Member kAll[] = {png, jpeg, webp, mp4, webm};

    constexpr SupportMime(Member member) : member_(member) {}  // NOLINT: a member converts
    constexpr Member member() const { return member_; }

    static std::optional<SupportMime> fromWire(const supportWire::Json& value);
    static std::optional<SupportMime> fromWord(const QString& word);

    QString wire() const;       // "image/png", ...
    QString extension() const;  // "png", "jpg", ...
    QString name() const;       // the member's name: "png", "jpeg", ...
    SupportAttachmentKind kind() const;
    bool isVideo() const { return kind() == SupportAttachmentKind::video; }
    // The size limit of the type's kind (`support.image_max_bytes` / `support.video_max_bytes`).
    std::int64_t maxBytes() const;

    friend constexpr bool operator==(const SupportMime&, const SupportMime&) = default;

private:
    Member member_;
};

// `^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$` on the whole, untrimmed text.
bool isSupportUuid(const QString& text);
// `^[0-9a-f]{64}$`.
bool isSupportSha256(const QString& text);

// A picture or video the server holds.
struct SupportAttachment {
    QString id;
    SupportMime mime = SupportMime::png;
    std::int64_t size = 0;
    QString sha256;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<std::int64_t> durationMs;

    SupportAttachmentKind kind() const { return mime.kind(); }
    bool isImage() const { return kind() == SupportAttachmentKind::image; }

    static std::optional<SupportAttachment> fromJson(const supportWire::Json& value);
    // id, kind, mime, size, width, height, duration_ms, sha256; null for an absent measure.
    supportWire::Json toJson() const;

    // Equal by id and digest only.
    friend bool operator==(const SupportAttachment& a, const SupportAttachment& b) {
        return a.id == b.id && a.sha256 == b.sha256;
    }
};

struct SupportAttachmentHash {
    std::size_t operator()(const SupportAttachment& attachment) const;
};

// One entry of a ticket thread.
struct SupportMessage {
    std::int64_t id = 0;
    bool isReply = false;
    QString authorType = QStringLiteral("admin");
    std::optional<QString> authorName;
    std::optional<QString> body;
    std::optional<SupportStatus> statusTo;
    std::optional<supportWire::Instant> createdAt;
    std::vector<SupportAttachment> attachments;

    bool isMine() const { return authorType == QLatin1String("user"); }
    // "You", else the author's name, else "IT team".
    QString authorLabel() const;

    static std::optional<SupportMessage> fromJson(const supportWire::Json& value);
};

// One help request as the server lists it.
struct SupportTicket {
    QString id;
    SupportCategory category = SupportCategory::other;
    QString subject;
    QString description;
    std::int64_t rev = 0;
    supportWire::Instant createdAt;
    std::int64_t messageCount = 0;  // at least messages.size()
    bool messagesTruncated = false;
    std::vector<SupportMessage> messages;  // by id, ascending
    QString ticketRef;
    SupportStatus status = SupportStatus::open;
    supportWire::Instant updatedAt;

    // "SUP-" + the id's first 8 characters without dashes, upper case, filled with "0" to 8.
    static QString defaultRef(const QString& id);

    const SupportMessage* latest() const;
    // The first message when it carries the request's own files, else nothing.
    const SupportMessage* requestFiles() const;
    // The last message unless it is the request's files.
    const SupportMessage* latestUpdate() const;

    // Also nothing for an id that `isTicketId` refuses.
    static std::optional<SupportTicket> fromJson(const supportWire::Json& value);
    // Ids are kept in state.json and put in routes: at most 128 letters, digits, "-", "_" or
    // ".", and never "." or ".." (they would name another route once a path is normalised).
    static bool isTicketId(const QString& id);
};

// A field and what the user is told about it.
struct SupportFieldError {
    SupportField field = SupportField::subject;
    QString text;

    friend bool operator==(const SupportFieldError&, const SupportFieldError&) = default;
    // "SupportFieldError(<field>: <text>)".
    QString debugString() const;
};

// A new request (client side).
struct SupportDraft {
    QString clientRef;
    SupportCategory category = SupportCategory::other;
    QString subject;
    QString description;
    QStringList attachmentIds;

    // A new reference, the subject trimmed, the description normalised, no attachments.
    static SupportDraft compose(SupportCategory category, const QString& subject, const QString& description);
    SupportDraft withAttachments(QStringList ids) const;
    std::vector<SupportFieldError> errors() const;

    supportWire::Json toWire() const;
    static std::optional<SupportDraft> fromWire(const supportWire::Json& map);

    // A version-4 UUID from the system's secure random source.
    static QString newClientRef();
    static bool isClientRef(const QString& text) { return isSupportUuid(text); }
};

// A reply to a ticket.
struct SupportReplyDraft {
    QString clientRef;
    std::optional<QString> body;
    QStringList attachmentIds;

    supportWire::Json toWire() const;
};

struct SupportListPage {
    std::int64_t supportRev = 0;
    bool reset = false;
    bool hasMore = false;
    std::vector<SupportTicket> tickets;
    int skipped = 0;
    int badIds = 0;  // of the skipped: entries whose id is not a ticket id
};

struct SupportCreateResult {
    SupportTicket ticket;
    bool duplicate = false;
    std::optional<std::int64_t> supportRev;
};

struct SupportReplyResult {
    bool confirmed = false;
    std::optional<SupportTicket> ticket;
    bool duplicate = false;
    std::optional<std::int64_t> supportRev;
};

struct SupportUploadResult {
    SupportAttachment attachment;
    supportWire::Instant expiresAt;
    // The server's clock when it answered; its hold is measured against it, not the Mac's clock.
    std::optional<supportWire::Instant> serverNow;

    static std::optional<SupportUploadResult> fromJson(const supportWire::Json& value);
};

// The answer object of a reply: the inner "data" object unless it lacks `key` and the outer one
// has it; nothing when the value is not an object.
const supportWire::Json* _data(const supportWire::Json& json, const char* key);

std::optional<SupportListPage> parseSupportList(const supportWire::Json& json);
std::optional<SupportCreateResult> parseSupportCreate(const supportWire::Json& json);
std::optional<SupportReplyResult> parseSupportReply(const supportWire::Json& json);

// The reply route of a ticket; nothing for an empty id or the ids "." and "..".
std::optional<QString> supportRepliesPath(const QString& ticketId);

namespace SupportText {
// "\r\n" and lone "\r" become "\n"; surrounding white space trimmed.
QString description(const QString& text);
std::optional<SupportFieldError> checkSubject(const QString& text);
std::optional<SupportFieldError> checkDescription(const QString& text);
}  // namespace SupportText

// The normalised reply text; nothing when it is empty.
std::optional<QString> supportReplyText(const QString& text);
// What the user is told, or nothing when the reply may be sent.
std::optional<QString> checkSupportReply(const QString& text, int files);

QString formatSupportBytes(std::int64_t bytes);
QString formatSupportDuration(std::int64_t ms);

// The number of Unicode code points of a text (a lone surrogate counts as one).
qsizetype supportCodePoints(const QString& text);
