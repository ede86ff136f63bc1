/*
 * Builds the exceptions that carry a failure's kind and details, and gives each kind its printable
 * name. The factories construct an AppError from kind and message and then fill in the detail that
 * fits, leaving the others empty. ItsmHttpException gets its optional details from chained setters
 * instead.
 */
#include "app/service/app_error.h"

#include <nlohmann/json.hpp>

QString appErrorKindName(AppErrorKind kind) {
    switch (kind) {
        case AppErrorKind::Format: return QStringLiteral("FormatError");
        case AppErrorKind::Type: return QStringLiteral("TypeError");
        case AppErrorKind::FileSystem: return QStringLiteral("FileSystemError");
        case AppErrorKind::ItsmFileRefused: return QStringLiteral("ItsmFileRefused");
        case AppErrorKind::Socket: return QStringLiteral("SocketError");
        case AppErrorKind::Tls: return QStringLiteral("TlsError");
        case AppErrorKind::HttpProtocol: return QStringLiteral("HttpError");
        case AppErrorKind::Timeout: return QStringLiteral("TimeoutError");
        case AppErrorKind::PlatformChannel: return QStringLiteral("PlatformChannelError");
        case AppErrorKind::MissingNativeSide: return QStringLiteral("MissingNativeSideError");
    }
    // The switch has no default, so compilers can warn when a new kind lacks a name; only a value
    // outside the enum gets here.
    return QStringLiteral("AppError");
}

// what() includes the kind while message() does not: Timeout with "timed out" gives "TimeoutError:
// timed out" and "timed out".
AppError::AppError(AppErrorKind kind, const QString& message)
    : std::runtime_error((appErrorKindName(kind) + QStringLiteral(": ") + message).toStdString()),
      kind_(kind),
      message_(message) {}

AppError AppError::withOsError(AppErrorKind kind, const QString& message, OsError os) {
    AppError error(kind, message);
    error.os_ = std::move(os);
    return error;
}

// The path and system error are not added to what(), which the constructor has already built; read
// them from path() and osError().
AppError AppError::fileSystem(const QString& message, const QString& path, std::optional<OsError> os) {
    AppError error(AppErrorKind::FileSystem, message);
    error.os_ = std::move(os);
    error.path_ = path;
    return error;
}

// The text does not mention the limit, so without an argument duration() is empty and nothing else
// differs.
AppError AppError::timeout(std::optional<std::chrono::milliseconds> after) {
    AppError error(AppErrorKind::Timeout, QStringLiteral("timed out"));
    error.duration_ = after;
    return error;
}

AppError AppError::platformChannel(const QString& code, const QString& message) {
    AppError error(AppErrorKind::PlatformChannel, message);
    error.code_ = code;
    return error;
}

AppError AppError::missingNativeSide(const QString& channelCall) {
    return AppError(AppErrorKind::MissingNativeSide, channelCall);
}

QString itsmHttpFailureName(ItsmHttpFailure kind) {
    switch (kind) {
        case ItsmHttpFailure::network: return QStringLiteral("network");
        case ItsmHttpFailure::timeout: return QStringLiteral("timeout");
        case ItsmHttpFailure::tls: return QStringLiteral("tls");
        case ItsmHttpFailure::badResponse: return QStringLiteral("badResponse");
        case ItsmHttpFailure::noSession: return QStringLiteral("noSession");
        case ItsmHttpFailure::unauthorized: return QStringLiteral("unauthorized");
        case ItsmHttpFailure::notFound: return QStringLiteral("notFound");
        case ItsmHttpFailure::itsmOff: return QStringLiteral("itsmOff");
        case ItsmHttpFailure::client: return QStringLiteral("client");
        case ItsmHttpFailure::server: return QStringLiteral("server");
    }
    return QStringLiteral("unknown");
}

ItsmHttpException::ItsmHttpException(ItsmHttpFailure kind, const QString& message, std::optional<int> status)
    : std::runtime_error(message.toStdString()), kind_(kind), message_(message), status_(status) {}

ItsmHttpException& ItsmHttpException::withBody(const Json& body) {
    // Copies of the exception share this one JSON value, which is const so that no holder can
    // change it for the others. Calling again replaces it for this object only.
    body_ = std::make_shared<const Json>(body);
    return *this;
}

ItsmHttpException& ItsmHttpException::withRetryAfter(std::chrono::seconds after) {
    retryAfter_ = after;
    return *this;
}

ItsmHttpException& ItsmHttpException::withBeforeConnect(bool before) {
    beforeConnect_ = before;
    return *this;
}

// Unlike what(), which is the bare message, this names the kind: notFound with "no ticket" gives
// "ItsmHttpException(notFound: no ticket)". The status is left out.
QString ItsmHttpException::toString() const {
    return QStringLiteral("ItsmHttpException(") + itsmHttpFailureName(kind_) + QStringLiteral(": ") + message_ + u')';
}
