#pragma once
// The one error type the app raises, with the kinds its callers tell apart; `describeError`
// turns any of them into one safe log line.

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

enum class AppErrorKind {
    Format,             // bad number, bad JSON
    Type,               // a value of the wrong type (a setting written as text, ...)
    FileSystem,
    ItsmFileRefused,    // the ITSM folder refused an operation
    Socket,
    Tls,                // also handshake and certificate errors
    HttpProtocol,
    Timeout,
    PlatformChannel,    // a native call answered with an error
    MissingNativeSide,  // no native side for a channel call
};

// The kind's name as logs show it ("FormatError", ...).
QString appErrorKindName(AppErrorKind kind);

struct OsError {
    int code = 0;
    QString message;
};

class AppError : public std::runtime_error {
public:
    AppError(AppErrorKind kind, const QString& message);

    static AppError withOsError(AppErrorKind kind, const QString& message, OsError os);
    // A file-system failure about `path`, with the operating system's error when it gave one.
    static AppError fileSystem(const QString& message, const QString& path, std::optional<OsError> os = std::nullopt);
    static AppError timeout(std::optional<std::chrono::milliseconds> after = std::nullopt);
    static AppError platformChannel(const QString& code, const QString& message);
    static AppError missingNativeSide(const QString& channelCall);

    AppErrorKind kind() const { return kind_; }
    const QString& message() const { return message_; }
    const std::optional<OsError>& osError() const { return os_; }
    const std::optional<std::chrono::milliseconds>& duration() const { return duration_; }
    const QString& code() const { return code_; }
    // The file or folder a file-system failure is about ("" when none was named).
    const QString& path() const { return path_; }

private:
    AppErrorKind kind_;
    QString message_;
    std::optional<OsError> os_;
    std::optional<std::chrono::milliseconds> duration_;
    QString code_;
    QString path_;
};

// The ITSM folder refused an operation (filled in by the folder's file access).
class ItsmFileRefused : public AppError {
public:
    explicit ItsmFileRefused(const QString& message) : AppError(AppErrorKind::ItsmFileRefused, message) {}
};

// Failures of the ITSM HTTP client and of the support centre's file checks and ranged downloads,
// declared here so that failure sorting knows them; their owners give them their details.

// What went wrong with an ITSM request.
enum class ItsmHttpFailure {
    network,       // no usable connection, a socket or protocol error, or the client is closed
    timeout,       // the request's time limit passed
    tls,           // certificate, handshake, handshake time-out
    badResponse,   // too large, not the JSON it claimed to be, or not what the caller expected
    noSession,     // not signed in, or a report of another account
    unauthorized,  // 401
    notFound,      // 404
    itsmOff,       // held back by the switch, or 403 with code 336
    client,        // any other status below 500 outside 200-299
    server,        // 500 and above
};

QString itsmHttpFailureName(ItsmHttpFailure kind);

class ItsmHttpException : public std::runtime_error {
public:
    using Json = nlohmann::ordered_json;

    ItsmHttpException(ItsmHttpFailure kind, const QString& message, std::optional<int> status = std::nullopt);

    ItsmHttpException& withBody(const Json& body);
    ItsmHttpException& withRetryAfter(std::chrono::seconds after);
    ItsmHttpException& withBeforeConnect(bool before);

    ItsmHttpFailure kind() const { return kind_; }
    const QString& message() const { return message_; }
    const std::optional<int>& status() const { return status_; }
    // The decoded body of a refused answer; nothing when there was none or it did not decode.
    const Json* body() const { return body_.get(); }
    const std::optional<std::chrono::seconds>& retryAfter() const { return retryAfter_; }
    // The request failed before any connection to the backend existed.
    bool beforeConnect() const { return beforeConnect_; }

    // "ItsmHttpException(<kind>: <message>)".
    QString toString() const;

private:
    ItsmHttpFailure kind_;
    QString message_;
    std::optional<int> status_;
    std::shared_ptr<const Json> body_;
    std::optional<std::chrono::seconds> retryAfter_;
    bool beforeConnect_ = false;
};

class ItsmHttpCancelled : public std::runtime_error {
public:
    explicit ItsmHttpCancelled(const QString& message = QStringLiteral("cancelled")) : std::runtime_error(message.toStdString()) {}

    QString toString() const { return QStringLiteral("ItsmHttpCancelled"); }
};

class SupportFileException : public std::runtime_error {
public:
    explicit SupportFileException(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class SupportRangeRefused : public std::runtime_error {
public:
    explicit SupportRangeRefused(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// What the logger reports as an exception event: a text that has already been masked.
class ReportedFailure : public std::runtime_error {
public:
    explicit ReportedFailure(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};
