// The "shell-pages" area: the main window's Home (protection overview and feature pages), Secure
// access (as the flyout panel and as the page, in every phase) and About pages, each on the
// window's backdrop in the light, dark and high-contrast palettes.

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QTimeZone>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/surfaces/protection/protection_feature_page.h"
#include "app/shell/ui/screens/about_view.h"
#include "app/shell/ui/screens/protection_home.h"
#include "app/shell/ui/screens/secure_access_view.h"
#include "app/shell/ui/shell_theme.h"
#include "app/tools/shell_shots.h"

namespace {

using namespace std::chrono_literals;

// Draws full pages from made-up data, one picture for each page, situation and variant. Small
// builder functions supply the device, snapshot, access states and policy summary, and the three
// functions ending in Shots combine them into pages. Each page goes through shoot, which puts it
// on a Backdrop, lets it settle and writes it. Times are offsets from one fixed instant, kNow, so
// ages such as the last sync come out the same on each run. The area body holds the clock in
// manual mode and sets the appearance before any page is built.
class Backdrop : public QWidget {
public:
    // Without margins the page covers the whole backdrop, so the gradient shows only where the
    // page itself paints nothing. The layout makes the page a child, so it is destroyed with the
    // Backdrop.
    explicit Backdrop(QWidget* page) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ShellColors& shell = ShellColors::of(this);
        QPainter painter(this);
        // Runs from the top edge to the current height, worked out at each paint, so both end
        // colours are reached whatever size shoot gives the widget.
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, shell.backdropTop);
        gradient.setColorAt(1, shell.backdropBottom);
        painter.fillRect(rect(), gradient);
    }
};

// Takes over the page: the local Backdrop owns it and destroys it on return, so each call needs a
// newly created one. Callers name Page explicitly, which lets a plain lambda convert to the
// std::function parameter; deduction from a lambda would fail. The optional step receives the
// concrete type, so it can call that page's own methods.
template <typename Page>
void shoot(ShotWriter& writer, const QString& screen, const QString& state, Page* page, QSize size,
           const std::function<void(Page&)>& before = {}) {
    Backdrop backdrop(page);
    backdrop.resize(size);
    backdrop.show();
    QApplication::processEvents();
    // Runs once the page is shown and laid out, but before the clock is advanced below, so
    // whatever it starts has time to finish.
    if (before) before(*page);
    // Advances 1.2 seconds in three parts with event handling in between, so an animation that
    // starts in response to an earlier part also moves on. One single jump would leave such an
    // animation at its beginning.
    for (int step = 0; step < 3; ++step) {
        ItsmAnimationClock::advance(400ms);
        QApplication::processEvents();
    }
    // Keeps a focus ring or text cursor out of the picture. focusWidget is null when no widget has
    // focus, hence the test.
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    QApplication::processEvents();
    writer.widget(screen, state, backdrop, 1.0);
}

const QDateTime kNow(QDate(2026, 3, 5), QTime(14, 0), Qt::UTC);
const ItsmTimeFormat kFormat(std::chrono::hours(1));

// Without people, the user name and organisation keep their default values, which gives the About
// page its minimal form.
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
    // Five minutes before kNow, whatever the link state, so offline and removed snapshots carry a
    // last sync as well.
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
    // Leaves out the people and the access state together, and the cloud link is offline.
    shoot<AboutView>(writer, "about", "minimal-" + variant,
                     new AboutView(device(false), snapshot(CloudLinkState::offline), std::nullopt, kNow, callbacks, kFormat), size);
    shoot<AboutView>(writer, "about", "removed-" + variant,
                     new AboutView(device(true), snapshot(CloudLinkState::removed), std::nullopt, kNow, callbacks, kFormat), size);
    // Narrower than the other About pictures, 520 instead of 640, which puts more pressure on the
    // long device name.
    shoot<AboutView>(writer, "about", "long-name-" + variant,
                     new AboutView(device(true, true), snapshot(CloudLinkState::connected), connected, kNow, callbacks, kFormat),
                     QSize(520, 720));
    shoot<AboutView>(writer, "about", "copied-" + variant,
                     new AboutView(device(true), snapshot(CloudLinkState::connected), connected, kNow, callbacks, kFormat), size,
                     [](AboutView& view) {
                         // Lets the opening animations end before the copy is triggered. shoot
                         // then advances another 1.2 seconds, so the copied feedback is pictured
                         // that long after the press.
                         ItsmAnimationClock::advance(1s);
                         view._copyDetails();
                     });
}

// Pairs each state with the name that becomes the first part of its picture's state name, so the
// names have to stay distinct. Some entries start as copies of earlier ones, so a change to
// connected or failed also changes the variant derived from it.
std::vector<std::pair<QString, ZtnaState>> accessStates() {
    std::vector<std::pair<QString, ZtnaState>> states;
    ZtnaState connected;
    connected.phase = ZtnaPhase::connected;
    // 5400 seconds is an hour and a half before kNow.
    connected.connectedSince = kNow.addSecs(-5400);
    connected.traffic = {48'300'000, 2'100'000, 1'250'000, 64'000};
    connected.gateway = QStringLiteral("eu-west-2");
    states.emplace_back("connected", connected);
    // Keeps the phase and start time of the connected state but empties both rates and the
    // gateway, to show the view when those optional values are absent.
    ZtnaState noRates = connected;
    noRates.traffic.downloadRate.reset();
    noRates.traffic.uploadRate.reset();
    noRates.gateway.reset();
    states.emplace_back("connected-no-rates", noRates);
    ZtnaState connecting;
    connecting.phase = ZtnaPhase::connecting;
    connecting.step = ZtnaStep::signIn;
    connecting.user = QStringLiteral("ana.fernandes@northwind.example");
    states.emplace_back("connecting", connecting);
    ZtnaState failed;
    failed.phase = ZtnaPhase::failed;
    // 26 hours back from 14:00 is noon on the previous day, so the last connection falls on a
    // different date from kNow.
    failed.lastConnected = kNow.addSecs(-26 * 3600);
    states.emplace_back("failed", failed);
    // Differs from the failed state only in having a reason, long enough to need wrapping.
    ZtnaState failedReason = failed;
    failedReason.reason = QStringLiteral("The gateway refused this device because its certificate has expired. Ask your IT team to renew it.");
    states.emplace_back("failed-reason", failedReason);
    ZtnaState disconnecting;
    disconnecting.phase = ZtnaPhase::disconnecting;
    states.emplace_back("disconnecting", disconnecting);
    ZtnaState waiting;
    waiting.phase = ZtnaPhase::waitingForNetwork;
    waiting.lastConnected = kNow.addSecs(-600);
    states.emplace_back("waiting", waiting);
    ZtnaState disconnected;
    disconnected.phase = ZtnaPhase::disconnected;
    states.emplace_back("disconnected", disconnected);
    ZtnaState off;
    off.phase = ZtnaPhase::off;
    states.emplace_back("off", off);
    return states;
}

void accessShots(ShotWriter& writer, const QString& variant) {
    const std::optional<QString> organisation = QStringLiteral("Northwind");
    for (const auto& [name, state] : accessStates()) {
        // The panel form gets a height of 560, matching the picture size, and a back handler. The
        // page form below passes no height and has a dismiss handler instead.
        shoot<SecureAccessView>(writer, "secure-access-panel", name + "-" + variant,
                                new SecureAccessView(560, state, kNow, {.back = [] {}, .connect = [] {}}, kFormat, organisation),
                                QSize(380, 560));
        // The view has a fixed width, so a plain host centres it in the 640 pixel picture. Top
        // alignment keeps it from being stretched to the full height.
        auto* page = new QWidget;
        auto* centre = new QHBoxLayout(page);
        centre->setContentsMargins(0, 24, 0, 24);
        auto* view = new SecureAccessView(std::nullopt, state, kNow, {.dismiss = [] {}, .connect = [] {}}, kFormat, organisation);
        view->setFixedWidth(SecureAccessView::kPageWidth);
        centre->addWidget(view, 0, Qt::AlignHCenter | Qt::AlignTop);
        shoot<QWidget>(writer, "secure-access-page", name + "-" + variant, page, QSize(640, 620));
    }
}

// The sections come last here so that they can be left out, but the struct takes them before
// hasPage. Mind the different order when adding a field.
FeaturePolicy featurePolicy(ProtectionFeature feature, std::optional<QString> summary, bool hasPage = true,
                            std::vector<PolicySection> sections = {}) {
    return FeaturePolicy{feature, std::move(summary), std::move(sections), hasPage};
}

// The flag only sets fromPolicy; the features are the same either way. They mix short, long and
// missing summaries, and web control is the one without a page.
ProtectionSummary fiveFeatures(bool synced = true) {
    ProtectionSummary summary;
    summary.fromPolicy = synced;
    summary.features = {featurePolicy(ProtectionFeature::appControl, QStringLiteral("3 apps blocked")),
                        featurePolicy(ProtectionFeature::webControl, QStringLiteral("On"), false),
                        featurePolicy(ProtectionFeature::deviceControl, QStringLiteral("USB storage read only, phones blocked during exams")),
                        featurePolicy(ProtectionFeature::secureAccess, std::nullopt),
                        featurePolicy(ProtectionFeature::diskEncryption, std::nullopt)};
    return summary;
}

void homeShots(ShotWriter& writer, const QString& variant) {
    // Makes a new page for each call, as shoot destroys the one it is given. Calls that leave out
    // the builder pass an empty one.
    const auto home = [](CloudLinkState state, ProtectionSummary summary, ProtectionHome::FeaturePageBuilder builder = {}) {
        return new ProtectionHome(std::move(builder), snapshot(state), std::move(summary), kNow, QStringLiteral("Connected"), [] {}, kFormat);
    };
    shoot<ProtectionHome>(writer, "home", "synced-700-" + variant, home(CloudLinkState::connected, fiveFeatures()), QSize(700, 560));
    shoot<ProtectionHome>(writer, "home", "synced-600-" + variant, home(CloudLinkState::connected, fiveFeatures()), QSize(600, 620));
    shoot<ProtectionHome>(writer, "home", "offline-" + variant, home(CloudLinkState::offline, fiveFeatures(false)), QSize(700, 560));
    shoot<ProtectionHome>(writer, "home", "removed-" + variant, home(CloudLinkState::removed, fiveFeatures()), QSize(700, 400));
    shoot<ProtectionHome>(writer, "home", "empty-synced-" + variant, home(CloudLinkState::connected, ProtectionSummary{{}, true, {}, false}),
                          QSize(700, 400));
    shoot<ProtectionHome>(writer, "home", "empty-unsynced-" + variant, home(CloudLinkState::syncing, ProtectionSummary{}), QSize(700, 400));
    ProtectionSummary withSections = fiveFeatures();
    // Index 0 is app control because fiveFeatures lists it first. Reordering that list would
    // attach these sections to another feature, while the step below still opens app control.
    withSections.features[0].sections = {{QStringLiteral("Blocked apps"), {QStringLiteral("Steam"), QStringLiteral("Torrent clients, always")}},
                                         {QStringLiteral("Allowed apps"), {QStringLiteral("Zoom")}}};
    shoot<ProtectionHome>(writer, "home", "fallback-" + variant, home(CloudLinkState::connected, withSections), QSize(700, 500),
                          [](ProtectionHome& page) { page._openFeature(ProtectionFeature::appControl); });
    // Disk encryption has neither a summary nor sections, so the opened feature has no policy text
    // to show.
    shoot<ProtectionHome>(writer, "home", "fallback-unsynced-" + variant, home(CloudLinkState::connected, fiveFeatures()), QSize(700, 400),
                          [](ProtectionHome& page) { page._openFeature(ProtectionFeature::diskEncryption); });

    AppControlDetails on;
    on.enabled = true;
    on.blocked = {NamedRule{QStringLiteral("Steam"), RuleWhen::unlimited()},
                  NamedRule{QStringLiteral("Discord"), RuleWhen{true, QStringLiteral("School hours")}}};
    on.allowed = {NamedRule{QStringLiteral("Zoom"), RuleWhen::unlimited()}};
    // Set by hand: the lists hold three rules in all, so the page is told about truncation and
    // does not work it out from their length.
    on.truncated = true;
    shoot<ProtectionFeaturePage>(writer, "feature-page", "on-" + variant,
                                 new ProtectionFeaturePage(on, kNow, kNow.addSecs(-900), [] {}, kFormat), QSize(700, 640));
    // Left at its defaults and paired with no sync time, unlike the other two feature pages.
    DeviceControlDetails devices;
    shoot<ProtectionFeaturePage>(writer, "feature-page", "off-" + variant,
                                 new ProtectionFeaturePage(devices, kNow, std::nullopt, [] {}, kFormat), QSize(700, 420));
    DataProtectionDetails data;
    data.enabled = true;
    // Passes an empty handler where the other two feature pages pass a lambda that does nothing.
    shoot<ProtectionFeaturePage>(writer, "feature-page", "data-" + variant,
                                 new ProtectionFeaturePage(data, kNow, kNow.addSecs(-60), {}, kFormat), QSize(700, 520));
}

}  // namespace

SHELL_SHOTS_AREA("shell-pages") {
    ItsmAnimationClock::setManual(true);
    for (const ShotVariant& variant : shotVariants()) {
        const QString name = QString::fromLatin1(variant.name);
        // Has to come before the three calls below, since they build and draw their pages under
        // the appearance set here.
        writer.setAppearance(variant.state);
        aboutShots(writer, name);
        accessShots(writer, name);
        homeShots(writer, name);
    }
    // Hands the clock back so that code running after this area does not find its animations
    // standing still.
    ItsmAnimationClock::setManual(false);
}
