#pragma once
// "XPC-DIAG" lines: diagnostics of the daemon link on standard output (never the log file),
// masked like log lines. Tests install a sink to read them.

#include <QString>
#include <QVariant>

#include <functional>

void xpcDiag(const QString& text);

// The local ISO-8601 time of the tick source's now, as these lines show it.
QString xpcDiagTime();

// A daemon push as these lines show it: its command and its size as compact JSON, never its
// text (a notice may be large and is the user's).
QString describePush(const QVariant& push);

// Receives each masked line instead of standard output; an empty sink restores it.
void setXpcDiagSink(std::function<void(const QString&)> sink);
