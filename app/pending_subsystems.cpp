#include "app/pending_subsystems.h"

#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/service/log_dedupe.h"

namespace ItsmConfig {
std::chrono::seconds shellFirstFrameTimeout() { return std::chrono::seconds(2); }
std::chrono::seconds shellStartupTimeout() { return std::chrono::seconds(4); }
long long appJsonMaxBytes() { return 2097152; }
std::chrono::minutes logDedupeWindow() { return std::chrono::minutes(360); }
int shellFailuresToOffline() { return 2; }
std::chrono::seconds shellMinStreak() { return std::chrono::seconds(15); }
std::chrono::milliseconds shellZtnaMinInterval() { return std::chrono::milliseconds(500); }
int safeBackendPort(int port) { return port >= 1 && port <= 65535 ? port : 444; }
}  // namespace ItsmConfig

void itsmLog(const QString& text, bool warning) {
    if (warning) {
        AppLogger::instance().logWarning(text);
    } else {
        AppLogger::instance().logInfo(text);
    }
}

void itsmWarn(const QString& text) {
    static LogDeDupe warnings([] { return std::chrono::duration_cast<std::chrono::milliseconds>(ItsmConfig::logDedupeWindow()); });
    itsmLog(text, warnings.first(text));
}

void reportFailure(const QString& context, const std::exception& error, const StackTrace& stack, WarningSink warn) {
    try {
        const auto* app = dynamic_cast<const AppError*>(&error);
        const bool expected = app != nullptr && app->kind() != AppErrorKind::Format && app->kind() != AppErrorKind::Type;
        if (expected) {
            (warn != nullptr ? warn : itsmWarn)(context + QStringLiteral(": ") + describeError(error));
        } else {
            AppLogger::instance().logException(context, error, stack);
        }
    } catch (...) {
    }
}
