#pragma once
// A call stack taken where an error was caught (glibc backtrace), as text when needed.

#include <QString>
#include <QStringList>

#include <vector>

class StackTrace {
public:
    StackTrace() = default;
    // The stack of the caller.
    static StackTrace here();
    // A stack known only as text (tests, errors from elsewhere).
    static StackTrace fromText(const QString& text);

    // One line per frame, innermost first.
    QStringList lines() const;
    QString text() const { return lines().join(u'\n'); }

private:
    std::vector<void*> frames_;
    QStringList textLines_;
};
