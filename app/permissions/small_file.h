#pragma once
// Reads a small regular file whole: at most `limit` bytes, so a marker or a kept list that grew
// out of bounds, or a path that is not a file, reads as absent rather than filling memory.

#include <QByteArray>
#include <QString>

#include <optional>

inline constexpr qint64 kSmallFileLimit = 4096;

// nullopt when missing, not a regular file, unreadable or longer than `limit`.
std::optional<QByteArray> readSmallFile(const QString& path, qint64 limit = kSmallFileLimit);
