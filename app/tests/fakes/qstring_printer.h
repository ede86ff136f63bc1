#pragma once
// Lets GoogleTest print Qt texts in its failure messages.

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* out) { *out << list.join(" | ").toStdString(); }

inline std::ostream& operator<<(std::ostream& out, const QString& text) { return out << text.toStdString(); }
