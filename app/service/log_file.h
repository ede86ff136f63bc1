#pragma once
// The app's log file on disk: private to its user (mode 0600, also when it already existed
// with another mode), appended line by line, and rotated before a line would take it past its
// size: "<file>" becomes "<file>.1", "<file>.1" becomes "<file>.2" and so on, the oldest
// dropped, so the file and its older copies together hold at most `keptFiles` files.

#include <QByteArray>
#include <QString>

#include <cstddef>

struct LogRotation {
    std::size_t maxBytes = 10 * 1024 * 1024;
    int keptFiles = 3;  // the current file included
};

// Appends `bytes` to `path`, rotating first when needed. False with the reason in `error`.
bool appendToLogFile(const QString& path, const QByteArray& bytes, const LogRotation& rotation, QString& error);
