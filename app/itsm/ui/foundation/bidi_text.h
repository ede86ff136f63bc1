#pragma once
// Text from outside (the agent's notices, file and device names, the organisation's titles and
// team names, the support server's strings) may carry the characters that reorder what is drawn
// around them: an override inside "invoice_<RLO>fdp.exe" draws it as "invoice_exe.pdf", and a
// right-to-left name beside a time pulls the time apart. These rules keep such text in its
// place: its explicit formatting characters are dropped or shown, and each piece joined with
// others is drawn as an isolate of its own. Right-to-left letters keep their own direction.

#include <QString>
#include <QStringList>

namespace ItsmBidi {

// An explicit embedding, override or isolate: U+202A–U+202E, U+2066–U+2069.
bool isExplicitFormatting(QChar unit);
// A directional mark: U+200E, U+200F, U+061C.
bool isDirectionalMark(QChar unit);

// `text` without its explicit embeddings, overrides and isolates. Directional marks stay: they
// move nothing outside the isolate the text is drawn in.
QString neutralised(const QString& text);
// `text` with every explicit formatting character and every directional mark replaced by a
// visible tag such as "⟪U+202E⟫", so a crafted name shows its real order and that it is crafted.
QString exposed(const QString& text);

// The neutralised text between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE: it keeps its own
// direction and cannot move what stands beside it. Empty stays empty.
QString isolated(const QString& text);
// A file or device name as one isolate, its formatting characters in view.
QString isolatedName(const QString& name);
// The non-empty parts, each isolated, joined by `separator` (our own words).
QString joined(const QStringList& parts, const QString& separator);

}  // namespace ItsmBidi
