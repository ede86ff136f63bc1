#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTest>

#include "app/itsm/ui/foundation/rune_limit.h"
#include "app/itsm/ui/foundation/text_area.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

ItsmEditingValue value(QString text, int base = -1, int extent = -1, int composeStart = -1, int composeEnd = -1) {
    return ItsmEditingValue{std::move(text), base, extent, composeStart, composeEnd};
}

TEST(RuneLimit, FormatEditUpdateTable) {
    const QString emoji2 = QString::fromUcs4(U"\U0001F600\U0001F680");
    const struct {
        const char* name;
        int max;
        ItsmEditingValue input;
        ItsmEditingValue expected;
    } cases[] = {
        {"within the limit", 5, value("abcde", 5, 5), value("abcde", 5, 5)},
        {"a sixth character in the middle pushes the last out", 5, value("abXcde", 3, 3), value("abXcd", 3, 3)},
        {"a long paste keeps five and clamps the caret", 5, value("abcdefghij", 10, 10), value("abcde", 5, 5)},
        {"a selection is clamped at both ends", 3, value("abcdef", 2, 6), value("abc", 2, 3)},
        {"no selection stays none", 3, value("abcdef"), value("abc")},
        {"two astral emoji fit in two", 2, value(emoji2, 4, 4), value(emoji2, 4, 4)},
        {"a third code point cuts after the pair", 2, value(emoji2 + "x", 5, 5), value(emoji2, 4, 4)},
        {"a composition may pass the limit", 3, value("abcdef", 6, 6, 4, 6), value("abcdef", 6, 6, 4, 6)},
        {"an empty composing range is no composition", 3, value("abcdef", 6, 6, 4, 4), value("abc", 3, 3)},
        {"zero empties", 0, value("a", 1, 1), value("", 0, 0)},
    };
    for (const auto& c : cases) {
        const RuneLimitingTextInputFormatter formatter(c.max);
        EXPECT_EQ(formatter.formatEditUpdate(value(""), c.input), c.expected) << c.name;
    }
    EXPECT_EQ(RuneLimitingTextInputFormatter::countRunes(emoji2), 2);
    // A lone surrogate counts as one code point.
    EXPECT_EQ(RuneLimitingTextInputFormatter::countRunes(QString(QChar(0xD800)) + "a"), 2);
}

class TextAreaTest : public ::testing::Test {
protected:
    void type(ItsmTextArea& area, const QString& text) { QTest::keyClicks(area.editor(), text); }
    void compose(ItsmTextArea& area, const QString& preedit, const QString& commit) {
        QInputMethodEvent event(preedit, {});
        event.setCommitString(commit);
        QApplication::sendEvent(area.editor(), &event);
    }
};

TEST_F(TextAreaTest, TypingAndPastingStopAtTheLimitInCodePoints) {
    QStringList changes;
    ItsmTextArea area("", ItsmTextAreaOptions{"Answer", "Type here", 5, 2, 6});
    area.setOnChanged([&changes](const QString& text) { changes << text; });
    area.show();
    type(area, "abcde");
    area.editor()->moveCursor(QTextCursor::Start);
    area.editor()->moveCursor(QTextCursor::Right);
    type(area, "X");
    EXPECT_EQ(area.text(), "aXbcd");
    EXPECT_EQ(area.editor()->textCursor().position(), 2);
    EXPECT_EQ(changes.last(), "aXbcd");

    area.editor()->clear();
    area.editor()->insertPlainText("0123456789");
    EXPECT_EQ(area.text(), "01234");
    EXPECT_EQ(area.editor()->textCursor().position(), 5);
    EXPECT_EQ(changes.last(), "01234");
}

// The editor never takes in more than fits: the most it ever held is what is kept.
class LargestHeld {
public:
    explicit LargestHeld(const ItsmTextArea& area) : document_(area.editor()->document()) {
        QObject::connect(document_, &QTextDocument::contentsChange, document_,
                         [this](int, int, int) { largest_ = std::max(largest_, document_->characterCount() - 1); });
    }
    int largest() const { return largest_; }

private:
    QTextDocument* document_;
    int largest_ = 0;
};

TEST_F(TextAreaTest, APastedMegabyteLineIsCutToTheRoomBeforeTheEditorTakesItIn) {
    ItsmTextArea area("", ItsmTextAreaOptions{"Details", "", 4000, 3, 8});
    area.resize(360, 200);
    area.show();
    const LargestHeld held(area);
    QApplication::clipboard()->setText(QString(1024 * 1024, u'x'));
    area.editor()->paste();
    EXPECT_EQ(RuneLimitingTextInputFormatter::countRunes(area.text()), 4000);
    EXPECT_EQ(held.largest(), 4000);
    EXPECT_EQ(area.editor()->textCursor().position(), 4000);

    // Pasted over a selection in the middle: the text before it stays, the paste fills the room
    // up to the limit and whatever followed goes, as for any edit over the limit.
    ItsmTextArea middle("abcdef", ItsmTextAreaOptions{"Details", "", 8, 1, 3});
    middle.show();
    const LargestHeld middleHeld(middle);
    QTextCursor selection = middle.editor()->textCursor();
    selection.setPosition(2);
    selection.setPosition(4, QTextCursor::KeepAnchor);
    middle.editor()->setTextCursor(selection);
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    QApplication::clipboard()->setText(emoji.repeated(10));
    middle.editor()->paste();
    EXPECT_EQ(middle.text(), "ab" + emoji.repeated(6));
    EXPECT_LE(middleHeld.largest(), 2 + 12 + 2);  // the old tail only, beside the kept paste
}

TEST_F(TextAreaTest, ACommitThatEndsACompositionIsCutToTheRoomBeforeItIsInserted) {
    ItsmTextArea area("abc", ItsmTextAreaOptions{"Answer", "", 6, 1, 3});
    area.show();
    area.editor()->setFocus();
    const LargestHeld held(area);
    compose(area, "", QString(5000, u'y'));
    EXPECT_EQ(area.text(), "abcyyy");
    EXPECT_EQ(held.largest(), 6);
}

TEST_F(TextAreaTest, AstralCharactersCountOnceAndZeroEmpties) {
    ItsmTextArea area("", ItsmTextAreaOptions{"Answer", "", 2, 1, 1});
    const QString emoji2 = QString::fromUcs4(U"\U0001F600\U0001F680");
    area.editor()->insertPlainText(emoji2);
    EXPECT_EQ(area.text(), emoji2);
    area.editor()->insertPlainText("x");
    EXPECT_EQ(area.text(), emoji2);

    ItsmTextArea none("", ItsmTextAreaOptions{"Answer", "", 0, 1, 1});
    none.editor()->insertPlainText("abc");
    EXPECT_EQ(none.text(), "");
}

TEST_F(TextAreaTest, ACompositionMayPassTheLimitAndIsCutAtTheFirstEditAfterIt) {
    ItsmTextArea area("abcd", ItsmTextAreaOptions{"Answer", "", 5, 1, 3});
    area.show();
    area.editor()->setFocus();
    compose(area, "ka", "");
    EXPECT_EQ(area.text(), "abcd");  // pre-edit text stays out of the document
    compose(area, "n", "xyz");       // part committed while composing goes on
    EXPECT_TRUE(area.composing());
    EXPECT_EQ(area.text(), "abcdxyz");
    // The edit that ends the composition, even without a commit, is the first one after it.
    compose(area, "", "");
    EXPECT_FALSE(area.composing());
    EXPECT_EQ(area.text(), "abcdx");
    type(area, "q");
    EXPECT_EQ(area.text(), "abcdx");
    // A commit that ends the composition is itself the first edit after it.
    area.setText("abcd");
    compose(area, "w", "");
    compose(area, "", "uvw");
    EXPECT_EQ(area.text(), "abcdu");
}

TEST_F(TextAreaTest, OutsideTextMovesTheCaretToTheEndWhileEqualTextKeepsTheSelection) {
    ItsmTextArea area("hello world", ItsmTextAreaOptions{"Answer", "", 100, 1, 3});
    QTextCursor selection = area.editor()->textCursor();
    selection.setPosition(0);
    selection.setPosition(5, QTextCursor::KeepAnchor);
    area.editor()->setTextCursor(selection);
    area.setText("hello world");
    EXPECT_EQ(area.editor()->textCursor().selectedText(), "hello");
    area.setText("goodbye");
    EXPECT_EQ(area.text(), "goodbye");
    EXPECT_FALSE(area.editor()->textCursor().hasSelection());
    EXPECT_EQ(area.editor()->textCursor().position(), 7);
}

TEST_F(TextAreaTest, TheCaretIsBroughtIntoViewWithRoomAroundIt) {
    // Five lines leave room for the padding on both sides of a caret line.
    ItsmTextArea area("", ItsmTextAreaOptions{"Answer", "", 2000, 5, 5});
    area.resize(348, area.heightForWidth(348));
    area.editor()->setPlainText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    ASSERT_GT(area.editor()->verticalScrollBar()->maximum(), 0);  // the text overflows: it scrolls
    QTextCursor cursor = area.editor()->textCursor();
    const auto lineTop = [&] { return area.editor()->cursorRect().top(); };
    const auto moveTo = [&](int block) {
        cursor.setPosition(area.editor()->document()->findBlockByNumber(block).position());
        area.editor()->setTextCursor(cursor);
    };
    const int viewport = area.editor()->viewport()->height();
    for (const int block : {0, 4, 5, 9, 6, 2, 1, 8}) {
        moveTo(block);
        const QRect caret = area.editor()->cursorRect();
        const bool atTop = area.editor()->verticalScrollBar()->value() == 0;
        const bool atBottom = area.editor()->verticalScrollBar()->value() == area.editor()->verticalScrollBar()->maximum();
        EXPECT_TRUE(caret.top() >= 20 || atTop) << "line " << block << " top " << lineTop();
        EXPECT_TRUE(caret.bottom() <= viewport - 20 || atBottom) << "line " << block;
        EXPECT_GE(caret.top(), 0);
        EXPECT_LE(caret.bottom(), viewport);
    }
}

TEST_F(TextAreaTest, CtrlEnterSubmitsOnlyWithAHandlerOtherwiseItIsAnOrdinaryKey) {
    int submitted = 0;
    ItsmTextArea withSubmit("text", ItsmTextAreaOptions{"Answer", "", 100, 1, 3});
    withSubmit.setOnSubmit([&submitted] { ++submitted; });
    QTest::keyClick(withSubmit.editor(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(withSubmit.editor(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(submitted, 2);
    EXPECT_EQ(withSubmit.text(), "text");
    QTest::keyClick(withSubmit.editor(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(submitted, 2);

    // Without a handler the editor gets the key exactly as a bare editor would.
    ItsmTextArea plain("text", ItsmTextAreaOptions{"Answer", "", 100, 1, 3});
    QPlainTextEdit bare("text");
    bare.moveCursor(QTextCursor::End);
    QTest::keyClick(plain.editor(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(&bare, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(plain.text(), bare.toPlainText());
}

TEST_F(TextAreaTest, TheBoxShowsFocusAndErrorAndSizesByLines) {
    const ItsmColors& colors = *ItsmTheme::_platform(ItsmBrightness::light, false)->colors;
    ItsmTextArea area("", ItsmTextAreaOptions{"Reply to IT", "Write a reply…", 4000, 3, 8});
    area.resize(348, area.sizeHint().height());
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    area.editor()->clearFocus();
    EXPECT_EQ(area.editor()->placeholderText(), "Write a reply…");
    EXPECT_EQ(area.editor()->accessibleName(), "Reply to IT");
    EXPECT_EQ(area.editor()->geometry(), area.rect().adjusted(10, 9, -10, -9));  // plus the document margin of 1
    const int line = area.editor()->fontMetrics().lineSpacing();
    EXPECT_EQ(area.sizeHint().height(), 3 * line + 20);
    EXPECT_EQ(area.barHeight(), 1);
    EXPECT_EQ(area.barColor(), colors.textSecondary);
    EXPECT_EQ(area.outlineColor(), colors.controlStroke);
    QApplication::setActiveWindow(&area);
    area.editor()->setFocus();
    ASSERT_TRUE(area.editor()->hasFocus());
    EXPECT_EQ(area.barHeight(), 2);
    EXPECT_EQ(area.barColor(), colors.accent);
    area.setError(true);
    EXPECT_EQ(area.barColor(), colors.criticalForeground);
    EXPECT_EQ(area.outlineColor(), colors.criticalForeground);
    area.editor()->setPlainText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11");
    EXPECT_EQ(area.heightForWidth(348), 8 * line + 20);
    area.editor()->setPlainText("1\n2\n3\n4");
    EXPECT_EQ(area.heightForWidth(348), 4 * line + 20);
    // A long line wraps at the width and takes as many lines as it wraps to.
    area.editor()->setPlainText(QString("word ").repeated(14));
    EXPECT_EQ(area.heightForWidth(2000), 3 * line + 20);  // one line, and at least three
    EXPECT_LT(area.heightForWidth(348), area.heightForWidth(200));
}

}  // namespace
