#include "app/itsm/ui/foundation/bidi_text.h"

#include <gtest/gtest.h>

#include "app/tests/fakes/qstring_printer.h"

namespace {

const QString kFsi(QChar(0x2068));
const QString kPdi(QChar(0x2069));

QString units(std::initializer_list<char16_t> list) {
    QString text;
    for (const char16_t unit : list) text += QChar(unit);
    return text;
}

TEST(ItsmBidiText, NeutralisesOrExposesEveryReorderingCharacter) {
    struct Row {
        const char* name;
        QString text;
        QString neutralised;
        QString exposed;
    };
    const QString hebrew = QString::fromUtf8("שלום");
    const QString lone = units({u'a', 0xD800, 0x202E, u'b'});
    const Row rows[] = {
        {"plain", QStringLiteral("report.pdf"), QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {"empty", QString(), QString(), QString()},
        {"right-to-left override in a name", QString::fromUtf8("invoice_\u202Efdp.exe"), QStringLiteral("invoice_fdp.exe"),
         QString::fromUtf8("invoice_⟪U+202E⟫fdp.exe")},
        {"left-to-right override", QString::fromUtf8("a\u202Db"), QStringLiteral("ab"), QString::fromUtf8("a⟪U+202D⟫b")},
        {"embeddings and their pop", QString::fromUtf8("\u202Aa\u202Cb\u202Bc"), QStringLiteral("abc"),
         QString::fromUtf8("⟪U+202A⟫a⟪U+202C⟫b⟪U+202B⟫c")},
        {"isolates", QString::fromUtf8("\u2066a\u2069\u2067b\u2068c"), QStringLiteral("abc"),
         QString::fromUtf8("⟪U+2066⟫a⟪U+2069⟫⟪U+2067⟫b⟪U+2068⟫c")},
        {"marks stay in running text, show in names", QString::fromUtf8("a\u200Eb\u200Fc\u061Cd"), QString::fromUtf8("a\u200Eb\u200Fc\u061Cd"),
         QString::fromUtf8("a⟪U+200E⟫b⟪U+200F⟫c⟪U+061C⟫d")},
        {"right-to-left letters keep their order", hebrew + QStringLiteral(" 12"), hebrew + QStringLiteral(" 12"), hebrew + QStringLiteral(" 12")},
        {"a lone surrogate passes, the override after it goes", lone, units({u'a', 0xD800, u'b'}),
         units({u'a', 0xD800}) + QString::fromUtf8("⟪U+202E⟫b")},
        {"a paired surrogate passes", QString::fromUtf8("😀\u202E"), QString::fromUtf8("😀"), QString::fromUtf8("😀⟪U+202E⟫")},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ItsmBidi::neutralised(row.text), row.neutralised) << row.name;
        EXPECT_EQ(ItsmBidi::exposed(row.text), row.exposed) << row.name;
        EXPECT_EQ(ItsmBidi::isolated(row.text), row.text.isEmpty() ? QString() : kFsi + row.neutralised + kPdi) << row.name;
        EXPECT_EQ(ItsmBidi::isolatedName(row.text), row.text.isEmpty() ? QString() : kFsi + row.exposed + kPdi) << row.name;
    }
}

TEST(ItsmBidiText, RunningTextShowsMarksOnlyBesideFileNames) {
    struct Row {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Row rows[] = {
        {"an override in a quoted name", "Upload of invoice_\u202Efdp.exe blocked", "Upload of invoice_⟪U+202E⟫fdp.exe blocked"},
        {"an isolate anywhere", "\u2067USB\u2069 blocked", "⟪U+2067⟫USB⟪U+2069⟫ blocked"},
        {"a mark before a word stays", "\u200FUSB blocked", "\u200FUSB blocked"},
        {"a mark inside a name", "Copy of report\u200F.pdf blocked", "Copy of report⟪U+200F⟫.pdf blocked"},
        {"a mark at a name's end", "Copy of report.pdf\u200E blocked.", "Copy of report.pdf⟪U+200E⟫ blocked."},
        {"a mark in a path", "Opened /tmp/a\u200Fb", "Opened /tmp/a⟪U+200F⟫b"},
        {"a sentence's full stop is no extension", "Blocked.\u200F", "Blocked.\u200F"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ItsmBidi::exposedInText(QString::fromUtf8(row.text)), QString::fromUtf8(row.expected)) << row.name;
    // A text already made of isolated pieces keeps its own isolates; anything else still shows.
    const QString built = ItsmBidi::isolated(QString::fromUtf8("יוסי")) + QStringLiteral(" replied: ") + ItsmBidi::isolated("a\u202Eb");
    EXPECT_EQ(ItsmBidi::exposedInText(built, ItsmBidi::OwnIsolates::kept), built);
    EXPECT_EQ(ItsmBidi::exposedInText(QString::fromUtf8("\u2067x\u202Ey\u2069"), ItsmBidi::OwnIsolates::kept),
              QString::fromUtf8("⟪U+2067⟫x⟪U+202E⟫y\u2069"));
}

TEST(ItsmBidiText, AnIsolateCannotBeClosedFromInside) {
    // A pop inside the text would end our isolate early and let the rest move its neighbours.
    EXPECT_EQ(ItsmBidi::isolated(QString::fromUtf8("a\u2069\u202Eb")), kFsi + QStringLiteral("ab") + kPdi);
}

TEST(ItsmBidiText, JoinsTheNonEmptyPartsEachIsolated) {
    const QString sender = QString::fromUtf8("צוות IT");
    EXPECT_EQ(ItsmBidi::joined({sender, QString(), QStringLiteral("2:27 PM")}, QStringLiteral(" · ")),
              kFsi + sender + kPdi + QStringLiteral(" · ") + kFsi + QStringLiteral("2:27 PM") + kPdi);
    EXPECT_EQ(ItsmBidi::joined({QString(), QString()}, QStringLiteral(" · ")), QString());
}

TEST(ItsmBidiText, TwoMegabytesInOnePass) {
    const qsizetype size = 2 * 1024 * 1024;
    QString text;
    text.reserve(size);
    while (text.size() < size) text += QString::fromUtf8("ab\u202Ec\u2067");
    const QString neutral = ItsmBidi::neutralised(text);
    EXPECT_EQ(neutral.size(), text.size() / 5 * 3);
    EXPECT_FALSE(std::any_of(neutral.cbegin(), neutral.cend(), ItsmBidi::isExplicitFormatting));
    const QString shown = ItsmBidi::exposed(text);
    EXPECT_FALSE(std::any_of(shown.cbegin(), shown.cend(), ItsmBidi::isExplicitFormatting));
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("ab⟪U+202E⟫c⟪U+2067⟫ab")));
    // One word of two megabytes that looks like a file name, full of marks.
    const QString word = QStringLiteral("a.b") + QString(size, QChar(0x200F));
    EXPECT_EQ(ItsmBidi::exposedInText(word).size(), 3 + size * 8);
    const QString plain(size, u'x');
    EXPECT_EQ(ItsmBidi::neutralised(plain).constData(), plain.constData()) << "clean text is shared, not copied";
}

}  // namespace
