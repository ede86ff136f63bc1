#pragma once
// Percent-decoding that refuses what a lenient decoder would let through: a "%" not followed by
// two hexadecimal digits, bytes that are not UTF-8 (and a lone surrogate in the text itself), and a decoded NUL, which would cut the text
// short wherever it is handed on as a C string.

#include <QString>
#include <QStringView>

#include <optional>

std::optional<QString> percentDecodeStrict(QStringView text);
