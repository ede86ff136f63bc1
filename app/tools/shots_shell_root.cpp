// The "shell-root" area: the shell window's content as the user walks through it, one picture
// per step (tray click → flyout, "Open Varn" → home, rail "Inbox", Escape goes back), about and secure access, and the
// morph from the flyout to home at t = 0.2, 0.4 and 0.7; in every variant. The window controller
// runs over a port that answers at once and holds the morph while its middle frames are drawn.

#include <QApplication>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/app/shell_async.h"
#include "app/shell/app/shell_root.h"
#include "app/shell/ui/screens/main_window.h"
#include "app/shell/ui/screens/shell_window_frame.h"
#include "app/tools/inbox_fixture.h"
#include "app/tools/shell_shots.h"
#include "app/tools/immediate_shell_window_port.h"

namespace {

using namespace std::chrono_literals;

ShellData walkData() {
    ShellData data;
    data.summary.fromPolicy = true;
    data.summary.features.push_back(FeaturePolicy{ProtectionFeature::deviceControl, std::nullopt, {}, false});
    data.snapshot.capabilities = {{Capability::deviceControl, true}, {Capability::dataProtection, true}};
    data.snapshot.cloud.state = CloudLinkState::connected;
    data.snapshot.cloud.lastSync = InboxFixture::now().addSecs(-300);
    data.snapshot.update.version = QStringLiteral("1.2.3");
    data.tip = Tip{3, QStringLiteral("Lock your Mac when you step away.")};
    data.ztna = ZtnaState::fromServiceStatus(QStringLiteral("Connected"), InboxFixture::now().addSecs(-1800), true, std::nullopt,
                                             QStringLiteral("ana"), ZtnaTraffic{}, QStringLiteral("10.8.0.2"), false);
    data.device.name = QStringLiteral("Ana's MacBook Pro");
    data.device.version = QStringLiteral("14.5");
    data.device.organisation = QStringLiteral("Northwind");
    data.inbox = InboxFixture::headline();
    data.now = InboxFixture::now();
    return data;
}

void settle(int rounds = 4) {
    for (int i = 0; i < rounds; ++i) {
        ItsmAnimationClock::advance(250ms);
        for (int j = 0; j < 10; ++j) QApplication::processEvents();
    }
}

void waitIdle(ShellWindowController& controller) {
    for (int i = 0; i < 200 && !controller.idle(); ++i) QApplication::processEvents();
}

// The window's content rectangle for what the controller shows now.
QSize windowSize(const ShellWindowController& controller) {
    if (const auto& bounds = controller.bounds()) return bounds->size().toSize();
    return QSize(380, 560);
}

void walk(ShotWriter& writer, const QString& state) {
    ImmediateShellWindowPort port{ShellWorkArea{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875), std::nullopt, {}}};
    ShellWindowController controller(port);
    controller.nextFrame = [] { return readyFuture(); };
    controller.reducedMotion = [] { return false; };
    Observable<std::optional<ShellData>> data{walkData()};
    ShellActions actions;
    actions.openPage = [&controller](ShellSurface s) { controller.open(s); };
    actions.openInbox = [&controller] { controller.open(ShellSurface::inbox); };
    actions.openAbout = [&controller] { controller.open(ShellSurface::about); };
    actions.openSecureAccess = [&controller] { controller.open(ShellSurface::secureAccess); };
    actions.close = [&controller] { controller.close(); };
    actions.back = [&controller] { controller.back(); };
    actions.backToFlyout = [&controller] { controller.backTo(); };
    actions.measured = [&controller](ShellSurface s, double h) { controller.onMeasured(s, h); };
    ShellRootHost root(data, controller, actions);
    root.resize(380, 560);
    root.show();

    auto shoot = [&](const QString& screen) {
        root.rebuild();
        settle();
        root.resize(windowSize(controller));
        settle();
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        writer.widget(screen, state, root, 1.0);
    };

    // 1: a tray click opens the flyout.
    controller.trayClick();
    waitIdle(controller);
    shoot(QStringLiteral("01-flyout"));

    // 2: "Open Varn" grows the window into home; the middle frames of the cross-fade.
    settle();
    waitIdle(controller);
    port.holdNext = true;
    controller.open(ShellSurface::home);
    for (int i = 0; i < 200 && !controller.morph(); ++i) QApplication::processEvents();
    if (!controller.morph()) qWarning("shell-root: the flyout did not morph into home");
    if (controller.morph()) {
        root.resize(controller.morph()->toSize.toSize().expandedTo(controller.morph()->fromSize.toSize()));
        root.rebuild();
        for (int j = 0; j < 10; ++j) QApplication::processEvents();
        const double duration = static_cast<double>(controller.morph()->duration.count());
        double at = 0;
        for (double t : {0.2, 0.4, 0.7}) {
            const auto step = std::chrono::milliseconds(static_cast<qint64>(duration * (t - at)));
            ItsmAnimationClock::advance(step);
            for (int j = 0; j < 10; ++j) QApplication::processEvents();
            at = t;
            writer.widget(QStringLiteral("morph-flyout-to-home"), QStringLiteral("t%1-").arg(qRound(t * 10)) + state, root, 1.0);
        }
    }
    port.release();
    waitIdle(controller);
    shoot(QStringLiteral("02-home"));

    // 3: the rail's "Inbox".
    controller.open(ShellSurface::inbox);
    waitIdle(controller);
    shoot(QStringLiteral("03-inbox"));

    // 4: Escape on the inbox page goes back.
    controller.back();
    waitIdle(controller);
    shoot(QStringLiteral("04-escape"));

    // 5: about and the main secure-access page.
    controller.open(ShellSurface::about);
    waitIdle(controller);
    shoot(QStringLiteral("05-about"));
    controller.open(ShellSurface::access);
    waitIdle(controller);
    shoot(QStringLiteral("06-access"));
    controller.close();
    port.release();
    waitIdle(controller);
}

}  // namespace

SHELL_SHOTS_AREA("shell-root") {
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        walk(writer, QString::fromLatin1(variant.name));
    }
    ItsmAnimationClock::setManual(false);
}
