// The "tray-flyout" area: the flyout protected (inbox badge, secure access connected with rates,
// the latest event, a tip), offline, removed, needing attention, with secure access off, waiting
// for a network and with the tip expanded; in every variant.

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/components/status_parts.h"
#include "app/shell/ui/screens/tray_flyout.h"
#include "app/tools/inbox_fixture.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;

FlyoutInputs protectedInputs() {
    FlyoutInputs in;
    in.tip = Tip{7, QStringLiteral("Before you open an attachment that you did not expect, check with the sender by phone or in person, "
                                   "because the address of a known sender can be forged.")};
    in.snapshot.capabilities = {{Capability::deviceControl, true}, {Capability::dataProtection, true}, {Capability::threatMonitoring, true}};
    in.snapshot.cloud.state = CloudLinkState::connected;
    in.snapshot.cloud.lastSync = QDateTime::currentDateTimeUtc().addSecs(-300);
    in.snapshot.update.version = QStringLiteral("1.2.3");
    ZtnaTraffic traffic;
    traffic.downloadRate = 1.2 * 1024 * 1024;
    traffic.uploadRate = 96 * 1024;
    in.ztna = ZtnaState::fromServiceStatus(QStringLiteral("Connected"), QDateTime::currentDateTimeUtc().addSecs(-1800), true, std::nullopt,
                                           QStringLiteral("ana"), traffic, QStringLiteral("10.8.0.2"), false);
    in.device.name = QStringLiteral("Ana's MacBook Pro");
    in.device.version = QStringLiteral("14.5");
    in.device.organisation = QStringLiteral("Northwind");
    in.inbox = InboxFixture::headline();
    in.now = QDateTime::currentDateTimeUtc();
    in.timeFormat = InboxFixture::format();
    in.callbacks.openInbox = [] {};
    in.callbacks.openMain = [] {};
    in.callbacks.openAbout = [] {};
    in.callbacks.openSecureAccess = [] {};
    in.callbacks.close = [] {};
    in.maxHeight = 760;
    return in;
}

void shoot(ShotWriter& writer, const QString& screen, const QString& state, FlyoutInputs in, bool expandTip = false) {
    ShellMainFlyout flyout(std::move(in));
    flyout.show();
    QApplication::processEvents();
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (expandTip) {
        for (QWidget* row : flyout.rows()) {
            if (auto* tip = dynamic_cast<TipOfDayRow*>(row)) tip->activate();
        }
    }
    for (int i = 0; i < 3; ++i) {
        ItsmAnimationClock::advance(1s);
        QApplication::processEvents();
    }
    flyout.adjustSize();
    QApplication::processEvents();
    writer.widget(screen, state, flyout, 1.0);
}

}  // namespace

SHELL_SHOTS_AREA("tray-flyout") {
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        const QString state = QString::fromLatin1(variant.name);
        writer.setAppearance(variant.state);
        shoot(writer, QStringLiteral("protected"), state, protectedInputs());
        {
            FlyoutInputs in = protectedInputs();
            in.snapshot.cloud.state = CloudLinkState::offline;
            shoot(writer, QStringLiteral("offline"), state, std::move(in));
        }
        {
            FlyoutInputs in = protectedInputs();
            in.snapshot.cloud.state = CloudLinkState::removed;
            shoot(writer, QStringLiteral("removed"), state, std::move(in));
        }
        {
            FlyoutInputs in = protectedInputs();
            in.snapshot.capabilities = {{Capability::deviceControl, true}, {Capability::diskEncryption, false}};
            shoot(writer, QStringLiteral("needs-attention"), state, std::move(in));
        }
        {
            FlyoutInputs in = protectedInputs();
            in.ztna = ZtnaState::fromServiceStatus(QStringLiteral("Disconnected"), std::nullopt, false, std::nullopt, std::nullopt,
                                                   ZtnaTraffic{}, std::nullopt, false);
            in.tip.reset();
            in.inbox = InboxModel({}, true, true);
            shoot(writer, QStringLiteral("secure-access-off-no-event-no-tip"), state, std::move(in));
        }
        {
            FlyoutInputs in = protectedInputs();
            in.ztna = ZtnaState::fromServiceStatus(QStringLiteral("Internet is down"), std::nullopt, true, std::nullopt, std::nullopt,
                                                   ZtnaTraffic{}, std::nullopt, false);
            shoot(writer, QStringLiteral("waiting-for-network"), state, std::move(in));
        }
        shoot(writer, QStringLiteral("tip-expanded"), state, protectedInputs(), true);
    }
    ItsmAnimationClock::setManual(false);
}
