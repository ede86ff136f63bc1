#include "app/service/app_error.h"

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
    return QStringLiteral("AppError");
}

AppError::AppError(AppErrorKind kind, const QString& message)
    : std::runtime_error((appErrorKindName(kind) + QStringLiteral(": ") + message).toStdString()),
      kind_(kind),
      message_(message) {}

AppError AppError::withOsError(AppErrorKind kind, const QString& message, OsError os) {
    AppError error(kind, message);
    error.os_ = std::move(os);
    return error;
}

AppError AppError::fileSystem(const QString& message, const QString& path, std::optional<OsError> os) {
    AppError error(AppErrorKind::FileSystem, message);
    error.os_ = std::move(os);
    error.path_ = path;
    return error;
}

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
