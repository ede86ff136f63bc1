#pragma once
// The app's single logger. Every text is masked before it goes anywhere; lines go to the log
// file named by the settings (when logging is enabled), with a copy on the console, and
// warnings, errors and exceptions also go to error reporting.
//
// Set-up runs on the main loop once it turns, after construction; lines emitted before that
// wait (at most 200, later ones are lost) and are written or dropped once set-up has decided.

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "app/service/log_dedupe.h"
#include "app/service/stack_trace.h"

class AppLogger {
public:
    enum class Level { Info, Warning, Error };
    // Where the console copy and the logger's own trouble reports go.
    using Console = std::function<void(Level level, const QString& text)>;

    static constexpr std::size_t kMaxPendingLines = 200;

    static AppLogger& instance();

    // Schedules set-up on the main loop. `console` defaults to standard error.
    explicit AppLogger(Console console = {});
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    void logInfo(const QString& text);
    void logWarning(const QString& text);
    void logError(const QString& text);
    // "<context>: <describeError(error)>" at error level, with the stack the first time the
    // text occurs within the de-dupe window, reported once per window as an exception event.
    void logException(const QString& context, const std::exception& error, const StackTrace& stack);

    bool isReady() const { return ready_; }

    // Set-up: settings, enabled flag, log file; then the waiting lines are written or dropped.
    void _initializeLogFile();
    void _emit(Level level, const QString& maskedText);
    void _append(const QString& line);
    // The first 30 lines of the stack, trailing blanks removed, user folders redacted.
    static QString _stackText(const StackTrace& stack);
    // "YYYY-MM-DD HH:MM:SS.mmm[uuu] - LEVEL: text\n" in local time.
    static QString formatLine(TickSource::Clock::time_point when, Level level, const QString& maskedText);
    static QString levelWord(Level level);

private:
    QObject context_;  // owns the scheduled set-up, so a logger gone before it never runs it
    Console console_;
    std::optional<QString> logFile_;
    bool enabled_ = false;
    bool ready_ = false;
    bool writeFailing_ = false;
    std::vector<QString> pending_;
    LogDeDupe exceptionReports_;
    LogDeDupe stackTraces_;
};
