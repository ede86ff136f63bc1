#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QTest>

#include "app/itsm/ui/foundation/alt_guard.h"
#include "app/itsm/ui/foundation/keyboard_shortcuts.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

QWidget* control(QWidget* parent, const char* name) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->setFixedSize(80, 30);
    return widget;
}

// a  b
// [field]
// c
class ShortcutsTest : public ::testing::Test {
protected:
    ShortcutsTest() {
        ItsmAltGuard::_reset();
        ItsmAltGuard::now = [this] { return at; };
        ItsmAltGuard::frameworkAltDown = [this] { return frameworkAlt; };
        auto* content = new QWidget;
        auto* grid = new QGridLayout(content);
        a = control(content, "a");
        b = control(content, "b");
        field = new QLineEdit(content);
        c = control(content, "c");
        grid->addWidget(a, 0, 0);
        grid->addWidget(b, 0, 1);
        grid->addWidget(field, 1, 0, 1, 2);
        grid->addWidget(c, 2, 0);
        shortcuts.setChild(content);
        shortcuts.show();
        QApplication::setActiveWindow(&shortcuts);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&shortcuts));
    }
    ~ShortcutsTest() override { ItsmAltGuard::_reset(); }

    // One key down and up as the OS sends it, without the modifier keys' own events.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::simulateEvent(shortcuts.windowHandle(), true, k, modifiers, QString(), false, 0);
        QTest::simulateEvent(shortcuts.windowHandle(), false, k, modifiers, QString(), false, 0);
    }
    QString focused() const { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }

    Clock::time_point at = Clock::time_point(100s);
    bool frameworkAlt = false;
    ItsmKeyboardShortcuts shortcuts;
    QWidget* a = nullptr;
    QWidget* b = nullptr;
    QLineEdit* field = nullptr;
    QWidget* c = nullptr;
};

TEST_F(ShortcutsTest, TabAndShiftTabWalkTheControlsAndLeaveTheTextFieldToo) {
    field->setObjectName("field");
    a->setFocus();
    const QStringList forward{"b", "field", "c", "a"};
    for (const QString& next : forward) {
        key(Qt::Key_Tab);
        EXPECT_EQ(focused(), next);
    }
    const QStringList backward{"c", "field", "b", "a"};
    for (const QString& previous : backward) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(focused(), previous);
    }
}

TEST_F(ShortcutsTest, ArrowsMoveToTheNearestControlPassingOverTextFields) {
    struct Row {
        QWidget* from;
        int arrow;
        const char* to;
    };
    const Row rows[] = {
        {a, Qt::Key_Right, "b"}, {b, Qt::Key_Left, "a"}, {a, Qt::Key_Down, "c"},
        {c, Qt::Key_Up, "a"},    {a, Qt::Key_Up, "a"},   {b, Qt::Key_Down, "c"},
    };
    for (const Row& row : rows) {
        row.from->setFocus();
        key(row.arrow);
        EXPECT_EQ(focused(), row.to) << row.from->objectName().toStdString() << " " << row.arrow;
    }
}

TEST_F(ShortcutsTest, AnArrowInATextFieldMovesTheCaret) {
    field->setObjectName("field");
    field->setText("abc");
    field->setFocus();
    field->setCursorPosition(3);
    key(Qt::Key_Left);
    EXPECT_EQ(focused(), "field");
    EXPECT_EQ(field->cursorPosition(), 2);
    key(Qt::Key_Down);
    EXPECT_EQ(focused(), "field");
}

TEST_F(ShortcutsTest, AStuckOrStaleAltDoesNotHoldTheFocusKeys) {
    frameworkAlt = true;
    // Stuck: the framework still reports Alt, but the last real Alt event was its release.
    key(Qt::Key_Alt, Qt::AltModifier);
    a->setFocus();
    key(Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(focused(), "c");

    // Held: a real Alt press 1 s ago refuses Tab; at 2 s it is stale and Tab moves on.
    QTest::simulateEvent(shortcuts.windowHandle(), true, Qt::Key_Alt, Qt::NoModifier, QString(), false, 0);
    at += 1s;
    key(Qt::Key_Tab, Qt::AltModifier);
    EXPECT_EQ(focused(), "c");
    at += 1s;
    key(Qt::Key_Tab, Qt::AltModifier);
    EXPECT_EQ(focused(), "a");
}

}  // namespace
