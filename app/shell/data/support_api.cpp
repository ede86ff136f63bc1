#include "app/shell/data/support_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include "app/config/itsm_config.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/model/secure_random.h"
#include "app/itsm/step_chain.h"

namespace {

using supportWire::Json;

const QString kBackOnline = QStringLiteral("Will send when you're back online.");
const QString kNotSignedIn = QStringLiteral("Queued until signed in.");
const QString kRequestNotFound = QStringLiteral("Request not found.");
const QString kServerBusy = QStringLiteral("Server unavailable. Retrying automatically.");

struct KindRow {
    SupportProblemKind kind;
    const char* name;
    bool willRetry;
};
constexpr KindRow kKindRows[] = {
    {SupportProblemKind::offline, "offline", true},         {SupportProblemKind::notSignedIn, "notSignedIn", true},
    {SupportProblemKind::rateLimited, "rateLimited", true}, {SupportProblemKind::dailyLimit, "dailyLimit", true},
    {SupportProblemKind::server, "server", true},           {SupportProblemKind::invalid, "invalid", false},
    {SupportProblemKind::reused, "reused", false},          {SupportProblemKind::notEnabled, "notEnabled", false},
    {SupportProblemKind::notFound, "notFound", false},      {SupportProblemKind::closed, "closed", false},
    {SupportProblemKind::fileRefused, "fileRefused", false}, {SupportProblemKind::notPending, "notPending", true},
    {SupportProblemKind::quota, "quota", true},
};

const KindRow& rowOf(SupportProblemKind kind) { return kKindRows[static_cast<int>(kind)]; }

AppError fileError(const QString& message, const QString& path, int code) {
    return AppError::fileSystem(message, path, OsError{code, QString::fromLocal8Bit(std::strerror(code))});
}

// The error body's "data" object, or nothing.
const Json* errorData(const ItsmHttpException& error) {
    if (error.body() == nullptr) return nullptr;
    return jsonRead::readMap(jsonRead::member(jsonRead::readMap(*error.body()), "data"));
}

// "tomorrow", "in about <h> h" or "in <m> min" for the delay the server asked for.
QString whenWords(const std::optional<std::chrono::seconds>& delay) {
    if (!delay) return QStringLiteral("tomorrow");
    const std::int64_t seconds = delay->count();
    if (seconds >= 3600) return QStringLiteral("in about ") + QString::number((seconds + 3599) / 3600) + QStringLiteral(" h");
    return QStringLiteral("in ") + QString::number(std::max<std::int64_t>(seconds / 60, 1)) + QStringLiteral(" min");
}

std::vector<SupportFieldError> fieldErrorsOf(const Json* data) {
    std::vector<SupportFieldError> errors;
    const Json* list = jsonRead::readList(jsonRead::member(data, "errors"));
    if (list == nullptr) return errors;
    for (const Json& element : *list) {
        if (jsonRead::readMap(element) == nullptr) continue;
        const Json* pathValue = jsonRead::member(&element, "path");
        QString path = pathValue != nullptr && pathValue->is_string() ? QString::fromStdString(pathValue->get<std::string>()) : QString();
        if (path.startsWith(u'/')) path.remove(0, 1);
        if (path == QLatin1String("subject")) {
            errors.push_back({SupportField::subject, QStringLiteral("IT could not accept this subject. Shorten it to one plain line.")});
        } else if (path == QLatin1String("description")) {
            errors.push_back({SupportField::description,
                              QStringLiteral("IT could not accept this description. Remove special characters or shorten it.")});
        } else if (path == QLatin1String("category")) {
            errors.push_back({SupportField::category, QStringLiteral("Pick a category.")});
        } else if (path == QLatin1String("body")) {
            errors.push_back({SupportField::body, QStringLiteral("IT could not accept this reply. Remove special characters or shorten it.")});
        }
    }
    return errors;
}

SupportProblem problem(SupportProblemKind kind, QString words, std::optional<std::chrono::seconds> delay = std::nullopt) {
    return SupportProblem{kind, std::move(words), delay, {}};
}

// The multipart body: head, the file's bytes read from an open descriptor as they are sent, tail.
// Read on the HTTP client's worker thread only.
class UploadBody final : public QIODevice {
public:
    UploadBody(QByteArray head, int fd, std::int64_t size, QByteArray tail)
        : head_(std::move(head)), fd_(fd), size_(size), tail_(std::move(tail)) {
        QIODevice::open(QIODevice::ReadOnly);
    }
    ~UploadBody() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 max) override {
        if (max <= 0) return 0;
        if (headSent_ < head_.size()) return copyFrom(head_, headSent_, data, max);
        if (fileSent_ < size_) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(max, size_ - fileSent_));
            ssize_t got;
            do {
                got = ::read(fd_, data, want);
            } while (got < 0 && errno == EINTR);
            if (got < 0) return failed(QString::fromLocal8Bit(std::strerror(errno)));
            if (got == 0) return failed(QStringLiteral("the file changed while it was sent"));
            fileSent_ += got;
            return got;
        }
        if (!checkedEnd_) {
            checkedEnd_ = true;
            char extra = 0;
            ssize_t got;
            do {
                got = ::read(fd_, &extra, 1);
            } while (got < 0 && errno == EINTR);
            if (got < 0) return failed(QString::fromLocal8Bit(std::strerror(errno)));
            if (got > 0) return failed(QStringLiteral("the file grew while it was sent"));
        }
        if (tailSent_ < tail_.size()) return copyFrom(tail_, tailSent_, data, max);
        return -1;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    static qint64 copyFrom(const QByteArray& from, qsizetype& sent, char* data, qint64 max) {
        const qint64 count = std::min<qint64>(max, from.size() - sent);
        std::memcpy(data, from.constData() + sent, static_cast<std::size_t>(count));
        sent += count;
        return count;
    }
    qint64 failed(const QString& why) {
        setErrorString(why);
        return -1;
    }

    const QByteArray head_;
    const int fd_;
    const std::int64_t size_;
    const QByteArray tail_;
    qsizetype headSent_ = 0;
    std::int64_t fileSent_ = 0;
    bool checkedEnd_ = false;
    qsizetype tailSent_ = 0;
};

// Opens the queued file for an upload: a plain file, never through a symbolic link, holding
// exactly `size` bytes. Throws the file-system error otherwise.
int openQueuedFile(const QString& path, std::int64_t size) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw fileError(QStringLiteral("the file to upload did not open"), path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        throw fileError(QStringLiteral("the file to upload was not read"), path, code);
    }
    if (!S_ISREG(info.st_mode) || info.st_size != size) {
        ::close(fd);
        throw AppError::fileSystem(QStringLiteral("the file to upload is not the one queued (%1 bytes, %2 expected)")
                                       .arg(static_cast<qint64>(info.st_size))
                                       .arg(size),
                                   path);
    }
    return fd;
}

template <class T>
QFuture<T> refusedFor(const char* what) {
    return failedFuture<T>(std::make_exception_ptr(ItsmHttpException(ItsmHttpFailure::noSession, QString::fromLatin1(what))));
}

bool otherAccount(const std::optional<QString>& given, const std::optional<QString>& current) {
    return given && given != current;
}

}  // namespace

// --- problems --------------------------------------------------------------------------------------

QString supportProblemKindName(SupportProblemKind kind) { return QString::fromLatin1(rowOf(kind).name); }

std::optional<SupportProblemKind> supportProblemKindFromName(const QString& name) {
    for (const KindRow& row : kKindRows) {
        if (name == QLatin1String(row.name)) return row.kind;
    }
    return std::nullopt;
}

bool SupportProblem::willRetry() const { return rowOf(kind).willRetry; }

QString SupportProblem::debugString() const {
    return QStringLiteral("SupportProblem(") + supportProblemKindName(kind) + u')';
}

SupportProblem SupportProblem::of(const ItsmHttpException& error) {
    const Json* body = error.body() != nullptr ? jsonRead::readMap(*error.body()) : nullptr;
    const std::optional<std::int64_t> code = jsonRead::readInt(jsonRead::member(body, "code"));
    const Json* data = errorData(error);
    const std::optional<std::int64_t> retrySeconds = jsonRead::readInt(jsonRead::member(data, "retry_after_s"));
    std::optional<std::chrono::seconds> delay = error.retryAfter();
    if (!delay && retrySeconds && *retrySeconds >= 0) delay = std::chrono::seconds(*retrySeconds);

    switch (error.kind()) {
        case ItsmHttpFailure::network:
        case ItsmHttpFailure::timeout:
        case ItsmHttpFailure::tls:
        case ItsmHttpFailure::itsmOff: return problem(SupportProblemKind::offline, kBackOnline);
        case ItsmHttpFailure::noSession:
        case ItsmHttpFailure::unauthorized: return problem(SupportProblemKind::notSignedIn, kNotSignedIn);
        case ItsmHttpFailure::notFound:
            return problem(SupportProblemKind::notFound, code == 332 ? QStringLiteral("Attachment not found.") : kRequestNotFound);
        case ItsmHttpFailure::server:
        case ItsmHttpFailure::badResponse:
            return problem(SupportProblemKind::server, kServerBusy,
                           code == 335 ? std::optional(delay.value_or(ItsmConfig::supportBusyRetry())) : std::nullopt);
        case ItsmHttpFailure::client: break;
    }

    const int status = error.status().value_or(0);
    if (status == 429 && code == 328) {
        return problem(SupportProblemKind::dailyLimit,
                       QStringLiteral("Daily limit reached (10/day). Queued for ") + whenWords(delay) + u'.', delay);
    }
    if (status == 429 && code == 334) {
        return problem(SupportProblemKind::quota, QStringLiteral("Daily upload limit reached. Queued for ") + whenWords(delay) + u'.',
                       delay.value_or(ItsmConfig::supportTooManyRetry()));
    }
    if (status == 409 && code == 311) {
        return problem(SupportProblemKind::closed, QStringLiteral("This request is closed. Send a new request instead."));
    }
    if (status == 409 && code == 333) return problem(SupportProblemKind::notPending, QStringLiteral("Re-uploading attachment…"));
    if (status == 400 && code == 331) {
        return problem(SupportProblemKind::fileRefused,
                       QStringLiteral("Unsupported file. Allowed: PNG, JPG, WebP (10 MB) or MP4, WebM (50 MB)."));
    }
    if (status == 413) return problem(SupportProblemKind::fileRefused, QStringLiteral("This file is too large to send."));
    if (status == 429) {
        return problem(SupportProblemKind::rateLimited, QStringLiteral("Too many requests. Retrying in 1 min."),
                       delay.value_or(ItsmConfig::supportRateRetry()));
    }
    if (status == 403) {
        return problem(SupportProblemKind::notEnabled, QStringLiteral("Support requests aren't turned on for your organisation."));
    }
    if (status == 409 && code == 329) {
        return problem(SupportProblemKind::reused,
                       QStringLiteral("This request was already sent with different details. Start a new request instead."));
    }
    if (status == 404 || code == 326) return problem(SupportProblemKind::notFound, kRequestNotFound);
    if (status == 400 || code == 327) {
        SupportProblem invalid = problem(SupportProblemKind::invalid, QString());
        invalid.fieldErrors = fieldErrorsOf(data);
        invalid.words = invalid.fieldErrors.empty() ? QStringLiteral("Couldn't submit request. Check the fields and try again.")
                                                    : invalid.fieldErrors.front().text;
        return invalid;
    }
    return problem(SupportProblemKind::server, kServerBusy);
}

std::vector<int> SupportProblem::notPendingPositions(const ItsmHttpException& error) {
    static const QRegularExpression pattern(QStringLiteral(R"(^attachment_ids\[(\d+)\]\z)"));
    std::vector<int> positions;
    const Json* list = jsonRead::readList(jsonRead::member(errorData(error), "errors"));
    if (list == nullptr) return positions;
    for (const Json& element : *list) {
        const Json* path = jsonRead::member(jsonRead::readMap(element), "path");
        if (path == nullptr || !path->is_string()) continue;
        const QString text = QString::fromStdString(path->get<std::string>());
        const auto match = pattern.match(text);
        if (!match.hasMatch() || text.endsWith(u'\n')) continue;
        bool ok = false;
        const int position = match.captured(1).toInt(&ok);
        if (ok) positions.push_back(position);
    }
    return positions;
}

bool isVarnEnvelope(const Json& json) {
    const Json* object = jsonRead::readMap(json);
    if (object == nullptr) return false;
    const Json* success = jsonRead::member(object, "success");
    const Json* message = jsonRead::member(object, "message");
    return (success != nullptr && success->is_boolean()) || (message != nullptr && message->is_string());
}

bool envelopeConfirms(const Json& json) {
    const Json* object = jsonRead::readMap(json);
    if (object == nullptr) return false;
    const Json* success = jsonRead::member(object, "success");
    if (success != nullptr && success->is_boolean()) return success->get<bool>();
    const Json* message = jsonRead::member(object, "message");
    return success == nullptr && message != nullptr && message->is_string();
}

std::chrono::seconds supportUploadTimeout(std::int64_t bytes) {
    return std::chrono::seconds(ItsmConfig::supportUploadTimeoutBaseS() +
                                std::max<std::int64_t>(bytes, 0) / ItsmConfig::supportUploadMinBytesPerS());
}

// --- the client ------------------------------------------------------------------------------------

SupportApi::SupportApi(ItsmHttpClient& http, RandomBytes random) : http_(http), random_(std::move(random)) {}

std::optional<QString> SupportApi::account() const {
    const std::optional<ItsmSession> session = http_.sessions().session();
    return session ? session->account() : std::nullopt;
}

QFuture<SupportListPage> SupportApi::list(std::int64_t since) {
    ItsmHttpOptions options;
    options.query.emplace_back(QStringLiteral("since"), QString::number(std::max<std::int64_t>(since, 0)));
    options.maxBytes = ItsmConfig::supportListMaxBytes();
    return http_.send(QStringLiteral("GET"), ItsmConfig::routeSupportTickets(), std::move(options))
        .then([](const ItsmHttpResponse& response) {
            std::optional<SupportListPage> page = parseSupportList(response.json);
            if (!page) throw ItsmHttpException(ItsmHttpFailure::badResponse, QStringLiteral("not a support list"), response.status);
            return std::move(*page);
        });
}

QFuture<SupportCreateResult> SupportApi::create(const SupportDraft& draft, const std::optional<QString>& account) {
    if (otherAccount(account, this->account())) return refusedFor<SupportCreateResult>("request belongs to another account");
    ItsmHttpOptions options;
    options.json = draft.toWire();
    return http_.send(QStringLiteral("POST"), ItsmConfig::routeSupportTickets(), std::move(options))
        .then([](const ItsmHttpResponse& response) {
            std::optional<SupportCreateResult> result = parseSupportCreate(response.json);
            if (!result) {
                throw ItsmHttpException(ItsmHttpFailure::badResponse, QStringLiteral("not a support create result"), response.status);
            }
            return std::move(*result);
        });
}

QFuture<SupportReplyResult> SupportApi::reply(const QString& ticketId, const SupportReplyDraft& draft,
                                              const std::optional<QString>& account) {
    if (otherAccount(account, this->account())) return refusedFor<SupportReplyResult>("reply belongs to another account");
    const std::optional<QString> route = supportRepliesPath(ticketId);
    if (!route) {
        return failedFuture<SupportReplyResult>(std::make_exception_ptr(
            ItsmHttpException(ItsmHttpFailure::notFound, QStringLiteral("no reply route for this ticket id"))));
    }
    ItsmHttpOptions options;
    options.json = draft.toWire();
    return http_.send(QStringLiteral("POST"), *route, std::move(options)).then([](const ItsmHttpResponse& response) {
        if (std::optional<SupportReplyResult> result = parseSupportReply(response.json)) return std::move(*result);
        SupportReplyResult plain;
        plain.confirmed = isVarnEnvelope(response.json) && envelopeConfirms(response.json);
        plain.duplicate = response.status == 200;
        return plain;
    });
}

QString SupportApi::boundary(const RandomBytes& random) {
    unsigned char bytes[12];
    if (random) {
        random(bytes, sizeof bytes);
    } else {
        secureRandom(bytes, sizeof bytes);
    }
    return QStringLiteral("varn-") + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

QByteArray SupportApi::uploadHead(const QString& boundary, SupportMime mime) {
    return "--" + boundary.toLatin1() + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"upload." +
           mime.extension().toLatin1() + "\"\r\n" + "Content-Type: " + mime.wire().toLatin1() + "\r\n\r\n";
}

QByteArray SupportApi::uploadTail(const QString& boundary) { return "\r\n--" + boundary.toLatin1() + "--\r\n"; }

QFuture<SupportUploadResult> SupportApi::upload(const QString& path, SupportMime mime, std::int64_t size,
                                                std::shared_ptr<ItsmHttpCancel> cancel, const std::optional<QString>& account,
                                                Progress progress) {
    if (otherAccount(account, this->account())) return refusedFor<SupportUploadResult>("upload belongs to another account");
    int fd = -1;
    try {
        fd = openQueuedFile(path, size);
    } catch (...) {
        return failedFuture<SupportUploadResult>(std::current_exception());
    }
    const QString mark = boundary(random_);
    QByteArray head = uploadHead(mark, mime);
    QByteArray tail = uploadTail(mark);
    const std::int64_t length = head.size() + size + tail.size();
    // The descriptor passes to the body the first time the client opens it; a body never opened
    // closes it with the request.
    auto pending = std::make_shared<std::unique_ptr<QIODevice>>(std::make_unique<UploadBody>(std::move(head), fd, size, std::move(tail)));

    ItsmHttpOptions options;
    options.body = ItsmHttpBody{QStringLiteral("multipart/form-data; boundary=") + mark, length,
                                [pending]() -> std::unique_ptr<QIODevice> { return std::move(*pending); }};
    options.timeout = supportUploadTimeout(length);
    options.cancel = std::move(cancel);
    if (progress) {
        options.onSent = [progress = std::move(progress), length](qint64 sent) { progress(std::min<std::int64_t>(sent, length), length); };
    }
    return http_.send(QStringLiteral("POST"), ItsmConfig::routeSupportAttachments(), std::move(options))
        .then([pending](const ItsmHttpResponse& response) {
            std::optional<SupportUploadResult> result = SupportUploadResult::fromJson(response.json);
            if (!result) {
                throw ItsmHttpException(ItsmHttpFailure::badResponse, QStringLiteral("not a support upload result"), response.status);
            }
            if (response.date) {
                result->serverNow = supportWire::Instant(std::chrono::microseconds(response.date->toMSecsSinceEpoch() * 1000));
            }
            return std::move(*result);
        });
}

QFuture<void> SupportApi::download(const SupportAttachment& attachment, std::shared_ptr<QIODevice> sink, std::int64_t from) {
    ItsmHttpOptions options;
    options.into = std::move(sink);
    const std::int64_t left = std::max<std::int64_t>(attachment.size - from, 0);
    options.maxBytes = left;
    options.timeout = supportUploadTimeout(left);
    if (from >= 1) options.headers.emplace_back(QStringLiteral("range"), QStringLiteral("bytes=%1-").arg(from));
    const QString route = ItsmConfig::routeSupportAttachments() + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(attachment.id));
    const QString rangeStart = QStringLiteral("bytes %1-").arg(from);
    return http_.send(QStringLiteral("GET"), route, std::move(options))
        .then([from, rangeStart](const ItsmHttpResponse& response) {
            if (from < 1) return;
            if (response.status != 206 || !response.contentRange.value_or(QString()).startsWith(rangeStart)) {
                throw SupportRangeRefused(QStringLiteral("the server did not resume at byte %1").arg(from));
            }
        })
        .onFailed([from](const ItsmHttpException& error) {
            if (from >= 1 && (error.status() == 416 || error.kind() == ItsmHttpFailure::badResponse)) {
                throw SupportRangeRefused(QStringLiteral("the server refused to resume at byte %1").arg(from));
            }
            throw error;
        });
}

QFuture<void> SupportApi::deleteUpload(const QString& attachmentId) {
    const QString route = ItsmConfig::routeSupportAttachments() + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(attachmentId));
    return http_.send(QStringLiteral("DELETE"), route).then([](const ItsmHttpResponse&) {}).onFailed([](const ItsmHttpException& error) {
        if (error.status() == 404) return;
        throw error;
    });
}
