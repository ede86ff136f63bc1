#pragma once
// The small markdown dialect of organisation text, as pure text processing: paragraphs, bullet
// and numbered items, fenced text kept as written, quotes two levels deep, link definitions,
// and inside blocks bold, italic, code spans, backslash escapes and links. Whatever the dialect
// does not know stays text. Every scan is linear or close to it, since campaign bodies arrive
// from outside and are parsed on every build.
//
// White space is what QChar::isSpace counts; digits are the ASCII digits only.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

enum class MdBlockKind { paragraph, bullet, numbered };

struct MdBlock {
    MdBlockKind kind = MdBlockKind::paragraph;
    QString text;      // the source text, lines joined with LF
    int number = 0;    // numbered items: the number as written
    int depth = 0;     // quote depth, 0 to 2
    bool verbatim = false;  // fenced text: shown as written
    bool operator==(const MdBlock&) const = default;
};

struct MdInline {
    QString text{};
    bool bold = false;
    bool italic = false;
    std::optional<QString> target{};  // a link's destination as written
    bool code = false;
    bool operator==(const MdInline&) const = default;
};

// Link label (trimmed, lower-cased) → destination.
using MdDefinitions = QHash<QString, QString>;

struct MdDefinition {
    QString label;        // as written
    QString destination;  // angle brackets removed
    int lines = 1;        // one or two
};

struct MdDestination {
    QString destination;
    qsizetype end = 0;  // just after the closing ")"
};

namespace ItsmMarkdownParser {

std::vector<MdBlock> blocks(const QString& text);
MdDefinitions definitions(const QString& text);
std::vector<MdInline> inlines(const QString& text, const MdDefinitions& definitions);
// A strict https address with a host, or a mailto address with a recipient; nothing else.
std::optional<QUrl> safeTarget(const std::optional<QString>& target);

// The pieces, public for their tests.
std::optional<MdDestination> _destination(const QString& text, qsizetype from);
// The start of the first run of exactly `count` backticks at or after `from`, or -1.
qsizetype _closingTicks(const QString& text, qsizetype from, qsizetype count);
std::optional<MdDefinition> _definitionAt(const QStringList& lines, qsizetype index);
QString _stripQuotes(const QString& line);
QString _unbracket(const QString& destination);
// The lines both parsers work on: CR LF becomes LF, then split at LF.
QStringList _lines(const QString& text);

}  // namespace ItsmMarkdownParser
