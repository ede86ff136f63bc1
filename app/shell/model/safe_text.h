#pragma once
// Small text rules that keep texts from the agent and the backend valid for native views and
// short enough for them.

#include <QString>

namespace SafeText {

// The text without the code points XML 1.0 text cannot hold (tab, line feed and carriage return
// stay); a lone surrogate counts as one code point and is dropped. The same text when nothing
// was dropped.
QString xmlChars(const QString& text);

// The text when it has at most `max` UTF-16 code units; otherwise its first max - 1 units (one
// fewer when that would split a surrogate pair) followed by "…". `max` is at least 1.
QString cut(const QString& text, qsizetype max);

}  // namespace SafeText
