/*
 * Turns a caught exception into one log line. The reference form of `describeError` tries known
 * types in turn, takes a kind name and a raw detail from the first match, and passes both to
 * `joined`, which redacts and merges them. The `exception_ptr` form rethrows to get a reference
 * and hands it to the other. Nothing here keeps state between calls.
 */
#include "app/service/describe_error.h"

#include <cxxabi.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <typeinfo>

#include "app/service/log_masking.h"

namespace {

QString demangled(const std::type_info& type) {
    int status = 0;
    // `__cxa_demangle` returns a `malloc` buffer, hence `std::free` as the deleter. On failure the
    // raw `type.name()` is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
}

// Whole seconds print as seconds, anything else as milliseconds: 30000 gives "30s", 1500 gives
// "1500ms".
QString durationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return QString::number(duration.count() / 1000) + QStringLiteral("s");
    return QString::number(duration.count()) + QStringLiteral("ms");
}

QString appErrorDetail(const AppError& error) {
    switch (error.kind()) {
        case AppErrorKind::FileSystem:
        case AppErrorKind::Socket:
        case AppErrorKind::Tls:
            return error.message() + _osText(error.osError());
        case AppErrorKind::Timeout:
            return error.duration() ? QStringLiteral("timed out after ") + durationText(*error.duration())
                                    : QStringLiteral("timed out");
        case AppErrorKind::PlatformChannel:
            return error.code() + QStringLiteral(": ") + error.message();
        case AppErrorKind::MissingNativeSide:
            return QStringLiteral("no native side for this call");
        case AppErrorKind::Format:
        case AppErrorKind::Type:
        case AppErrorKind::ItsmFileRefused:
        case AppErrorKind::HttpProtocol:
            return error.message();
    }
    return error.message();
}

QString joined(const QString& type, const QString& rawDetail) {
    // Redaction comes before the comparison, so a detail that becomes empty or equal to the type
    // name once masked leaves the bare name.
    const QString detail = redactForLog(rawDetail);
    if (detail.isEmpty() || detail == type) return type;
    return type + QStringLiteral(": ") + detail;
}

}  // namespace

QString _osText(const std::optional<OsError>& os) {
    if (!os) return {};
    // The message is filled in last, so a "%1" inside it stays as it is.
    return QStringLiteral(" (OS error %1: %2)").arg(os->code).arg(os->message.trimmed());
}

QString describeError(const std::exception& error) {
    try {
        if (const auto* app = dynamic_cast<const AppError*>(&error)) {
            return joined(appErrorKindName(app->kind()), appErrorDetail(*app));
        }
        if (dynamic_cast<const nlohmann::json::parse_error*>(&error) != nullptr) {
            return joined(appErrorKindName(AppErrorKind::Format), QString::fromUtf8(error.what()));
        }
        if (dynamic_cast<const nlohmann::json::type_error*>(&error) != nullptr) {
            return joined(appErrorKindName(AppErrorKind::Type), QString::fromUtf8(error.what()));
        }
        // Also matches `std::filesystem::filesystem_error`, which derives from `system_error`.
        if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
            const std::error_code code = system->code();
            const OsError os{code.value(), QString::fromStdString(code.message())};
            return joined(appErrorKindName(AppErrorKind::FileSystem), QString::fromUtf8(error.what()) + _osText(os));
        }
        if (const auto* failure = dynamic_cast<const ReportedFailure*>(&error)) {
            return joined(QStringLiteral("ReportedFailure"), failure->text());
        }
        return joined(demangled(typeid(error)), QString::fromUtf8(error.what()));
    } catch (...) {
        // Building the detail can itself throw, for instance on allocation; the type name alone is
        // then returned.
        return demangled(typeid(error));
    }
}

QString errorTypeName(const std::exception& error) {
    // Only an AppError maps to a kind name here, so a JSON parse error shows its class name,
    // whereas `describeError` shows the Format kind.
    if (const auto* app = dynamic_cast<const AppError*>(&error)) return appErrorKindName(app->kind());
    return demangled(typeid(error));
}

QString describeError(const std::exception_ptr& error) {
    // Rethrowing a null `exception_ptr` is undefined, so it is answered first.
    if (!error) return QStringLiteral("no error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeError(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
