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
// Whether first-strong isolates and their pops pass: only for a text already made of isolated
// pieces (what the app hands the host's toasts), whose own isolates must stay.
enum class OwnIsolates { shown, kept };
// Running text that quotes names (the agent's notices): every explicit formatting character is
// shown as in `exposed`; a directional mark is shown only inside or at the edge of a word that
// looks like a file name (an inner ".", or a "/" or "\\"), and elsewhere stays as text.
QString exposedInText(const QString& text, OwnIsolates isolates = OwnIsolates::shown);

// The neutralised text between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE: it keeps its own
// direction and cannot move what stands beside it. Empty stays empty.
QString isolated(const QString& text);
// A file or device name as one isolate, its formatting characters in view.
QString isolatedName(const QString& name);
// The non-empty parts, each isolated, joined by `separator` (our own words).
QString joined(const QStringList& parts, const QString& separator);

// The isolates of `text` still open at `position`, outermost first, as initiators to put before a
// line that starts there: a wrapped line is laid out alone and would lose them. A first-strong
// isolate comes back as the direction its whole content takes.
QString openIsolatesAt(const QString& text, qsizetype position);

}  // namespace ItsmBidi
