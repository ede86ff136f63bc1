#pragma once
// The support centre's client of the backend's support routes: list tickets, create one, reply,
// upload a picture or video as a streamed multipart body, download an attachment resuming by byte
// range, delete an upload. Every call goes through the engine's ITSM HTTP client (sign-in,
// cookies, time-outs, caps, failure kinds); `SupportProblem` turns a failure into what the centre
// and the page need: a kind, the words for the user, a wait, field errors.

#include <QFuture>
#include <QIODevice>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/service/app_error.h"
#include "app/shell/data/support_wire.h"

class ItsmHttpCancel;
class ItsmHttpClient;

enum class SupportProblemKind {
    offline,
    notSignedIn,
    rateLimited,
    dailyLimit,
    server,
    invalid,
    reused,
    notEnabled,
    notFound,
    closed,
    fileRefused,
    notPending,
    quota,
};

// The member's name, as the support state stores it ("offline", ...), and back.
QString supportProblemKindName(SupportProblemKind kind);
std::optional<SupportProblemKind> supportProblemKindFromName(const QString& name);

struct SupportProblem {
    SupportProblemKind kind = SupportProblemKind::server;
    QString words;
    std::optional<std::chrono::seconds> retryDelay;
    std::vector<SupportFieldError> fieldErrors;  // kind invalid only

    // The queue tries again by itself (offline, notSignedIn, rateLimited, dailyLimit, quota,
    // notPending, server); the other kinds need the user.
    bool willRetry() const;
    QString debugString() const;  // "SupportProblem(<kind>)"

    // Never fails: a body that is not JSON or has no code matches no code-specific row.
    static SupportProblem of(const ItsmHttpException& error);
    // The attachment positions named "attachment_ids[<n>]" in the error body's "data.errors".
    static std::vector<int> notPendingPositions(const ItsmHttpException& error);

    friend bool operator==(const SupportProblem&, const SupportProblem&) = default;
};

// The server's plain answer: an object whose "success" is a boolean or whose "message" is a text.
bool isVarnEnvelope(const supportWire::Json& json);
// Whether a plain answer confirms a reply: "success" true, or no "success" and a text "message".
bool envelopeConfirms(const supportWire::Json& json);

// `support.upload_timeout_base_s` + bytes / `support.upload_min_bytes_per_s` (whole seconds).
std::chrono::seconds supportUploadTimeout(std::int64_t bytes);

class SupportApi {
public:
    using Progress = std::function<void(std::int64_t sent, std::int64_t total)>;
    using RandomBytes = std::function<void(unsigned char* into, std::size_t count)>;

    // The client must outlive the API. `random` feeds the upload boundary (tests fix it); the
    // system's secure source by default.
    explicit SupportApi(ItsmHttpClient& http, RandomBytes random = {});

    // "<organisation>:<user>" of the current sign-in, or nothing.
    std::optional<QString> account() const;

    // GET tickets?since=max(since, 0); fails badResponse "not a support list".
    QFuture<SupportListPage> list(std::int64_t since);
    // `account`, when given, must be the current one; otherwise nothing is sent and the call
    // fails noSession "request belongs to another account".
    QFuture<SupportCreateResult> create(const SupportDraft& draft, const std::optional<QString>& account);
    // Never fails for a 2xx answer that does not read: the result is then not confirmed.
    QFuture<SupportReplyResult> reply(const QString& ticketId, const SupportReplyDraft& draft,
                                      const std::optional<QString>& account);
    // Streams the file at `path` (opened now, never through a symbolic link, and checked to hold
    // `size` bytes: otherwise the answer fails with the file-system error and nothing is sent).
    // A file that changes while it is sent fails the request `network`; `cancel` ends it with
    // `ItsmHttpCancelled`.
    QFuture<SupportUploadResult> upload(const QString& path, SupportMime mime, std::int64_t size,
                                        std::shared_ptr<ItsmHttpCancel> cancel, const std::optional<QString>& account,
                                        Progress progress);
    // Streams the attachment into `sink` from byte `from` (the bytes it already holds); a
    // resumption the server does not honour fails with `SupportRangeRefused`.
    QFuture<void> download(const SupportAttachment& attachment, std::shared_ptr<QIODevice> sink, std::int64_t from);
    // A 404 counts as done.
    QFuture<void> deleteUpload(const QString& attachmentId);

    // "varn-" + 24 lower-case hex digits from 12 random bytes.
    static QString boundary(const RandomBytes& random);
    // The multipart head and tail around the file's bytes.
    static QByteArray uploadHead(const QString& boundary, SupportMime mime);
    static QByteArray uploadTail(const QString& boundary);

    ItsmHttpClient& http() const { return http_; }

private:
    ItsmHttpClient& http_;
    RandomBytes random_;
};
