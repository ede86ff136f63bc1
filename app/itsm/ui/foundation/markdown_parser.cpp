#include "app/itsm/ui/foundation/markdown_parser.h"

#include "app/itsm/model/link_policy.h"

namespace {

// The patterns of the dialect, written as small scanners. Each starts with up to three white
// space characters followed by a character that is never white space, so a scan never needs to
// back up.

bool isSpace(QChar c) { return c.isSpace(); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

qsizetype skipSpaces(const QString& s, qsizetype at) {
    while (at < s.size() && isSpace(s[at])) ++at;
    return at;
}

// Where the first non-space character stands when at most three spaces lead, else -1.
qsizetype indentEnd(const QString& s) {
    const qsizetype at = skipSpaces(s, 0);
    return at <= 3 ? at : -1;
}

// One quote marker ("^\s{0,3}>\s?"): its length, or -1.
qsizetype quoteMarker(const QString& s) {
    const qsizetype at = indentEnd(s);
    if (at < 0 || at >= s.size() || s[at] != u'>') return -1;
    return at + 1 < s.size() && isSpace(s[at + 1]) ? at + 2 : at + 1;
}

struct Unquoted {
    QString content;
    int markers = 0;
};

Unquoted unquote(const QString& line) {
    Unquoted result{line, 0};
    for (qsizetype length = quoteMarker(result.content); length >= 0; length = quoteMarker(result.content)) {
        result.content.remove(0, length);
        ++result.markers;
    }
    return result;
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
    qsizetype at = from;
    while (at < text.size()) {
        at = text.indexOf(u'`', at);
        if (at < 0) return -1;
        qsizetype end = at;
        while (end < text.size() && text[end] == u'`') ++end;
        if (end - at == count) return at;
        at = end;  // a longer or shorter run is skipped whole
    }
    return -1;
}

std::optional<MdDestination> _destination(const QString& text, qsizetype from) {
    const auto isLinkSpace = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; };
    qsizetype at = from;
    while (at < text.size() && isLinkSpace(text[at])) ++at;
    if (at >= text.size() || text[at] == u')') return std::nullopt;
    QString destination;
    if (text[at] == u'<') {
        const qsizetype close = text.indexOf(u'>', at + 1);
        if (close < 0) return std::nullopt;
        destination = text.mid(at + 1, close - at - 1);
        if (destination.contains(u'<') || destination.contains(u'\n')) return std::nullopt;
        at = close + 1;
    } else {
        const qsizetype start = at;
        int depth = 0;
        for (; at < text.size(); ++at) {
            const QChar c = text[at];
            if (c == u'\\') {
                ++at;
                continue;
            }
            if (c == u'(') {
                ++depth;
            } else if (c == u')') {
                if (depth == 0) break;
                --depth;
            } else if (isLinkSpace(c)) {
                if (depth > 0) return std::nullopt;
                break;
            }
        }
        if (at > text.size()) at = text.size();  // a trailing backslash
        if (at >= text.size() && depth > 0) return std::nullopt;
        destination = text.mid(start, at - start);
    }
    at = skipSpaces(text, at);
    if (at < text.size() && text[at] == u')') return MdDestination{destination, at + 1};
    if (at >= text.size()) return std::nullopt;
    const QChar open = text[at];
    if (open != u'"' && open != u'\'' && open != u'(') return std::nullopt;
    const qsizetype close = text.indexOf(open == u'(' ? u')' : open, at + 1);
    if (close < 0) return std::nullopt;
    at = skipSpaces(text, close + 1);
    if (at < text.size() && text[at] == u')') return MdDestination{destination, at + 1};
    return std::nullopt;
}

std::vector<MdInline> inlines(const QString& text, const MdDefinitions& definitions) {
    std::vector<MdInline> out;
    QString buffer;
    bool bold = false;
    bool italic = false;
    // "Another one later" is a question about the last occurrence: answered once.
    const qsizetype lastDoubleStar = text.lastIndexOf(QStringLiteral("**"));
    const qsizetype lastStar = text.lastIndexOf(u'*');
    bool noCloseBracket = false;

    const auto flushText = [&] {
        if (buffer.isEmpty()) return;
        out.push_back(MdInline{buffer, bold, italic, std::nullopt, false});
        buffer.clear();
    };
    const auto addLink = [&](const QString& label, const QString& target) {
        flushText();
        out.push_back(MdInline{label, bold, italic, target, false});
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
            const qsizetype close = _closingTicks(text, end, count);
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
        if (c == u'[' && !noCloseBracket) {
            const qsizetype close = text.indexOf(u']', i + 1);
            if (close < 0) noCloseBracket = true;
            if (close > i + 1) {
                const QString label = text.mid(i + 1, close - i - 1);
                const QChar after = close + 1 < n ? text[close + 1] : QChar();
                if (after == u'(') {
                    if (const auto destination = _destination(text, close + 2)) {
                        addLink(label, destination->destination);
                        i = destination->end;
                        continue;
                    }
                } else if (after == u'[') {
                    const qsizetype refClose = text.indexOf(u']', close + 2);
                    if (refClose >= 0) {
                        const QString reference = text.mid(close + 2, refClose - close - 2).trimmed();
                        const QString key = (reference.isEmpty() ? label : reference).toLower();
                        if (const auto found = definitions.constFind(key); found != definitions.constEnd()) {
                            addLink(label, *found);
                            i = refClose + 1;
                            continue;
                        }
                    }
                } else if (const auto found = definitions.constFind(label.toLower()); found != definitions.constEnd()) {
                    addLink(label, *found);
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
