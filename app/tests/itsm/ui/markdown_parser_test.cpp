#include <gtest/gtest.h>

#include "app/itsm/ui/foundation/markdown_parser.h"

namespace {

using ItsmMarkdownParser::blocks;
using ItsmMarkdownParser::definitions;
using ItsmMarkdownParser::inlines;
using ItsmMarkdownParser::safeTarget;

MdBlock paragraph(QString text, int depth = 0, bool verbatim = false) {
    return MdBlock{MdBlockKind::paragraph, std::move(text), 0, depth, verbatim};
}
MdBlock bullet(QString text, int depth = 0) { return MdBlock{MdBlockKind::bullet, std::move(text), 0, depth, false}; }
MdBlock numbered(int number, QString text) { return MdBlock{MdBlockKind::numbered, std::move(text), number, 0, false}; }

MdInline plain(QString text) { return MdInline{std::move(text)}; }
MdInline bold(QString text) { return MdInline{std::move(text), true}; }
MdInline italic(QString text) { return MdInline{std::move(text), false, true}; }
MdInline code(QString text) { return MdInline{std::move(text), false, false, std::nullopt, true}; }
MdInline link(QString label, QString target) { return MdInline{std::move(label), false, false, std::move(target)}; }

std::string describe(const std::vector<MdBlock>& list) {
    std::string out;
    for (const MdBlock& b : list)
        out += "[" + std::to_string(static_cast<int>(b.kind)) + " d" + std::to_string(b.depth) + " n" + std::to_string(b.number) +
               (b.verbatim ? " v" : "") + " '" + b.text.toStdString() + "'] ";
    return out;
}

std::string describe(const std::vector<MdInline>& list) {
    std::string out;
    for (const MdInline& i : list)
        out += "[" + std::string(i.bold ? "b" : "") + (i.italic ? "i" : "") + (i.code ? "c" : "") + " '" + i.text.toStdString() +
               "'" + (i.target ? " -> " + i.target->toStdString() : "") + "] ";
    return out;
}

struct BlockCase {
    const char* name;
    QString text;
    std::vector<MdBlock> expected;
};

TEST(MarkdownBlocks, Table) {
    const std::vector<BlockCase> cases = {
        {"two lines make one paragraph", "Hello\nworld", {paragraph("Hello\nworld")}},
        {"CR LF counts as LF", "Hello\r\nworld", {paragraph("Hello\nworld")}},
        {"a blank line parts paragraphs", "one\n\n  \ntwo", {paragraph("one"), paragraph("two")}},
        {"an indented line continues a bullet", "- one\n  two\n- three", {bullet("one two"), bullet("three")}},
        {"an unindented line after a bullet is a paragraph", "- one\ntwo\n- three", {bullet("one"), paragraph("two"), bullet("three")}},
        {"a marker indented four is continuation text", "- item\n    - sub", {bullet("item - sub")}},
        {"numbers are kept as written", "1. a\n1. b", {numbered(1, "a"), numbered(1, "b")}},
        {"four digits are no number", "1234. x", {paragraph("1234. x")}},
        {"a marker needs white space", "-x\n1.x", {paragraph("-x\n1.x")}},
        {"a fence keeps its lines and markup", "```\n*x*\n```", {paragraph("```\n*x*\n```", 0, true)}},
        {"a longer closing fence closes", "~~~\na\n~~~~~", {paragraph("~~~\na\n~~~~~", 0, true)}},
        {"another fence character does not close", "```\n~~~\nb", {paragraph("```\n~~~\nb", 0, true)}},
        {"an unclosed fence runs to the end", "text\n```\na\n\nb", {paragraph("text"), paragraph("```\na\n\nb", 0, true)}},
        {"a fence in a quote ends outside it", "> ```\n> a\nb", {paragraph("```\na", 1, true), paragraph("b")}},
        {"quotes nest and depth stops at two", "> a\n> > b\n> > > c", {paragraph("a", 1), paragraph("b\nc", 2)}},
        {"quote markers allow three spaces", "   > a\n    > b", {paragraph("a", 1), paragraph("> b")}},
        {"a one-line definition shows nothing", "[docs]: https://example.com/docs\ntext", {paragraph("text")}},
        {"a two-line definition shows nothing", "[docs]:\n  <https://example.com/d> \"Title\"\ntext", {paragraph("text")}},
        {"a definition behind a list marker is dropped", "- [docs]: https://example.com\n- real", {bullet("real")}},
        {"a definition inside a fence stays visible", "```\n[a]: https://e.com\n```", {paragraph("```\n[a]: https://e.com\n```", 0, true)}},
        {"a label with a broken destination stays text", "[a]: <bad\n", {paragraph("[a]: <bad")}},
        {"an empty body has no blocks", "", {}},
        {"white space only has no blocks", " \n\t\n", {}},
    };
    for (const BlockCase& c : cases) {
        const auto got = blocks(c.text);
        EXPECT_EQ(got, c.expected) << c.name << ": " << describe(got);
    }
}

TEST(MarkdownBlocks, WhiteSpaceIsWhatQCharCountsAndDigitsAreAscii) {
    // A no-break space and an ideographic space are white space; Arabic-Indic digits are no list number.
    EXPECT_EQ(blocks(QString::fromUtf8("-\u00a0item")), std::vector<MdBlock>{bullet("item")});
    EXPECT_EQ(blocks(QString::fromUtf8("- item\n\u3000\u3000more")), std::vector<MdBlock>{bullet("item more")});
    EXPECT_EQ(blocks(QString::fromUtf8("\u0661. x")), std::vector<MdBlock>{paragraph(QString::fromUtf8("\u0661. x"))});
}

TEST(MarkdownDefinitions, FirstWinsLabelsAreTrimmedAndLowerCasedEveryLineCounts) {
    const MdDefinitions found = definitions(
        "> [Docs ]: <https://example.com/a>\n[docs]: https://example.com/b\n- [Guide]: https://example.com/g 'T'\n"
        "```\n[Fenced]: https://example.com/f\n```\n[Two]:\n> https://example.com/two (title)\n[bad]: a b c");
    EXPECT_EQ(found.value("docs"), "https://example.com/a");
    EXPECT_EQ(found.value("guide"), "https://example.com/g");
    EXPECT_EQ(found.value("fenced"), "https://example.com/f");
    EXPECT_EQ(found.value("two"), "https://example.com/two");
    EXPECT_FALSE(found.contains("bad"));
    EXPECT_EQ(found.size(), 4);
}

struct InlineCase {
    const char* name;
    QString text;
    std::vector<MdInline> expected;
};

TEST(MarkdownInlines, Table) {
    const MdDefinitions defs{{"docs", "https://example.com/docs"}};
    const std::vector<InlineCase> cases = {
        {"bold and italic", "**bold** and *it*", {bold("bold"), plain(" and "), italic("it")}},
        {"unmatched double star stays", "** x", {plain("** x")}},
        {"a spaced star stays", "a * b", {plain("a * b")}},
        {"stars between digits make italics", "2*3*4", {plain("2"), italic("3"), plain("4")}},
        {"emphasis runs across lines", "**a\nb**", {bold("a\nb")}},
        {"a code span skips a longer run", "`a``b`", {code("a``b")}},
        {"a lone backtick stays", "a ` b", {plain("a ` b")}},
        {"code is taken as written", "`**x** [a](https://e.com)`", {code("**x** [a](https://e.com)")}},
        {"an escaped star is text", "\\*x*", {plain("*x*")}},
        {"a backslash before a letter stays", "\\a\\\\", {plain("\\a\\")}},
        {"an inline link", "see [here](https://example.com/x) now",
         {plain("see "), link("here", "https://example.com/x"), plain(" now")}},
        {"an angle destination and a title", "[a](<https://e.com/a b> \"t\")", {link("a", "https://e.com/a b")}},
        {"balanced parentheses in a destination", "[a](https://e.com/(x)) z", {link("a", "https://e.com/(x)"), plain(" z")}},
        {"an unbalanced destination is text", "[a](https://e.com/(x", {plain("[a](https://e.com/(x")}},
        {"an empty destination is text", "[a]()", {plain("[a]()")}},
        {"a link label is not parsed", "[**b**](https://e.com)", {link("**b**", "https://e.com")}},
        {"links keep the emphasis around them", "*[a](https://e.com)*", {MdInline{"a", false, true, QString("https://e.com")}}},
        {"shortcut reference", "[Docs]", {link("Docs", "https://example.com/docs")}},
        {"full reference", "[read][docs]", {link("read", "https://example.com/docs")}},
        {"collapsed reference", "[docs][]", {link("docs", "https://example.com/docs")}},
        {"a spaced label is no reference", "[ docs ]", {plain("[ docs ]")}},
        {"an undefined reference stays", "[x][nope] [y]", {plain("[x][nope] [y]")}},
        {"an empty label stays", "[](https://e.com)", {plain("[](https://e.com)")}},
        {"an image stays as written", "![alt](https://e.com/i.png)", {plain("![alt](https://e.com/i.png)")}},
        {"html is text", "<b>x</b><img src=\"file:///etc/passwd\">", {plain("<b>x</b><img src=\"file:///etc/passwd\">")}},
        {"empty", "", {}},
    };
    for (const InlineCase& c : cases) {
        const auto got = inlines(c.text, defs);
        EXPECT_EQ(got, c.expected) << c.name << ": " << describe(got);
    }
}

TEST(MarkdownInlines, ClosingTicksAndDestinationPieces) {
    EXPECT_EQ(ItsmMarkdownParser::_closingTicks("a``b`c", 0, 1), 4);
    EXPECT_EQ(ItsmMarkdownParser::_closingTicks("```a``", 0, 2), 4);
    EXPECT_EQ(ItsmMarkdownParser::_closingTicks("```", 0, 2), -1);
    EXPECT_EQ(ItsmMarkdownParser::_unbracket("<x>"), "x");
    EXPECT_EQ(ItsmMarkdownParser::_unbracket("<"), "<");
    EXPECT_EQ(ItsmMarkdownParser::_stripQuotes("> > x"), "x");
    const auto d = ItsmMarkdownParser::_destination("(a 'ti)tle' )rest", 1);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->destination, "a");
    EXPECT_EQ(d->end, 13);
    EXPECT_FALSE(ItsmMarkdownParser::_destination("(a b)", 1));
    EXPECT_FALSE(ItsmMarkdownParser::_destination("(<a\nb>)", 1));
}

TEST(MarkdownSafeTarget, OnlyStrictHttpsAndMailtoWithARecipient) {
    const struct {
        std::optional<QString> target;
        bool safe;
    } cases[] = {
        {QString("https://example.com/a?b=c#d"), true},
        {QString("  HTTPS://example.com/  "), true},
        {QString("https://exa mple.com/"), false},
        {QString("https://example.com:8443/"), false},
        {QString("http://example.com/"), false},
        {QString("javascript:alert(1)"), false},
        {QString("data:text/html,<b>x</b>"), false},
        {QString("file:///etc/passwd"), false},
        {QString("docs/page.html"), false},
        {QString("//example.com/x"), false},
        {QString("https://example.com\\@evil.com"), false},
        {QString("mailto:\\\\server"), false},
        {QString("mailto:"), false},
        {QString("mailto:it@example.com"), true},
        {QString("MAILTO:it@example.com"), true},
        {std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeTarget(c.target).has_value(), c.safe) << (c.target ? c.target->toStdString() : "none");
}

TEST(MarkdownHostile, DeepAndHugeInputsStayLinear) {
    // Each parses; the timing lives in the benchmark.
    const QString stars = QString("**").repeated(4000);
    // Pairs toggle bold around nothing and an italic pair follows; the last two stars have no partner.
    EXPECT_EQ(inlines(stars, {}), std::vector<MdInline>{plain("**")});
    const QString ticks = QString(2000, u'`') + "x";
    EXPECT_EQ(inlines(ticks, {}), std::vector<MdInline>{plain(ticks)});
    const QString brackets = QString("[").repeated(5000);
    EXPECT_EQ(inlines(brackets, {}), std::vector<MdInline>{plain(brackets)});
    QString quotes;
    for (int i = 0; i < 2000; ++i) quotes += QString("> ").repeated(i % 7) + "x\n";
    EXPECT_FALSE(blocks(quotes).empty());
    for (const MdBlock& b : blocks(quotes)) EXPECT_LE(b.depth, 2);
}

// The inline rules read the plain way: every "[" searches its "]", every destination is scanned
// from its start. Slow on hostile text, and the yardstick of the scanners that remember.
namespace plainReading {

bool isPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 33 && u <= 47) || (u >= 58 && u <= 64) || (u >= 91 && u <= 96) || (u >= 123 && u <= 126);
}

std::optional<MdDestination> destination(const QString& text, qsizetype from) {
    const auto linkSpace = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; };
    const auto skip = [&](qsizetype at) {
        while (at < text.size() && text[at].isSpace()) ++at;
        return at;
    };
    qsizetype at = from;
    while (at < text.size() && linkSpace(text[at])) ++at;
    if (at >= text.size() || text[at] == u')') return std::nullopt;
    QString found;
    if (text[at] == u'<') {
        const qsizetype close = text.indexOf(u'>', at + 1);
        if (close < 0) return std::nullopt;
        found = text.mid(at + 1, close - at - 1);
        if (found.contains(u'<') || found.contains(u'\n')) return std::nullopt;
        at = close + 1;
    } else {
        const qsizetype start = at;
        int depth = 0;
        for (; at < text.size(); ++at) {
            if (text[at] == u'\\') {
                ++at;
            } else if (text[at] == u'(') {
                ++depth;
            } else if (text[at] == u')') {
                if (depth-- == 0) break;
            } else if (linkSpace(text[at])) {
                if (depth > 0) return std::nullopt;
                break;
            }
        }
        at = std::min(at, text.size());
        if (at >= text.size() && depth > 0) return std::nullopt;
        found = text.mid(start, at - start);
    }
    at = skip(at);
    if (at < text.size() && text[at] == u')') return MdDestination{found, at + 1};
    if (at >= text.size() || (text[at] != u'"' && text[at] != u'\'' && text[at] != u'(')) return std::nullopt;
    const qsizetype close = text.indexOf(text[at] == u'(' ? u')' : text[at], at + 1);
    if (close < 0) return std::nullopt;
    at = skip(close + 1);
    if (at < text.size() && text[at] == u')') return MdDestination{found, at + 1};
    return std::nullopt;
}

qsizetype closingTicks(const QString& text, qsizetype at, qsizetype count) {
    while ((at = text.indexOf(u'`', at)) >= 0) {
        qsizetype end = at;
        while (end < text.size() && text[end] == u'`') ++end;
        if (end - at == count) return at;
        at = end;
    }
    return -1;
}

std::vector<MdInline> inlines(const QString& text, const MdDefinitions& definitions) {
    std::vector<MdInline> out;
    QString buffer;
    bool strong = false;
    bool emphasis = false;
    const auto flush = [&] {
        if (!buffer.isEmpty()) out.push_back(MdInline{buffer, strong, emphasis});
        buffer.clear();
    };
    const auto addLink = [&](const QString& label, const QString& target) {
        flush();
        out.push_back(MdInline{label, strong, emphasis, target});
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = text[i];
        if (c == u'\\' && i + 1 < n && isPunctuation(text[i + 1])) {
            buffer += text[i + 1];
            i += 2;
        } else if (c == u'*' && i + 1 < n && text[i + 1] == u'*' && (strong || text.indexOf(QStringLiteral("**"), i + 3) >= 0)) {
            flush();
            strong = !strong;
            i += 2;
        } else if (c == u'*' && (emphasis || (text.indexOf(u'*', i + 2) >= 0 && i + 1 < n && !text[i + 1].isSpace()))) {
            flush();
            emphasis = !emphasis;
            i += 1;
        } else if (c == u'`') {
            qsizetype end = i;
            while (end < n && text[end] == u'`') ++end;
            const qsizetype close = closingTicks(text, end, end - i);
            if (close >= 0) {
                flush();
                out.push_back(MdInline{text.mid(end, close - end), false, false, std::nullopt, true});
                i = close + (end - i);
            } else {
                buffer += text.mid(i, end - i);
                i = end;
            }
        } else if (c == u'!' && i + 1 < n && text[i + 1] == u'[') {
            buffer += QStringLiteral("![");
            i += 2;
        } else {
            const qsizetype close = c == u'[' ? text.indexOf(u']', i + 1) : -1;
            if (close > i + 1) {
                const QString label = text.mid(i + 1, close - i - 1);
                const QChar after = close + 1 < n ? text[close + 1] : QChar();
                if (after == u'(') {
                    if (const auto d = destination(text, close + 2)) {
                        addLink(label, d->destination);
                        i = d->end;
                        continue;
                    }
                } else if (after == u'[') {
                    const qsizetype refClose = text.indexOf(u']', close + 2);
                    const QString reference = refClose >= 0 ? text.mid(close + 2, refClose - close - 2).trimmed() : QString();
                    const auto found = definitions.constFind((reference.isEmpty() ? label : reference).toLower());
                    if (refClose >= 0 && found != definitions.constEnd()) {
                        addLink(label, *found);
                        i = refClose + 1;
                        continue;
                    }
                } else if (const auto found = definitions.constFind(label.toLower()); found != definitions.constEnd()) {
                    addLink(label, *found);
                    i = close + 1;
                    continue;
                }
            }
            buffer += c;
            ++i;
        }
    }
    flush();
    return out;
}

}  // namespace plainReading

// Shapes that once made the scanners go back over the text, and their near misses.
TEST(MarkdownHostile, RememberingScannersReadAsThePlainReading) {
    const MdDefinitions defined{{"a", "https://a.example/"}, {"docs", "https://d.example/"}, {"\u0131i\u0307", "https://i.example/"}};
    const QString cases[] = {
        QString("[").repeated(300) + "]",
        QString("[").repeated(300) + "](x)",
        QString("[a](x").repeated(200),
        QString("[a](x").repeated(200) + QString(")").repeated(200),
        QString("[a](x").repeated(50) + " [a](y)",
        QString("[a](<x").repeated(100) + ">)",
        QString("[a](x (").repeated(100),
        QString("[a](x \"").repeated(100) + "\")",
        QString("[a][").repeated(100) + "docs]",
        QString("[a][] [docs][] [DOCS] [ docs ] [x][a] [x][ a ]"),
        QString("[[[docs]]] [[a]](b) [a](\\)) [a](\\() [a](b\\ c)"),
        QString("[a](b(c)d) [a](b(c d)) [a](  <b c>) [a](<b>\"t\") [a](b 't' ) [a](b (t)x)"),
        QString("``a`b``c``` ``d` `e"),
        QString("`").repeated(9) + "x" + QString("``").repeated(5) + "`",
        QString("\\`` x ``` y `` z"),
        QString("[\u0130I\u0307] [\u0130\u0130] [ISTANBUL][a] [\U0001F600][a]"),
        QString("**a *b* [c](https://c.example/ \"t\") `d` e**"),
    };
    for (const QString& text : cases) {
        const auto expected = plainReading::inlines(text, defined);
        const auto got = inlines(text, defined);
        EXPECT_EQ(got, expected) << text.left(80).toStdString() << "\n got " << describe(got).substr(0, 400) << "\n want "
                                 << describe(expected).substr(0, 400);
    }
}

// Random short texts over the characters the scanners care about read as the plain reading.
TEST(MarkdownHostile, RandomTextsReadAsThePlainReading) {
    const QString alphabet = QStringLiteral("[]()<>\\`*' \"\nadA");
    const MdDefinitions defined{{"a", "https://a.example/"}, {"d a", "https://d.example/"}, {"[a", "https://b.example/"}};
    quint32 state = 12345;
    const auto next = [&state] {
        state = state * 1664525U + 1013904223U;
        return state >> 8;
    };
    for (int round = 0; round < 8000; ++round) {
        QString text;
        const int length = static_cast<int>(next() % 24);
        for (int k = 0; k < length; ++k) text += alphabet[static_cast<qsizetype>(next() % static_cast<quint32>(alphabet.size()))];
        const auto expected = plainReading::inlines(text, defined);
        ASSERT_EQ(inlines(text, defined), expected) << text.toStdString() << "\n want " << describe(expected);
        for (qsizetype from = 0; from <= text.size(); ++from) {
            const auto plain = plainReading::destination(text, from);
            const auto remembered = ItsmMarkdownParser::_destination(text, from);
            ASSERT_EQ(remembered.has_value(), plain.has_value()) << text.toStdString() << " from " << from;
            if (plain) {
                ASSERT_EQ(remembered->destination, plain->destination) << text.toStdString() << " from " << from;
                ASSERT_EQ(remembered->end, plain->end) << text.toStdString() << " from " << from;
            }
        }
    }
}

// The two shapes at full size: each "[" once searched to the end of the text.
TEST(MarkdownHostile, LongRunsOfOpenBracketsAndOpenLinksStayText) {
    const QString brackets = QString("[").repeated(50000) + "]";
    EXPECT_EQ(inlines(brackets, {}), std::vector<MdInline>{plain(brackets)});
    EXPECT_EQ(inlines(brackets, {{"a", "https://a.example/"}}), std::vector<MdInline>{plain(brackets)});
    const QString links = QString("[a](x").repeated(20000);
    EXPECT_EQ(inlines(links, {}), std::vector<MdInline>{plain(links)});
    const QString lines = QString("> ").repeated(20000) + "x";
    EXPECT_EQ(blocks(lines), std::vector<MdBlock>{paragraph("x", 2)});
}

}  // namespace
