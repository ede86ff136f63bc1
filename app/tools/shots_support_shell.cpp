// The "support-shell" area: the support surface inside the shell window, through the surfaces
// plug-in over a real engine. The main window on Home with the rail's support badge (two tickets
// with unread replies), then the support page opened by a toast's launch on a ticket whose subject
// is long and whose newest IT reply carries a picture, scrolled to that reply; in every variant.

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

#include "app/constants/app_paths.h"
#include "app/itsm/data/itsm_folder.h"
#include "app/itsm/data/itsm_sub_folder.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/os_motion.h"
#include "app/shell/app/shell_root.h"
#include "app/shell/data/support_files.h"
#include "app/tests/support/support_page_fixture.h"
#include "app/tools/png_bytes.h"
#include "app/tools/private_home.h"
#include "app/tools/shell_shots.h"
#include "app/tools/support_shell_rig.h"

namespace {

using namespace std::chrono_literals;
using namespace SupportPageFixture;

void settle() {
    for (int i = 0; i < 6; ++i) {
        ItsmAnimationClock::advance(250ms);
        for (int j = 0; j < 10; ++j) QApplication::processEvents();
    }
}

void waitIdle(ShellWindowController& controller) {
    for (int i = 0; i < 200 && !controller.idle(); ++i) QApplication::processEvents();
}

// A screenshot a user would send: a dialog over a window, as PNG bytes.
QByteArray screenshotPng() {
    QImage image(1200, 750, QImage::Format_RGB32);
    image.fill(QColor(236, 239, 244));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 1200, 44), QColor(210, 214, 222));
    painter.fillRect(QRect(300, 220, 600, 300), QColor(255, 255, 255));
    painter.setPen(QPen(QColor(180, 60, 60), 6));
    painter.drawRect(QRect(300, 220, 600, 300));
    painter.fillRect(QRect(340, 260, 380, 28), QColor(180, 60, 60));
    for (int line = 0; line < 4; ++line) painter.fillRect(QRect(340, 320 + line * 34, 500 - line * 60, 16), QColor(150, 155, 165));
    painter.end();
    return pngBytesOf(image);
}

// The picture as if downloaded before: the cache holds it under the attachment's name.
SupportAttachment cachedPicture(ItsmFolder& itsm, const QByteArray& png) {
    SupportAttachment attachment = picture(41);
    attachment.size = png.size();
    attachment.width = 1200;
    attachment.height = 750;
    const auto cache = itsm.openSubFolder({QStringLiteral("support"), QStringLiteral("cache")}, true);
    QFile file(cache->pathOf(SupportFiles::cacheName(attachment)));
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) std::fprintf(stderr, "shell-shots: support-shell: no cached picture\n");
    return attachment;
}

}  // namespace

SHELL_SHOTS_AREA("support-shell") {
    const PrivateHome home;
    ItsmAnimationClock::setManual(true);
    {
        EngineRig rig;
        if (!rig.folder()) {
            std::fprintf(stderr, "shell-shots: support-shell: no folder\n");
        } else {
            rig.start();
            rig.signIn(std::make_pair(7LL, 9LL));
            SupportShellRig support(rig);
            const SupportAttachment shot = cachedPicture(*rig.store.files(), screenshotPng());
            const SupportTicket launched =
                ticket(11,
                       QStringLiteral("After the latest update the VPN disconnects every few minutes while I am in video calls with "
                                      "customers, and reconnecting takes a long time"),
                       SupportStatus::inProgress,
                       {reply(1, QStringLiteral("Sam Rivera"), QStringLiteral("Could you send a screenshot of the error you see?"), 45),
                        reply(2, std::nullopt, QStringLiteral("It says \"Connection lost\" and then tries again for a minute."), 40, {}, true),
                        reply(3, QStringLiteral("Sam Rivera"),
                              QStringLiteral("Thanks. Please open the VPN settings as in the picture and turn on \"Reconnect on wake\"."),
                              12, {shot})});
            const SupportTicket printer = ticket(12, QStringLiteral("Printer on floor 3 jams"), SupportStatus::open,
                                                 {reply(1, QStringLiteral("Sam Rivera"), QStringLiteral("Which printer is it?"), 50)});
            const SupportTicket returned = ticket(13, QStringLiteral("Old laptop return"), SupportStatus::resolved,
                                                  {status(1, SupportStatus::resolved, QStringLiteral("Sam Rivera"), false, 600)});
            support.list({launched, printer}, {returned});
            settle();

            ShellApp& shell = *support.shell;
            ShellWindowController& controller = shell.window();
            // A fresh window per variant, as the app builds it under that appearance, inside the
            // scope that tells it of a later appearance change; `switchTo` changes it once built.
            const auto shoot = [&](const QString& screen, const QString& state, bool toTheEnd,
                                   std::optional<AppearanceState> switchTo = std::nullopt) {
                ReducedMotionScope scope;
                auto* host = new ShellRootHost(shell);
                scope.setChild(host);
                QWidget& root = scope;
                root.resize(960, 660);
                root.show();
                waitIdle(controller);
                host->rebuild();
                settle();
                if (const auto& bounds = controller.bounds()) root.resize(bounds->size().toSize());
                settle();
                if (switchTo) {
                    writer.setAppearance(switchTo);
                    settle();
                }
                // The newest reply, as the user coming from its notice looks for it.
                if (toTheEnd) {
                    for (QScrollArea* area : root.findChildren<QScrollArea*>()) {
                        if (area->isVisible()) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                    }
                    settle();
                }
                if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
                settle();
                writer.widget(screen, state, root, 1.0);
            };
            // The badges first: opening the ticket marks it seen.
            for (const ShotVariant& variant : shotVariants()) {
                writer.setAppearance(variant.state);
                shell.openPage(ShellSurface::home);
                shoot(QStringLiteral("main-window"), QStringLiteral("badge-") + QString::fromLatin1(variant.name), false);
            }
            for (const ShotVariant& variant : shotVariants()) {
                writer.setAppearance(variant.state);
                support.plugin->handleLaunch(QStringLiteral("action=support&ticket=") + launched.id);
                shoot(QStringLiteral("support-page"), QStringLiteral("launched-ticket-") + QString::fromLatin1(variant.name), true);
                shell.openPage(ShellSurface::home);
                waitIdle(controller);
            }
            // Built under light, then the system turns dark.
            writer.setAppearance(AppearanceState{});
            support.plugin->handleLaunch(QStringLiteral("action=support&ticket=") + launched.id);
            shoot(QStringLiteral("support-page"), QStringLiteral("switched-to-dark"), true, AppearanceState{.dark = true});
            shell.openPage(ShellSurface::home);
            waitIdle(controller);
            writer.setAppearance(std::nullopt);
            controller.close();
            waitIdle(controller);
        }
    }
    ItsmAnimationClock::setManual(false);
}
