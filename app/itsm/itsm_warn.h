#pragma once
// How the ITSM core, the shell and the support centre report trouble: `itsmWarn` writes a
// warning but lets error reporting see a repeating one once per window, and `reportFailure`
// sorts a caught failure into an expected condition (a warning) or a defect (an error report).
// Neither ever throws.

#include <QString>

#include <exception>
#include <functional>

class StackTrace;

using ItsmWarningSink = std::function<void(const QString&)>;

// A warning line. While error reporting is live, a text that folds (runs of four or more
// digits) to one already reported within `ItsmConfig::logDedupeWindow` becomes an information
// line instead. Line breaks and control characters are escaped, so one call writes one line.
void itsmWarn(const QString& text) noexcept;

// Whether error reporting has been started; replaceable (tests).
std::function<bool()>& itsmWarnSentryLive();
// Forgets the texts the warning filter has seen (tests).
void _resetItsmWarnFilter();

// `error` caught around `context` (for example "ITSM: poll failed"): an expected failure (I/O,
// time-out, native channel, the HTTP client's and the support centre's failures) goes as
// "<context>: <describeError>" to `warn`, or to `itsmWarn` without one; anything else is a
// defect logged with its stack and reported.
void reportFailure(const QString& context, const std::exception_ptr& error, const StackTrace& stack,
                   const ItsmWarningSink& warn = {}) noexcept;
void reportFailure(const QString& context, const std::exception& error, const StackTrace& stack,
                   const ItsmWarningSink& warn = {}) noexcept;

// Whether `error` is one of the expected failures above.
bool isExpectedFailure(const std::exception& error);

// The text with line breaks and control characters written as escapes ("\n", "\u0001").
QString oneLogLine(const QString& text);
