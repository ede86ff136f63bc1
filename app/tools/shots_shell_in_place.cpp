// The "shell-in-place" area: the shell window's pages after new data reached them in place. The
// inbox in the main window at 960 × 660 with 40 items, scrolled to its end (the last row and the
// scroll bar's end inside the window), and Home with a feature page open after a new event and
// new traffic figures came in; in every variant.

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <memory>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/app/shell_async.h"
#include "app/shell/app/shell_root.h"
#include "app/shell/ui/screens/message_center.h"
#include "app/shell/ui/screens/protection_home.h"
#include "app/tools/immediate_shell_window_port.h"
#include "app/tools/inbox_fixture.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;

QList<InboxItem> fortyItems() {
    QList<InboxItem> items;
    const CampaignType types[] = {CampaignType::notice, CampaignType::poll, CampaignType::link, CampaignType::quiz};
    for (int i = 0; i < 20; ++i) {
        items.append(InboxFixture::campaign(QStringLiteral("c-%1").arg(i), QStringLiteral("Campaign %1: the travel and device policy").arg(i + 1),
                                            types[i % 4], std::nullopt, i % 3 == 0 ? CampaignProgress::completed : CampaignProgress::needsAction,
                                            i * 41, i % 2 == 0));
    }
    for (int i = 0; i < 14; ++i) items.append(InboxFixture::usbBlocked(QStringLiteral("u-%1").arg(i), 5 + i * 190, i < 3));
    for (int i = 0; i < 6; ++i) items.append(InboxFixture::system(QStringLiteral("s-%1").arg(i), 30 + i * 400, i % 2));
    return items;
}

ShellData pageData() {
    ShellData data;
    data.summary.fromPolicy = true;
    data.summary.features.push_back(FeaturePolicy{ProtectionFeature::deviceControl, QStringLiteral("USB storage blocked"),
                                                  {{QStringLiteral("USB storage"), {QStringLiteral("Blocked"), QStringLiteral("Kingston drives read only")}},
                                                   {QStringLiteral("Phones"), {QStringLiteral("Charging only")}}},
                                                  true});
    data.snapshot.capabilities = {{Capability::deviceControl, true}};
    data.snapshot.cloud.state = CloudLinkState::connected;
    data.snapshot.cloud.lastSync = InboxFixture::now().addSecs(-300);
    data.ztna = ZtnaState::fromServiceStatus(QStringLiteral("Connected"), InboxFixture::now().addSecs(-1800), true, std::nullopt,
                                             QStringLiteral("ana"), ZtnaTraffic{}, QStringLiteral("10.8.0.2"), false);
    data.device.name = QStringLiteral("Ana's MacBook Pro");
    data.device.organisation = QStringLiteral("Northwind");
    data.inbox = InboxModel(fortyItems(), true, true);
    data.now = InboxFixture::now();
    return data;
}

void settle(int rounds = 4) {
    for (int i = 0; i < rounds; ++i) {
        ItsmAnimationClock::advance(250ms);
        for (int j = 0; j < 10; ++j) QApplication::processEvents();
    }
}

void pages(ShotWriter& writer, const QString& state) {
    ImmediateShellWindowPort port{ShellWorkArea{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875), std::nullopt, {}}};
    ShellWindowController controller(port);
    controller.nextFrame = [] { return readyFuture(); };
    controller.reducedMotion = [] { return true; };
    Observable<std::optional<ShellData>> data{pageData()};
    ShellActions actions;
    actions.openPage = [&controller](ShellSurface s) { controller.open(s); };
    actions.close = [&controller] { controller.close(); };
    actions.back = [&controller] { controller.back(); };
    auto host = std::make_unique<ShellRootHost>(data, controller, actions);
    ShellRootHost& root = *host;
    root.resize(960, 660);
    root.show();
    const auto open = [&](ShellSurface surface) {
        controller.open(surface);
        for (int i = 0; i < 200 && !controller.idle(); ++i) QApplication::processEvents();
        root.rebuild();
        settle();
    };

    open(ShellSurface::inbox);
    if (MessageCenter* center = root.liveView() != nullptr ? root.liveView()->messageCenter() : nullptr) {
        for (QScrollArea* area : center->findChildren<QScrollArea*>()) {
            if (area->isVisibleTo(center)) area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        }
    }
    settle();
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    writer.widget(QStringLiteral("inbox-40-end"), state, root, 1.0);

    open(ShellSurface::home);
    if (auto* home = dynamic_cast<ProtectionHome*>(root.liveView() != nullptr ? root.liveView()->page() : nullptr)) {
        home->_openFeature(ProtectionFeature::deviceControl);
    }
    settle();
    // A new event and new traffic figures after the page was opened.
    ShellData next = *data.value();
    QList<InboxItem> items = next.inbox.items();
    items.prepend(InboxFixture::usbBlocked(QStringLiteral("u-new"), 0, true));
    next.inbox = InboxModel(items, true, true);
    next.ztna.traffic.downloadRate = 125000;
    next.ztna.traffic.uploadRate = 40000;
    next.now = next.now.addSecs(5);
    data.set(next);
    settle();
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    writer.widget(QStringLiteral("feature-page-after-data"), state, root, 1.0);
    controller.close();
    for (int i = 0; i < 200 && !controller.idle(); ++i) QApplication::processEvents();
    // Views the root retired are gone, with their queued focus steps, before the controller.
    host.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

}  // namespace

SHELL_SHOTS_AREA("shell-in-place") {
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        pages(writer, QString::fromLatin1(variant.name));
    }
    ItsmAnimationClock::setManual(false);
}
