#pragma once
// Small text rules that keep texts from the agent and the backend valid for native views and
// short enough for them.

#include <QString>
#include <QStringList>

namespace SafeText {

// The text without the code points XML 1.0 text cannot hold (tab, line feed and carriage return
// stay); a lone surrogate counts as one code point and is dropped. The same text when nothing
// was dropped.
QString xmlChars(const QString& text);

// The text when it has at most `max` UTF-16 code units; otherwise its first max - 1 units (one
// fewer when that would split a surrogate pair) followed by "…". `max` is at least 1.
QString cut(const QString& text, qsizetype max);

// A title of at most 80 code units: a longer text is cut at its last word break in the second
// half of what `cut` keeps, without trailing blanks or ".,;:", and ends in "…".
QString cutAtWord(const QString& text);

// The trimmed, non-empty pieces joined into sentences: ". " between them, or only " " after a
// piece that ends in ".", "!", "?" or "…". No final full stop is added.
QString sentences(const QStringList& texts);

}  // namespace SafeText
