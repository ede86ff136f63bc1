#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/shell/ui/components/focus_on_open.h"

namespace {

// Stand-ins for the window's caption button and the navigation chrome.
class FakeCaption : public QPushButton, public ShellFocusSkipped {
public:
    FakeCaption() : QPushButton(QStringLiteral("Close")) {}
};
class FakeChrome : public QWidget, public ShellFocusSkipped {
public:
    FakeChrome() {
        auto* column = new QVBoxLayout(this);
        column->addWidget(new QPushButton(QStringLiteral("Home")));
        column->addWidget(new QPushButton(QStringLiteral("Inbox")));
    }
};

struct Surface {
    QWidget* page = new QWidget;
    QPushButton* first = nullptr;
    QPushButton* second = nullptr;
    QWidget* content = new QWidget;

    explicit Surface(bool controls = true) {
        auto* row = new QHBoxLayout(content);
        row->addWidget(new FakeCaption);
        row->addWidget(new FakeChrome);
        auto* column = new QVBoxLayout(page);
        if (controls) {
            first = new QPushButton(QStringLiteral("Row 1"));
            second = new QPushButton(QStringLiteral("Row 2"));
            column->addWidget(first);
            column->addWidget(second);
        }
        row->addWidget(page);
    }
};

class FocusOnOpenTest : public ::testing::Test {
protected:
    void open(_FocusOnOpen& keeper) {
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        QCoreApplication::processEvents();
        (void)keeper;
    }
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    bool active = true;
    int escapes = 0;
};

TEST_F(FocusOnOpenTest, OpeningFocusesTheFirstControlOfThePageNeverTheChromeOrTheCloseButton) {
    Surface surface;
    auto* keeper = new _FocusOnOpen(1, ShellSurface::inbox, surface.content, [this] { ++escapes; }, [this] { return active; });
    layout->addWidget(keeper);
    open(*keeper);
    EXPECT_EQ(keeper->objectName(), "shell-surface");
    EXPECT_EQ(QApplication::focusWidget(), surface.first);
    // A rebuild with the same opening leaves the focus where the user put it.
    surface.second->setFocus();
    keeper->setInputs(1, ShellSurface::inbox, [this] { ++escapes; }, [this] { return active; });
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), surface.second);
    // A new opening starts at the first control again.
    keeper->setInputs(2, ShellSurface::inbox, [this] { ++escapes; }, [this] { return active; });
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), surface.first);
}

TEST_F(FocusOnOpenTest, RemovingTheFocusedRowFocusesTheFirstControlAfterTheFrame) {
    Surface surface;
    auto* keeper = new _FocusOnOpen(1, ShellSurface::inbox, surface.content, {}, [this] { return active; });
    layout->addWidget(keeper);
    open(*keeper);
    surface.second->setFocus();
    ASSERT_EQ(keeper->last(), surface.second);
    delete surface.second;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), surface.first);

    // Hidden rather than deleted: the same.
    auto* third = new QPushButton(QStringLiteral("Row 3"));
    surface.page->layout()->addWidget(third);
    third->show();
    third->setFocus();
    third->hide();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), surface.first);
}

TEST_F(FocusOnOpenTest, NoRestoreWhileAnotherOwnerHoldsTheWindow) {
    Surface surface;
    auto* keeper = new _FocusOnOpen(1, ShellSurface::inbox, surface.content, {}, [this] { return active; });
    layout->addWidget(keeper);
    open(*keeper);
    surface.second->setFocus();
    active = false;
    delete surface.second;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_NE(QApplication::focusWidget(), surface.first);
    EXPECT_FALSE(keeper->restorePending());
}

// Coming back to the foreground with the focus nowhere puts it on the first control; a control
// that still holds the focus keeps it, and nothing moves while another owner holds the window.
// The platform's news of the return is the application's state signal.
TEST_F(FocusOnOpenTest, ReturningToTheForegroundRestoresLostFocus) {
    Surface surface;
    auto* keeper = new _FocusOnOpen(1, ShellSurface::inbox, surface.content, {}, [this] { return active; });
    layout->addWidget(keeper);
    open(*keeper);
    ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
    const auto resume = [] {
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };

    // Focus dropped while away: not a loss on its own (the control is still there) ...
    surface.second->setFocus();
    surface.second->clearFocus();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    // ... but on the return it is put back on the first control.
    resume();
    EXPECT_EQ(QApplication::focusWidget(), surface.first);

    // A control holding the focus keeps it on the return.
    surface.second->setFocus();
    resume();
    EXPECT_EQ(QApplication::focusWidget(), surface.second);

    // Another owner of the window: no restore on the return.
    surface.second->clearFocus();
    active = false;
    resume();
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_FALSE(keeper->restorePending());
}

TEST_F(FocusOnOpenTest, ASurfaceWithoutControlsFocusesItsScopeAndEscapeGoesBack) {
    Surface surface(false);
    auto* keeper = new _FocusOnOpen(1, ShellSurface::about, surface.content, [this] { ++escapes; }, [this] { return active; });
    layout->addWidget(keeper);
    open(*keeper);
    EXPECT_EQ(QApplication::focusWidget(), keeper);
    QTest::keyClick(keeper, Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);
    QTest::keyClick(keeper, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(escapes, 1);
}

TEST_F(FocusOnOpenTest, AControlThatHandlesEscapeKeepsIt) {
    class Swallower : public QPushButton {
    public:
        Swallower() : QPushButton(QStringLiteral("Card")) {}
        int escapes = 0;

    protected:
        void keyPressEvent(QKeyEvent* event) override {
            if (event->key() == Qt::Key_Escape) {
                ++escapes;
                event->accept();
                return;
            }
            QPushButton::keyPressEvent(event);
        }
    };
    auto* card = new Swallower;
    auto* keeper = new _FocusOnOpen(1, ShellSurface::flyout, card, [this] { ++escapes; }, [this] { return active; });
    layout->addWidget(keeper);
    open(*keeper);
    ASSERT_EQ(QApplication::focusWidget(), card);
    QTest::keyClick(card, Qt::Key_Escape);
    EXPECT_EQ(card->escapes, 1);
    EXPECT_EQ(escapes, 0);
}

}  // namespace
