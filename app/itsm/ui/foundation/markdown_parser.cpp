#include "app/itsm/ui/foundation/markdown_parser.h"

#include <QSet>

#include <algorithm>
#include <cstdint>

#include "app/itsm/model/link_policy.h"

namespace {

// The patterns of the dialect, written as small scanners. Each starts with up to three white
// space characters followed by a character that is never white space, so a scan never needs to
// back up.

bool isSpace(QChar c) { return c.isSpace(); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

qsizetype skipSpaces(QStringView s, qsizetype at) {
    while (at < s.size() && isSpace(s[at])) ++at;
    return at;
}

// Where the first non-space character stands when at most three spaces lead, else -1.
qsizetype indentEnd(QStringView s) {
    const qsizetype at = skipSpaces(s, 0);
    return at <= 3 ? at : -1;
}

// One quote marker ("^\s{0,3}>\s?"): its length, or -1.
qsizetype quoteMarker(QStringView s) {
    const qsizetype at = indentEnd(s);
    if (at < 0 || at >= s.size() || s[at] != u'>') return -1;
    return at + 1 < s.size() && isSpace(s[at + 1]) ? at + 2 : at + 1;
}

struct Unquoted {
    QString content;
    int markers = 0;
};

Unquoted unquote(const QString& line) {
    // Markers are counted from a moving start and cut once: a line of many markers stays linear.
    qsizetype start = 0;
    int markers = 0;
    for (qsizetype length = quoteMarker(QStringView(line).mid(start)); length >= 0; length = quoteMarker(QStringView(line).mid(start))) {
        start += length;
        ++markers;
    }
    return Unquoted{start == 0 ? line : line.mid(start), markers};
}

// "^\s{0,3}(`{3,}|~{3,})": the fence run, or empty.
QString fenceOf(const QString& s) {
    const qsizetype at = indentEnd(s);
    if (at < 0 || at >= s.size() || (s[at] != u'`' && s[at] != u'~')) return {};
    qsizetype end = at;
    while (end < s.size() && s[end] == s[at]) ++end;
    return end - at >= 3 ? s.mid(at, end - at) : QString();
}

// After "-" or "1." the marker needs white space; the text starts after all of it.
std::optional<qsizetype> afterMarkerSpace(const QString& s, qsizetype at) {
    if (at >= s.size() || !isSpace(s[at])) return std::nullopt;
    return skipSpaces(s, at);
}

// "^\s{0,3}-\s+(.*)$": where the bullet's text starts.
std::optional<qsizetype> bulletText(const QString& s) {
    const qsizetype at = indentEnd(s);
    if (at < 0 || at >= s.size() || s[at] != u'-') return std::nullopt;
    return afterMarkerSpace(s, at + 1);
}

struct Numbered {
    int number = 0;
    qsizetype textStart = 0;
};

// "^\s{0,3}(\d{1,3})\.\s+(.*)$".
std::optional<Numbered> numberedText(const QString& s) {
    const qsizetype at = indentEnd(s);
    if (at < 0) return std::nullopt;
    qsizetype end = at;
    while (end < s.size() && end - at < 4 && isAsciiDigit(s[end])) ++end;
    const qsizetype digits = end - at;
    if (digits < 1 || digits > 3 || end >= s.size() || s[end] != u'.') return std::nullopt;
    const auto text = afterMarkerSpace(s, end + 1);
    if (!text) return std::nullopt;
    return Numbered{s.mid(at, digits).toInt(), *text};
}

// "^\s{0,3}(?:-|\d{1,3}\.)\s+": the marker's length with its white space, or 0.
qsizetype listMarker(const QString& s) {
    if (const auto bullet = bulletText(s)) return *bullet;
    if (const auto numbered = numberedText(s)) return numbered->textStart;
    return 0;
}

// "\s*" destination title? "\s*$": the destination as written, when the rest is only that.
std::optional<QString> definitionTarget(const QString& s, qsizetype at) {
    at = skipSpaces(s, at);
    if (at >= s.size()) return std::nullopt;
    const qsizetype start = at;
    if (s[at] == u'<') {
        ++at;
        while (at < s.size() && s[at] != u'<' && s[at] != u'>' && !isSpace(s[at])) ++at;
        if (at >= s.size() || s[at] != u'>') return std::nullopt;
        ++at;
    } else {
        while (at < s.size() && !isSpace(s[at])) ++at;
    }
    const QString destination = s.mid(start, at - start);
    qsizetype rest = skipSpaces(s, at);
    if (rest == s.size()) return destination;
    if (rest == at) return std::nullopt;  // a title needs white space before it
    const QChar open = s[rest];
    const QChar close = open == u'(' ? u')' : open;
    if (open != u'"' && open != u'\'' && open != u'(') return std::nullopt;
    const qsizetype closing = s.indexOf(close, rest + 1);
    if (closing < 0) return std::nullopt;
    if (skipSpaces(s, closing + 1) != s.size()) return std::nullopt;
    return destination;
}

// "\s{0,3}\[label\]:" at the start: the label and where the text after ":" starts.
std::optional<std::pair<QString, qsizetype>> definitionHead(const QString& s) {
    const qsizetype at = indentEnd(s);
    if (at < 0 || at >= s.size() || s[at] != u'[') return std::nullopt;
    const qsizetype close = s.indexOf(u']', at + 1);
    if (close <= at + 1 || close + 1 >= s.size() || s[close + 1] != u':') return std::nullopt;
    return std::make_pair(s.mid(at + 1, close - at - 1), close + 2);
}

// The one-line definition: label and destination as written.
std::optional<std::pair<QString, QString>> oneLineDefinition(const QString& s) {
    const auto head = definitionHead(s);
    if (!head) return std::nullopt;
    const auto destination = definitionTarget(s, head->second);
    if (!destination) return std::nullopt;
    return std::make_pair(head->first, *destination);
}

// The first line of a two-line definition: its label.
std::optional<QString> definitionLabel(const QString& s) {
    const auto head = definitionHead(s);
    if (!head || skipSpaces(s, head->second) != s.size()) return std::nullopt;
    return head->first;
}

QString trimEnd(const QString& s) {
    qsizetype end = s.size();
    while (end > 0 && isSpace(s[end - 1])) --end;
    return s.left(end);
}

bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) || (u >= 123 && u <= 126);
}


// The first `c` at or after a position, remembered: the scans of one text ask from positions
// that mostly grow, so each stretch of text is searched once, and a search that found nothing
// is not repeated.
class NextOf {
public:
    NextOf(const QString& text, QChar c) : text_(text), c_(c), asked_(text.size()) {}

    qsizetype from(qsizetype at) {
        if (at >= text_.size()) return -1;
        if (at >= asked_ && (found_ < 0 || at <= found_)) return found_;  // nothing before found_
        if (at < asked_) {
            // Only the stretch not yet searched.
            const qsizetype before = QStringView(text_).mid(at, asked_ - at).indexOf(c_);
            asked_ = at;
            if (before >= 0) found_ = at + before;
            return found_;
        }
        asked_ = at;
        found_ = text_.indexOf(c_, at);
        return found_;
    }

private:
    const QString& text_;
    QChar c_;
    qsizetype asked_;       // nothing is known before it
    qsizetype found_ = -1;  // the first `c` at or after asked_, or -1 for none
};

// Every maximal run of backticks by its length, in text order: a closing run is found without
// walking the text again.
class TickRuns {
public:
    explicit TickRuns(const QString& text) : text_(text) {}

    qsizetype closing(qsizetype from, qsizetype count) {
        // `from` inside a run: what is left of that run comes first.
        if (const qsizetype rest = restOfRun(from); rest > 0) {
            if (rest == count) return from;
            from += rest;
        }
        if (!indexed_) index();
        const auto runs = byLength_.constFind(count);
        if (runs == byLength_.constEnd()) return -1;
        const auto at = std::lower_bound(runs->begin(), runs->end(), from);
        return at != runs->end() ? *at : -1;
    }

private:
    void index() {
        indexed_ = true;
        for (qsizetype at = text_.indexOf(u'`'); at >= 0;) {
            qsizetype end = at;
            while (end < text_.size() && text_[end] == u'`') ++end;
            byLength_[end - at].push_back(at);
            at = text_.indexOf(u'`', end);
        }
    }

    // The backticks from `from` to the end of a run that started before it, or 0.
    qsizetype restOfRun(qsizetype from) const {
        if (from <= 0 || from >= text_.size() || text_[from] != u'`' || text_[from - 1] != u'`') return 0;
        qsizetype end = from;
        while (end < text_.size() && text_[end] == u'`') ++end;
        return end - from;
    }

    const QString& text_;
    bool indexed_ = false;
    QHash<qsizetype, std::vector<qsizetype>> byLength_;
};

// The bare form of an inline destination, for every start at once. Escapes read the same from
// every start a destination can have in a text (after "(" or a link space, never just after a
// backslash), so one pass from the start of the text, or from `origin`, gives each position its
// parenthesis height; a destination from `s` ends at the first ")"
// that brings the height below the height at `s`, or at the first link space or the end of
// the text, where it fails unless the height is back to that at `s`.
class BareDestinations {
public:
    explicit BareDestinations(const QString& text, qsizetype origin = 0) {
        const auto n = static_cast<std::size_t>(text.size());
        height_.resize(n + 1);
        nextStop_.resize(n + 1);
        nextDrop_.resize(n + 1);
        std::vector<bool> escaped(n + 1, false);
        for (std::size_t p = 0; p < n; ++p) {
            const QChar c = text[static_cast<qsizetype>(p)];
            const bool active = !escaped[p] || static_cast<qsizetype>(p) == origin;
            escaped[p + 1] = active && c == u'\\';
            height_[p + 1] = height_[p] + (active && c == u'(' ? 1 : 0) - (active && c == u')' ? 1 : 0);
        }
        // From the end: the next link space, and the next ")" at each height.
        std::vector<std::int32_t> dropAt(2 * n + 3, static_cast<std::int32_t>(n));
        const auto level = [&](std::size_t p) { return static_cast<std::size_t>(height_[p] + static_cast<std::int32_t>(n) + 1); };
        nextStop_[n] = static_cast<std::int32_t>(n);
        nextDrop_[n] = static_cast<std::int32_t>(n);
        for (std::size_t p = n; p-- > 0;) {
            const QChar c = text[static_cast<qsizetype>(p)];
            const bool active = !escaped[p] || static_cast<qsizetype>(p) == origin;
            nextStop_[p] = active && isLinkSpace(c) ? static_cast<std::int32_t>(p) : nextStop_[p + 1];
            if (active && c == u')') dropAt[level(p)] = static_cast<std::int32_t>(p);
            nextDrop_[p] = dropAt[level(p)];
        }
    }

    // Where the destination starting at `from` ends, or -1 when parentheses stay open.
    qsizetype end(qsizetype from) const {
        const auto s = static_cast<std::size_t>(from);
        const std::size_t stop = static_cast<std::size_t>(nextStop_[s]);
        const std::size_t drop = static_cast<std::size_t>(nextDrop_[s]);
        if (drop < stop) return static_cast<qsizetype>(drop);
        return height_[stop] > height_[s] ? -1 : static_cast<qsizetype>(stop);
    }

    static bool isLinkSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }

private:
    std::vector<std::int32_t> height_;    // unescaped "(" less ")" before each position
    std::vector<std::int32_t> nextStop_;  // the first unescaped link space at or after it, or the end
    std::vector<std::int32_t> nextDrop_;  // the first unescaped ")" at or after it at its height, or the end
};

// The inline destination scanner of one text, with what its searches learnt kept between calls.
class InlineScan {
public:
    // `origin`: where escapes start to count (see BareDestinations).
    explicit InlineScan(const QString& text, qsizetype origin = 0)
        : text_(text), origin_(origin), ticks_(text), angleClose_(text, u'>'), angleOpen_(text, u'<'), lineFeed_(text, u'\n'),
          doubleQuote_(text, u'"'), singleQuote_(text, u'\''), parenthesis_(text, u')') {}

    TickRuns& ticks() { return ticks_; }

    std::optional<MdDestination> destination(qsizetype from) {
        qsizetype at = from;
        while (at < text_.size() && BareDestinations::isLinkSpace(text_[at])) ++at;
        if (at >= text_.size() || text_[at] == u')') return std::nullopt;
        qsizetype start = at;
        qsizetype end = 0;
        if (text_[at] == u'<') {
            const qsizetype close = angleClose_.from(at + 1);
            if (close < 0) return std::nullopt;
            const qsizetype open = angleOpen_.from(at + 1);
            const qsizetype feed = lineFeed_.from(at + 1);
            if ((open >= 0 && open < close) || (feed >= 0 && feed < close)) return std::nullopt;
            start = at + 1;
            end = close;
            at = close + 1;
        } else {
            if (!bare_) bare_.emplace(text_, origin_);
            end = bare_->end(at);
            if (end < 0) return std::nullopt;
            at = end;
        }
        at = skipSpaces(text_, at);
        if (at < text_.size() && text_[at] == u')') return MdDestination{text_.mid(start, end - start), at + 1};
        if (at >= text_.size()) return std::nullopt;
        const QChar open = text_[at];
        NextOf* closer = open == u'"' ? &doubleQuote_ : open == u'\'' ? &singleQuote_ : open == u'(' ? &parenthesis_ : nullptr;
        if (closer == nullptr) return std::nullopt;
        const qsizetype close = closer->from(at + 1);
        if (close < 0) return std::nullopt;
        at = skipSpaces(text_, close + 1);
        if (at < text_.size() && text_[at] == u')') return MdDestination{text_.mid(start, end - start), at + 1};
        return std::nullopt;
    }

private:
    const QString& text_;
    qsizetype origin_;
    TickRuns ticks_;
    std::optional<BareDestinations> bare_;
    NextOf angleClose_, angleOpen_, lineFeed_, doubleQuote_, singleQuote_, parenthesis_;
};

// Whether the text from a "[" to its "]", lower-cased, is a defined label. Every "[" closed by
// the same "]" has a label that ends there, so the labels of one "]" are the suffixes of one
// stretch: that stretch is walked backwards once, hashing each suffix as it grows, and only a
// suffix whose hash and length are those of a definition is compared for real. The walk stops
// at the length of the longest label, so the whole text is walked at most once.
class LabelMatcher {
public:
    LabelMatcher(const QString& text, const MdDefinitions& definitions) : text_(text), definitions_(definitions) {
        for (auto it = definitions.constBegin(); it != definitions.constEnd(); ++it) {
            longest_ = std::max(longest_, it.key().size());
            keys_.insert(mix(hashOf(it.key()), it.key().size()));
        }
    }

    // The destination of the label text [start, close), or none.
    std::optional<QString> destination(qsizetype start, qsizetype close) {
        if (definitions_.isEmpty() || close - start > longest_) return std::nullopt;  // lower case is never shorter
        if (close != walked_) walk(close);
        if (!candidates_.contains(start)) return std::nullopt;
        const auto found = definitions_.constFind(text_.mid(start, close - start).toLower());
        return found != definitions_.constEnd() ? std::optional(*found) : std::nullopt;
    }

private:
    static constexpr quint64 kBase = 1000003;
    static quint64 mix(quint64 hash, qsizetype length) { return hash ^ (static_cast<quint64>(length) * 0x9E3779B97F4A7C15ULL); }
    // Sum of unit × base^position: a unit put in front multiplies the rest by the base once.
    static quint64 hashOf(QStringView s) {
        quint64 hash = 0;
        for (qsizetype k = s.size(); k-- > 0;) hash = s[k].unicode() + kBase * hash;
        return hash;
    }

    void walk(qsizetype close) {
        walked_ = close;
        candidates_.clear();
        quint64 hash = 0;
        qsizetype length = 0;  // of the lower-cased suffix
        for (qsizetype at = close; at > 0 && length <= longest_;) {
            qsizetype step = 1;
            if (text_[at - 1].isLowSurrogate() && at >= 2 && text_[at - 2].isHighSurrogate()) step = 2;
            if (step == 1 && text_[at - 1] == u']') break;  // no label reaches over a "]"
            const QString lower = text_.mid(at - step, step).toLower();
            for (qsizetype k = lower.size(); k-- > 0;) hash = lower[k].unicode() + kBase * hash;
            length += lower.size();
            at -= step;
            if (keys_.contains(mix(hash, length))) candidates_.insert(at);
        }
    }

    const QString& text_;
    const MdDefinitions& definitions_;
    qsizetype longest_ = 0;
    QSet<quint64> keys_;
    qsizetype walked_ = -1;
    QSet<qsizetype> candidates_;
};


}  // namespace

namespace ItsmMarkdownParser {

QStringList _lines(const QString& text) {
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return unified.split(u'\n');
}

QString _stripQuotes(const QString& line) { return unquote(line).content; }

QString _unbracket(const QString& destination) {
    if (destination.size() >= 2 && destination.startsWith(u'<') && destination.endsWith(u'>'))
        return destination.mid(1, destination.size() - 2);
    return destination;
}

std::optional<MdDefinition> _definitionAt(const QStringList& lines, qsizetype index) {
    if (index < 0 || index >= lines.size()) return std::nullopt;
    QString content = _stripQuotes(lines[index]);
    content.remove(0, listMarker(content));
    if (const auto one = oneLineDefinition(content)) return MdDefinition{one->first, _unbracket(one->second), 1};
    const auto label = definitionLabel(content);
    if (!label || index + 1 >= lines.size()) return std::nullopt;
    const auto destination = definitionTarget(_stripQuotes(lines[index + 1]), 0);
    if (!destination) return std::nullopt;
    return MdDefinition{*label, _unbracket(*destination), 2};
}

MdDefinitions definitions(const QString& text) {
    MdDefinitions found;
    const QStringList lines = _lines(text);
    for (qsizetype i = 0; i < lines.size();) {
        const auto definition = _definitionAt(lines, i);
        if (!definition) {
            ++i;
            continue;
        }
        const QString key = definition->label.trimmed().toLower();
        if (!found.contains(key)) found.insert(key, definition->destination);
        i += definition->lines;
    }
    return found;
}

std::vector<MdBlock> blocks(const QString& text) {
    std::vector<MdBlock> out;
    QStringList pending;
    int depth = 0;
    QString fence;  // empty: no fence open
    QStringList fenceLines;

    const auto flush = [&] {
        if (pending.isEmpty()) return;
        out.push_back(MdBlock{MdBlockKind::paragraph, pending.join(u'\n'), 0, depth, false});
        pending.clear();
    };
    const auto closeFence = [&] {
        out.push_back(MdBlock{MdBlockKind::paragraph, fenceLines.join(u'\n'), 0, depth, true});
        fence.clear();
        fenceLines.clear();
    };

    const QStringList lines = _lines(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Unquoted line = unquote(lines[i]);
        const int lineDepth = std::min(line.markers, 2);
        if (!fence.isEmpty()) {
            if (lineDepth == depth) {
                fenceLines << trimEnd(line.content);
                const QString trimmed = line.content.trimmed();
                if (trimmed.size() >= fence.size() && trimmed.count(fence[0]) == trimmed.size()) closeFence();
                continue;
            }
            closeFence();
        }
        if (lineDepth != depth) {
            flush();
            depth = lineDepth;
        }
        const QString content = trimEnd(line.content);
        if (const QString opened = fenceOf(content); !opened.isEmpty()) {
            flush();
            fence = opened;
            fenceLines = QStringList{content};
            continue;
        }
        if (const auto definition = _definitionAt(lines, i)) {
            flush();
            i += definition->lines - 1;
            continue;
        }
        const QString trimmed = content.trimmed();
        if (trimmed.isEmpty()) {
            flush();
            continue;
        }
        if (const auto start = bulletText(content)) {
            flush();
            const QString item = content.mid(*start);
            if (!oneLineDefinition(item)) out.push_back(MdBlock{MdBlockKind::bullet, item.trimmed(), 0, depth, false});
            continue;
        }
        if (const auto numbered = numberedText(content)) {
            flush();
            const QString item = content.mid(numbered->textStart);
            if (!oneLineDefinition(item))
                out.push_back(MdBlock{MdBlockKind::numbered, item.trimmed(), numbered->number, depth, false});
            continue;
        }
        if (!out.empty() && pending.isEmpty() && out.back().kind != MdBlockKind::paragraph && out.back().depth == depth &&
            content.size() >= 2 && isSpace(content[0]) && isSpace(content[1])) {
            out.back().text += u' ' + trimmed;
            continue;
        }
        pending << trimmed;
    }
    if (!fence.isEmpty()) closeFence();
    flush();
    return out;
}

qsizetype _closingTicks(const QString& text, qsizetype from, qsizetype count) {
    return TickRuns(text).closing(from, count);
}

std::optional<MdDestination> _destination(const QString& text, qsizetype from) {
    // A scan of its own starts reading escapes where the destination starts.
    qsizetype start = from;
    while (start < text.size() && BareDestinations::isLinkSpace(text[start])) ++start;
    InlineScan scan(text, start);
    return scan.destination(from);
}

std::vector<MdInline> inlines(const QString& text, const MdDefinitions& definitions) {
    std::vector<MdInline> out;
    QString buffer;
    bool bold = false;
    bool italic = false;
    // "Another one later" is a question about the last occurrence: answered once.
    const qsizetype lastDoubleStar = text.lastIndexOf(QStringLiteral("**"));
    const qsizetype lastStar = text.lastIndexOf(u'*');
    InlineScan scan(text);
    LabelMatcher labels(text, definitions);
    NextOf closeOfLabel(text, u']');
    NextOf closeOfReference(text, u']');
    // The reference after one "]" is the same for every "[" that closes there.
    qsizetype referenceOf = -1;
    qsizetype referenceClose = -1;  // -1: no "]" ends the reference
    QString referenceKey;           // trimmed and lower-cased

    const auto flushText = [&] {
        if (buffer.isEmpty()) return;
        out.push_back(MdInline{buffer, bold, italic, std::nullopt, false});
        buffer.clear();
    };
    const auto addLink = [&](qsizetype labelStart, qsizetype labelEnd, const QString& target) {
        flushText();
        out.push_back(MdInline{text.mid(labelStart, labelEnd - labelStart), bold, italic, target, false});
    };

    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\\' && i + 1 < n && isAsciiPunctuation(text[i + 1])) {
            buffer += text[i + 1];
            i += 2;
            continue;
        }
        if (c == u'*' && i + 1 < n && text[i + 1] == u'*' && (bold || lastDoubleStar >= i + 3)) {
            flushText();
            bold = !bold;
            i += 2;
            continue;
        }
        if (c == u'*' && (italic || (lastStar >= i + 2 && i + 1 < n && !isSpace(text[i + 1])))) {
            flushText();
            italic = !italic;
            i += 1;
            continue;
        }
        if (c == u'`') {
            qsizetype end = i;
            while (end < n && text[end] == u'`') ++end;
            const qsizetype count = end - i;
            const qsizetype close = scan.ticks().closing(end, count);
            if (close >= 0) {
                flushText();
                out.push_back(MdInline{text.mid(end, close - end), false, false, std::nullopt, true});
                i = close + count;
            } else {
                buffer += text.mid(i, count);
                i = end;
            }
            continue;
        }
        if (c == u'!' && i + 1 < n && text[i + 1] == u'[') {
            buffer += QStringLiteral("![");
            i += 2;
            continue;
        }
        if (c == u'[') {
            const qsizetype close = closeOfLabel.from(i + 1);
            if (close > i + 1) {
                const QChar after = close + 1 < n ? text[close + 1] : QChar();
                if (after == u'(') {
                    if (const auto destination = scan.destination(close + 2)) {
                        addLink(i + 1, close, destination->destination);
                        i = destination->end;
                        continue;
                    }
                } else if (after == u'[') {
                    if (referenceOf != close) {
                        referenceOf = close;
                        referenceClose = closeOfReference.from(close + 2);
                        if (referenceClose >= 0) referenceKey = text.mid(close + 2, referenceClose - close - 2).trimmed().toLower();
                    }
                    if (referenceClose >= 0) {
                        std::optional<QString> found;
                        if (referenceKey.isEmpty()) {
                            found = labels.destination(i + 1, close);
                        } else if (const auto hit = definitions.constFind(referenceKey); hit != definitions.constEnd()) {
                            found = *hit;
                        }
                        if (found) {
                            addLink(i + 1, close, *found);
                            i = referenceClose + 1;
                            continue;
                        }
                    }
                } else if (const auto found = labels.destination(i + 1, close)) {
                    addLink(i + 1, close, *found);
                    i = close + 1;
                    continue;
                }
            }
        }
        buffer += c;
        ++i;
    }
    flushText();
    return out;
}

std::optional<QUrl> safeTarget(const std::optional<QString>& target) {
    if (!target) return std::nullopt;
    const QString trimmed = target->trimmed();
    if (LinkPolicy::hasAsciiPrefix(trimmed) && !LinkPolicy::isStrictHttps(trimmed)) return std::nullopt;
    if (trimmed.contains(u'\\')) return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = LinkPolicy::asciiLower(url.scheme());
    if (scheme == u"https" && !url.host().isEmpty()) return url;
    if (scheme == u"mailto" && !url.path().isEmpty()) return url;
    return std::nullopt;
}

}  // namespace ItsmMarkdownParser
