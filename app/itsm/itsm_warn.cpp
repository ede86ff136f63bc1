#include "app/itsm/itsm_warn.h"

#include <filesystem>
#include <ios>
#include <memory>

#include "app/config/itsm_config.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/service/log_dedupe.h"
#include "app/service/sentry_wrapper.h"

namespace {

std::unique_ptr<LogDeDupe> newFilter() {
    return std::make_unique<LogDeDupe>([] { return std::chrono::duration_cast<std::chrono::milliseconds>(ItsmConfig::logDedupeWindow()); });
}

std::unique_ptr<LogDeDupe>& filter() {
    static std::unique_ptr<LogDeDupe> warnings = newFilter();
    return warnings;
}

bool sentryLive() {
    try {
        const auto& live = itsmWarnSentryLive();
        return live ? live() : false;
    } catch (...) {
        return false;
    }
}

bool expectedAppError(AppErrorKind kind) {
    switch (kind) {
        case AppErrorKind::FileSystem:
        case AppErrorKind::ItsmFileRefused:
        case AppErrorKind::Socket:
        case AppErrorKind::Tls:
        case AppErrorKind::HttpProtocol:
        case AppErrorKind::Timeout:
        case AppErrorKind::PlatformChannel:
        case AppErrorKind::MissingNativeSide:
            return true;
        case AppErrorKind::Format:
        case AppErrorKind::Type:
            return false;
    }
    return false;
}

}  // namespace

std::function<bool()>& itsmWarnSentryLive() {
    static std::function<bool()> live = [] { return SentryWrapper::instance().isRunning(); };
    return live;
}

void _resetItsmWarnFilter() { filter() = newFilter(); }

QString oneLogLine(const QString& text) {
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'\n') {
            line += QStringLiteral("\\n");
        } else if (unit == u'\r') {
            line += QStringLiteral("\\r");
        } else if (unit == u'\t') {
            line += QStringLiteral("\\t");
        } else if (unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029) {
            line += QStringLiteral("\\u%1").arg(static_cast<int>(unit), 4, 16, QLatin1Char('0'));
        } else {
            line += c;
        }
    }
    return line;
}

void itsmWarn(const QString& text) noexcept {
    try {
        const QString line = oneLogLine(text);
        if (sentryLive() && !filter()->first(line)) {
            AppLogger::instance().logInfo(line);
        } else {
            AppLogger::instance().logWarning(line);
        }
    } catch (...) {
        // A warning that cannot be written is lost; its caller goes on.
    }
}

bool isExpectedFailure(const std::exception& error) {
    if (const auto* app = dynamic_cast<const AppError*>(&error)) return expectedAppError(app->kind());
    return dynamic_cast<const ItsmHttpException*>(&error) != nullptr || dynamic_cast<const ItsmHttpCancelled*>(&error) != nullptr ||
           dynamic_cast<const SupportFileException*>(&error) != nullptr ||
           dynamic_cast<const SupportRangeRefused*>(&error) != nullptr ||
           dynamic_cast<const std::filesystem::filesystem_error*>(&error) != nullptr ||
           dynamic_cast<const std::ios_base::failure*>(&error) != nullptr;
}

void reportFailure(const QString& context, const std::exception& error, const StackTrace& stack,
                   const ItsmWarningSink& warn) noexcept {
    try {
        if (!isExpectedFailure(error)) {
            AppLogger::instance().logException(context, error, stack);
            return;
        }
        const QString text = context + QStringLiteral(": ") + describeError(error);
        if (warn) {
            warn(text);
        } else {
            itsmWarn(text);
        }
    } catch (...) {
        // Reporting must never fail its caller.
    }
}

void reportFailure(const QString& context, const std::exception_ptr& error, const StackTrace& stack,
                   const ItsmWarningSink& warn) noexcept {
    try {
        if (!error) {
            AppLogger::instance().logException(context, ReportedFailure(QStringLiteral("no error")), stack);
            return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            reportFailure(context, caught, stack, warn);
        } catch (...) {
            AppLogger::instance().logException(context, ReportedFailure(QStringLiteral("a non-standard exception")), stack);
        }
    } catch (...) {
        // Reporting must never fail its caller.
    }
}
