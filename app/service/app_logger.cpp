/*
 * Masks the texts it is given, stamps them and sends them to the console and the log file, with
 * warnings and worse also going to error reporting. The log calls meet in _emit(), which queues
 * lines until _initializeLogFile() has read the settings and from then on passes them to
 * _append(). The enabled flag starts false, so lines queued before set-up get no console copy,
 * even if they are written to the file later.
 */
#include "app/service/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdio>
#include <ctime>

#include "app/config/config_manager.h"
#include "app/config/itsm_config.h"
#include "app/service/describe_error.h"
#include "app/service/log_file.h"
#include "app/service/log_masking.h"
#include "app/service/sentry_wrapper.h"

namespace {

// The developer log: seen only when debugging output of "AppLogger" is switched on.
Q_LOGGING_CATEGORY(appLoggerDeveloper, "AppLogger", QtInfoMsg)

constexpr int kMaxStackLines = 30;

void toStandardError(AppLogger::Level level, const QString& text) {
    const QByteArray bytes = (AppLogger::levelWord(level) + QStringLiteral(": ") + text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

// A function rather than a number, so the setting is read when the window is asked for, not when
// the logger is built.
LogDeDupe::Window dedupeWindow() {
    return [] { return std::chrono::duration_cast<std::chrono::milliseconds>(ItsmConfig::logDedupeWindow()); };
}

}  // namespace

AppLogger& AppLogger::instance() {
    static AppLogger logger;
    return logger;
}

AppLogger::AppLogger(Console console)
    : console_(console ? std::move(console) : Console(toStandardError)),
      exceptionReports_(dedupeWindow()),
      stackTraces_(dedupeWindow()) {
    QTimer::singleShot(0, &context_, [this] { _initializeLogFile(); });
}

QString AppLogger::levelWord(Level level) {
    switch (level) {
        case Level::Info: return QStringLiteral("INFO");
        case Level::Warning: return QStringLiteral("WARNING");
        case Level::Error: return QStringLiteral("ERROR");
    }
    return QStringLiteral("INFO");
}

QString AppLogger::formatLine(TickSource::Clock::time_point when, Level level, const QString& maskedText) {
    const auto sinceEpoch = when.time_since_epoch();
    // Rounds down rather than towards zero, so the fraction is never negative: -0.25 s becomes -1
    // s plus 750000 microseconds.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch - seconds).count();
    const std::time_t whole = seconds.count();
    std::tm local{};
    localtime_r(&whole, &local);
    char stamp[48];
    std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    length += std::snprintf(stamp + length, sizeof stamp - length, ".%03d", static_cast<int>(micros / 1000));
    // The last three digits appear only when they are not zero: 123456 microseconds print as
    // ".123456", 123000 as ".123".
    if (micros % 1000 != 0) std::snprintf(stamp + length, sizeof stamp - length, "%03d", static_cast<int>(micros % 1000));
    return QString::fromLatin1(stamp) + QStringLiteral(" - ") + levelWord(level) + QStringLiteral(": ") + maskedText + u'\n';
}

void AppLogger::logInfo(const QString& text) { _emit(Level::Info, maskSecrets(text)); }

void AppLogger::logWarning(const QString& text) {
    const QString masked = maskSecrets(text);
    // Reported outside the enabled check in _emit(), so warnings are passed on even when the log
    // file is switched off.
    SentryWrapper::instance().createMsgEvent(QStringLiteral("Warning: ") + masked, QStringLiteral("warning"));
    _emit(Level::Warning, masked);
}

void AppLogger::logError(const QString& text) {
    const QString masked = maskSecrets(text);
    SentryWrapper::instance().createMsgEvent(QStringLiteral("Error: ") + masked, QStringLiteral("error"));
    _emit(Level::Error, masked);
}

void AppLogger::logException(const QString& context, const std::exception& error, const StackTrace& stack) {
    try {
        QString text = maskSecrets(context + QStringLiteral(": ") + describeError(error));
        // isRunning() comes first, so a failure logged while reporting is off is not put to this
        // de-dupe. The stack has a de-dupe of its own because it belongs in the log whether or not
        // anything is reported.
        if (SentryWrapper::instance().isRunning() && exceptionReports_.first(text)) {
            SentryWrapper::instance().captureException(ReportedFailure(text), stack);
        }
        // Both checks use the text without its stack, so the same failure from two places counts
        // as one.
        if (stackTraces_.first(text)) text += u'\n' + maskSecrets(_stackText(stack));
        _emit(Level::Error, text);
    } catch (...) {
        // When describing or masking throws, a fixed text replaces one that might not be masked
        // yet.
        _emit(Level::Error, QString::fromLatin1(kUncheckedLogText));
    }
}

void AppLogger::_initializeLogFile() {
    try {
        ConfigManager::loadConfig();
        enabled_ = ConfigManager::isLogEnabled();
        if (!enabled_) {
            qCDebug(appLoggerDeveloper) << "Logging is disabled in config.json.";
        } else {
            const QString path = ConfigManager::getLoggerPath();
            const QString folder = QFileInfo(path).path();
            if (!folder.isEmpty() && !QFileInfo::exists(folder) && !QDir().mkpath(folder)) {
                throw AppError(AppErrorKind::FileSystem, QStringLiteral("cannot create the folder of the log file"));
            }
            logFile_ = path;
            // Logging is enabled but not yet ready here, so this line shows on the console and, if
            // there is room, joins the end of the queue behind the earlier lines.
            logInfo(QStringLiteral("AppLogger: Logger initialized. Log file: ") + path);
        }
    } catch (const std::exception& error) {
        console_(Level::Error, QStringLiteral("AppLogger: log file not set up: ") + describeError(error));
    }
    // Set after a failure too, or lines would go on queueing. If the settings did not load,
    // logging stays off and the queue is dropped; if only the folder failed, lines still reach the
    // console.
    ready_ = true;
    std::vector<QString> waiting;
    waiting.swap(pending_);
    for (const QString& line : waiting) _append(line);
}

void AppLogger::_emit(Level level, const QString& maskedText) {
    if (ready_ && !enabled_) return;
    const QString line = formatLine(tickSource().now(), level, maskedText);
    if (enabled_) console_(level, maskedText);
    if (ready_) {
        _append(line);
    } else if (pending_.size() < kMaxPendingLines) {
        pending_.push_back(line);
    }
}

void AppLogger::_append(const QString& line) {
    if (!enabled_ || !logFile_) return;
    // Appends run in call order on the main loop: each completes before the next starts.
    QString error;
    if (appendToLogFile(*logFile_, line.toUtf8(), LogRotation{}, error)) {
        writeFailing_ = false;
        return;
    }
    // Reports only the first of a run of failed writes, and a success re-arms it: fail, fail,
    // success, fail gives two reports. They go straight to the console, since logging them would
    // lead back here.
    if (!writeFailing_) {
        const AppError failure = AppError(AppErrorKind::FileSystem, error);
        console_(Level::Error, QStringLiteral("AppLogger: log line not written: ") + describeError(failure));
    }
    writeFailing_ = true;
}

QString AppLogger::_stackText(const StackTrace& stack) {
    QString text = stack.text();
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    QStringList lines = text.split(u'\n');
    // Cut before redaction, so only the kept lines are processed: of 45 lines, the first 30.
    if (lines.size() > kMaxStackLines) lines = lines.mid(0, kMaxStackLines);
    for (QString& line : lines) line = redactUserFolders(line);
    return lines.join(u'\n');
}
