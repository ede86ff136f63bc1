// The "shell-pages" area: the main window's Home (protection overview and feature pages), Secure
// access (as the flyout panel and as the page, in every phase) and About pages, each on the
// window's backdrop in the light, dark and high-contrast palettes.

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/ui/screens/about_view.h"
#include "app/shell/ui/shell_theme.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;

class Backdrop : public QWidget {
public:
    explicit Backdrop(QWidget* page) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ShellColors& shell = ShellColors::of(this);
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, shell.backdropTop);
        gradient.setColorAt(1, shell.backdropBottom);
        painter.fillRect(rect(), gradient);
    }
};

template <typename Page>
void shoot(ShotWriter& writer, const QString& screen, const QString& state, Page* page, QSize size,
           const std::function<void(Page&)>& before = {}) {
    Backdrop backdrop(page);
    backdrop.resize(size);
    backdrop.show();
    QApplication::processEvents();
    if (before) before(*page);
    for (int step = 0; step < 3; ++step) {
        ItsmAnimationClock::advance(400ms);
        QApplication::processEvents();
    }
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    QApplication::processEvents();
    writer.widget(screen, state, backdrop, 1.0);
}

const QDateTime kNow(QDate(2026, 3, 5), QTime(14, 0), Qt::UTC);
const ItsmTimeFormat kFormat(std::chrono::hours(1));

DeviceInfo device(bool people, bool longName = false) {
    DeviceInfo info;
    info.name = longName ? QStringLiteral("Ana Lúcia Fernandes-Whitcombe's 16-inch MacBook Pro (Engineering, third floor, desk 42)")
                         : QStringLiteral("Ana's MacBook Pro");
    info.osLabel = QStringLiteral("macOS 14.4");
    info.version = QStringLiteral("3.2.1");
    if (people) {
        info.userName = QStringLiteral("ana.fernandes@northwind.example");
        info.organisation = QStringLiteral("Northwind Traders");
    }
    return info;
}

ProtectionSnapshot snapshot(CloudLinkState state) {
    ProtectionSnapshot value;
    value.cloud.state = state;
    value.cloud.lastSync = kNow.addSecs(-300);
    value.update.version = QStringLiteral("3.2.1");
    return value;
}

void aboutShots(ShotWriter& writer, const QString& variant) {
    const QSize size(640, 720);
    const AboutCallbacks callbacks{[](const QString&) {}, [] {}};
    ZtnaState connected;
    connected.phase = ZtnaPhase::connected;
    shoot<AboutView>(writer, "about", "full-" + variant,
                     new AboutView(device(true), snapshot(CloudLinkState::connected), connected, kNow, callbacks, kFormat), size);
    shoot<AboutView>(writer, "about", "minimal-" + variant,
                     new AboutView(device(false), snapshot(CloudLinkState::offline), std::nullopt, kNow, callbacks, kFormat), size);
    shoot<AboutView>(writer, "about", "removed-" + variant,
                     new AboutView(device(true), snapshot(CloudLinkState::removed), std::nullopt, kNow, callbacks, kFormat), size);
    shoot<AboutView>(writer, "about", "long-name-" + variant,
                     new AboutView(device(true, true), snapshot(CloudLinkState::connected), connected, kNow, callbacks, kFormat),
                     QSize(520, 720));
    shoot<AboutView>(writer, "about", "copied-" + variant,
                     new AboutView(device(true), snapshot(CloudLinkState::connected), connected, kNow, callbacks, kFormat), size,
                     [](AboutView& view) {
                         ItsmAnimationClock::advance(1s);
                         view._copyDetails();
                     });
}

}  // namespace

SHELL_SHOTS_AREA("shell-pages") {
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        const QString name = QString::fromLatin1(variant.name);
        writer.setAppearance(variant.state);
        aboutShots(writer, name);
    }
    ItsmAnimationClock::setManual(false);
}
