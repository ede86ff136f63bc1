#pragma once
// Text of a toast fitted to its fixed width: words wrap, a word wider than the line (an address,
// a path) breaks anywhere, at most `maxLines` lines are kept and text left over ends the last
// line in "…". The lines come back joined by "\n", each no wider than `width`.

#include <QFont>
#include <QString>

QString fitToastText(const QString& text, const QFont& font, int width, int maxLines);
