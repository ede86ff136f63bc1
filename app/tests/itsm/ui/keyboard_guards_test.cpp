/*
 * Checks the Alt guard, which tracks real Alt presses and releases, and the key activator, which
 * decides whether a key event counts as its plain key. Events are built by hand and passed
 * straight to the guard or the activator, without Qt's event delivery. The guard's state and hooks
 * are static, so the fixture resets them around each test and replaces the clock with a variable
 * that moves only when a test changes it. The last tests cover the key log and the focus text it
 * ends with.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest/qtestspontaneevent.h>

#include "app/itsm/ui/foundation/alt_guard.h"
#include "app/itsm/ui/foundation/key_activator.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A key event as the OS would have sent it (spontaneous) or as the framework made it up.
std::shared_ptr<QKeyEvent> keyEvent(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                                    bool fromOs = true, bool repeat = false) {
    // A hand-built event is not spontaneous, and QEvent offers no public setter for that. The Qt
    // Test helper sets the flag, which is how the guard tells real keys from made-up ones.
    auto event = std::make_shared<QKeyEvent>(type, key, modifiers, QString(), repeat);
    if (fromOs) QSpontaneKeyEvent::setSpontaneous(event.get());
    return event;
}

// Resets the static guard first and installs the hooks after that, the order tests repeat when
// they reset between rows. The hooks capture this, so they must not be called once the fixture is
// gone; hence the reset in the destructor.
class GuardTest : public ::testing::Test {
protected:
    GuardTest() {
        ItsmAltGuard::_reset();
        ItsmAltGuard::now = [this] { return at; };
        ItsmAltGuard::frameworkAltDown = [this] { return frameworkAlt; };
    }
    ~GuardTest() override { ItsmAltGuard::_reset(); }

    void osKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        ItsmAltGuard::_onKey(*keyEvent(type, key, modifiers));
    }

    // The guard's whole idea of time. Changing it simulates waiting without any sleep.
    Clock::time_point at = Clock::time_point(100s);
    // What the framework claims about Alt, separate from the events the guard has seen. The
    // staleness check compares the two.
    bool frameworkAlt = false;
};

TEST_F(GuardTest, EnterSoonAfterAnOptionReleaseIsBlocked) {
    struct Row {
        std::chrono::milliseconds after;
        bool blocks;
    };
    // The window is half open: 499 ms after the release still blocks, 500 ms no longer does.
    for (const Row row : {Row{300ms, true}, Row{499ms, true}, Row{500ms, false}, Row{600ms, false}}) {
        ItsmAltGuard::_reset();
        ItsmAltGuard::now = [this] { return at; };
        // Press and release happen at the same instant, so the wait measured below starts at the
        // release.
        osKey(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
        osKey(QEvent::KeyRelease, Qt::Key_Alt);
        const auto released = at;
        at = released + row.after;
        EXPECT_EQ(ItsmAltGuard::blocks(), row.blocks) << row.after.count();
        // Puts the clock back so that each row starts from the same instant.
        at = released;
    }
}

TEST_F(GuardTest, OnlyAltEventsFromTheOsMoveTheGuard) {
    // A made-up press must leave the guard as it was. The same press from the OS, further down,
    // blocks while Alt is still held.
    ItsmAltGuard::_onKey(*keyEvent(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier, /*fromOs=*/false));
    EXPECT_FALSE(ItsmAltGuard::blocks());
    osKey(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_TRUE(ItsmAltGuard::blocks());
}

TEST_F(GuardTest, AltStaleness) {
    struct Row {
        const char* name;
        bool frameworkAlt;
        std::optional<QEvent::Type> lastReal;  // the last real Alt event, if any
        std::chrono::milliseconds age;
        bool stale;
    };
    // Alt is stale when the framework says it is down but real events do not back that up: none
    // was seen, the last was a release, or the press is at least 1500 ms old. 1499 ms is still
    // fresh.
    const Row rows[] = {
        {"framework says up", false, QEvent::KeyPress, 0ms, false},
        {"no real Alt event seen", true, std::nullopt, 0ms, true},
        {"stuck after a release", true, QEvent::KeyRelease, 10ms, true},
        {"fresh press", true, QEvent::KeyPress, 1499ms, false},
        {"press held 1500 ms", true, QEvent::KeyPress, 1500ms, true},
        {"press held 2 s", true, QEvent::KeyPress, 2000ms, true},
    };
    for (const Row& row : rows) {
        ItsmAltGuard::_reset();
        ItsmAltGuard::now = [this] { return at; };
        ItsmAltGuard::frameworkAltDown = [&row] { return row.frameworkAlt; };
        const auto start = at;
        if (row.lastReal) {
            // A release row needs a press before it, so that the release ends a real hold.
            if (*row.lastReal == QEvent::KeyRelease) osKey(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
            osKey(*row.lastReal, Qt::Key_Alt, *row.lastReal == QEvent::KeyPress ? Qt::AltModifier : Qt::NoModifier);
        }
        at = start + row.age;
        EXPECT_EQ(ItsmAltGuard::altStale(), row.stale) << row.name;
        // held() gets the Alt flag in every row, so only staleness can turn it off. In the first
        // row nothing is stale, so the flag counts although the framework says Alt is up.
        EXPECT_EQ(ItsmAltGuard::held(ItsmModifier::alt, Qt::AltModifier), !row.stale) << row.name;
        at = start;
    }
}

TEST_F(GuardTest, ActivatorAcceptsOnlyThePlainKey) {
    // The fields are the key, whether Shift is wanted, and whether to refuse while a text field
    // has focus.
    const ItsmKeyActivator enter{Qt::Key_Return, false, false};
    // Qt reports Shift+Tab as Key_Backtab, so an activator for Tab with Shift has to accept that
    // key too, as the "shift wanted" row checks.
    const ItsmKeyActivator backTab{Qt::Key_Tab, true, false};
    frameworkAlt = true;
    osKey(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);  // a fresh real Alt press: Alt is held
    struct Row {
        const char* name;
        const ItsmKeyActivator& activator;
        std::shared_ptr<QKeyEvent> event;
        bool accepted;
    };
    // Shift must match exactly, while Control, Meta and a held Alt refuse the key. Auto-repeat
    // counts as a press. Key_Enter on the keypad is a different key from Key_Return and is
    // refused.
    const Row rows[] = {
        {"press", enter, keyEvent(QEvent::KeyPress, Qt::Key_Return), true},
        {"repeat", enter, keyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, true, true), true},
        {"release", enter, keyEvent(QEvent::KeyRelease, Qt::Key_Return), false},
        {"another key", enter, keyEvent(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier), false},
        {"control", enter, keyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier), false},
        {"meta", enter, keyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::MetaModifier), false},
        {"shift not wanted", enter, keyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier), false},
        {"alt held", enter, keyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::AltModifier), false},
        {"shift wanted", backTab, keyEvent(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier), true},
        {"shift missing", backTab, keyEvent(QEvent::KeyPress, Qt::Key_Tab), false},
    };
    for (const Row& row : rows) EXPECT_EQ(row.activator.accepts(*row.event), row.accepted) << row.name;

    // Two seconds later the same Alt flag is stale and no longer refuses the key.
    at += 2s;
    // The press is now 2000 ms old, past the 1500 ms limit, while frameworkAlt is still true. The
    // Alt flag is therefore ignored and the key accepted.
    EXPECT_TRUE(enter.accepts(*keyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::AltModifier)));
}

TEST_F(GuardTest, SkipInTextRefusesWhileATextFieldHasFocus) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* plain = new QWidget(&window);
    plain->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(field);
    layout->addWidget(plain);
    window.show();
    // focusWidget() reports a widget only in the active window; without this, setFocus() would
    // merely mark the field as the window's focus child.
    QApplication::setActiveWindow(&window);
    const ItsmKeyActivator down{Qt::Key_Down, false, true};
    const auto event = keyEvent(QEvent::KeyPress, Qt::Key_Down);

    field->setFocus();
    // An ASSERT, because the refusal below proves nothing unless the field really has focus.
    ASSERT_EQ(QApplication::focusWidget(), field);
    EXPECT_FALSE(down.accepts(*event));
    // Same key and same focus, but without the text rule: this shows that the rule alone caused
    // the refusal.
    EXPECT_TRUE((ItsmKeyActivator{Qt::Key_Down, false, false}.accepts(*event)));
    // A read-only field takes no typing, so it does not count as a text field.
    field->setReadOnly(true);
    EXPECT_TRUE(down.accepts(*event));
    field->setReadOnly(false);
    plain->setFocus();
    EXPECT_TRUE(down.accepts(*event));
}

TEST_F(GuardTest, KeyLogWritesOneLinePerLoggedPressAndNamesNoTypedKey) {
    std::vector<QString> lines;
    osKey(QEvent::KeyPress, Qt::Key_Tab);
    osKey(QEvent::KeyRelease, Qt::Key_Tab);
    EXPECT_TRUE(lines.empty());

    // Logging is off until a sink is set, so the Tab press above left no line.
    ItsmAltGuard::keyLog = [&lines](const QString& line) { lines.push_back(line); };
    osKey(QEvent::KeyPress, Qt::Key_Tab);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "keys: Tab down synth=false pressed=[Tab] os=[n/a] altGuard=off focus=" +
                            ItsmAltGuard::describeFocus());
    // Neither the repeat, nor the Tab release, nor a letter adds a line, so the count stays at
    // one.
    ItsmAltGuard::_onKey(*keyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, true, /*repeat=*/true));
    osKey(QEvent::KeyRelease, Qt::Key_Tab);
    osKey(QEvent::KeyPress, Qt::Key_P);
    osKey(QEvent::KeyRelease, Qt::Key_P);
    EXPECT_EQ(lines.size(), 1u);

    // A letter held while Alt goes down is counted, never named.
    osKey(QEvent::KeyPress, Qt::Key_P);
    // P is still down here, so the line for Alt lists it as "+1 other". The press also makes the
    // guard block, which the line reports.
    osKey(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].startsWith("keys: Alt down synth=false pressed=[Alt,+1 other] os=[n/a] altGuard=blocks focus="))
        << lines[1].toStdString();
    // Looks for P as a list entry, either right after the bracket or before a comma.
    EXPECT_FALSE(lines[1].contains(QStringLiteral("P,")) || lines[1].contains(QStringLiteral("[P")));
    // A made-up Alt release does not move the guard but is still logged, marked synth=true. It
    // also takes Alt off the pressed list, leaving only the unnamed letter.
    ItsmAltGuard::_onKey(*keyEvent(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier, /*fromOs=*/false));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].startsWith("keys: Alt up synth=true pressed=[+1 other]")) << lines[2].toStdString();
}

TEST_F(GuardTest, FocusDescriptionNamesTheFocusedWidget) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    window.move(40, 50);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    // Read after show(), because the window system may place the window elsewhere than asked. This
    // local hides the fixture's clock of the same name.
    const QPoint at = field->mapToGlobal(QPoint(0, 0));
    // The ending depends on whether the platform made the application active, so the expected text
    // is built from the current state.
    EXPECT_EQ(ItsmAltGuard::describeFocus(),
              QStringLiteral("node:QLineEdit@%1,%2 traditional life=").arg(at.x()).arg(at.y()) +
                  (QGuiApplication::applicationState() == Qt::ApplicationActive ? "active" : "inactive"));
    field->clearFocus();
    window.setFocus();
}

}  // namespace
