// The "main-window" area: the main window with the inbox page at 960 px (rail open with labels
// and full badges) and at 959 px (slim rail, compact badges, the navigation button), the
// narrow overlay open over the page, and the close button hovered; in every variant.

#include <QApplication>
#include <QEnterEvent>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/components/main_frame.h"
#include "app/shell/ui/screens/main_window.h"
#include "app/shell/ui/screens/message_center.h"
#include "app/shell/ui/shell_glyphs.h"
#include "app/tools/inbox_fixture.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;

ShellMainWindowInputs inputs(int width) {
    MessageCenterInputs page;
    page.model = InboxFixture::headline();
    page.now = InboxFixture::now();
    page.format = InboxFixture::format();
    page.organisation = QStringLiteral("Northwind");
    page.width = width - (width >= 960 ? 220 : 56);
    ShellMainWindowInputs in;
    in.title = QStringLiteral("Inbox");
    in.items = {{ShellSurface::home, QStringLiteral("Home"), &ShellGlyphs::shield(), 0},
                {ShellSurface::inbox, QStringLiteral("Inbox"), &ShellGlyphs::inTray(), 4, QStringLiteral("waiting")},
                {ShellSurface::secureAccess, QStringLiteral("Secure access"), &ShellGlyphs::globe(), 0},
                {ShellSurface::support, QStringLiteral("Support"), &ShellGlyphs::circularArrow(), 120, QStringLiteral("new")},
                {ShellSurface::about, QStringLiteral("About"), &ShellGlyphs::infoCircle(), 0}};
    in.selected = ShellSurface::inbox;
    in.onSelect = [](ShellSurface) {};
    in.page = new MessageCenter(page);
    in.onClose = [] {};
    in.onBack = [] {};
    return in;
}

void shoot(ShotWriter& writer, const QString& screen, const QString& state, int width, bool overlay, bool hoverClose) {
    ShellMainWindow window(inputs(width));
    window.resize(width, 660);
    window.show();
    QApplication::processEvents();
    if (overlay) window._toggle();
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (hoverClose) {
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QApplication::sendEvent(window.frame()->closeButton(), &enter);
    }
    for (int i = 0; i < 4; ++i) {
        ItsmAnimationClock::advance(500ms);
        QApplication::processEvents();
    }
    writer.widget(screen, state, window, 1.0);
}

}  // namespace

SHELL_SHOTS_AREA("main-window") {
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        const QString state = QString::fromLatin1(variant.name);
        writer.setAppearance(variant.state);
        shoot(writer, QStringLiteral("wide-960"), state, 960, false, false);
        shoot(writer, QStringLiteral("narrow-959"), state, 959, false, true);
        shoot(writer, QStringLiteral("narrow-overlay"), state, 800, true, false);
    }
    ItsmAnimationClock::setManual(false);
}
