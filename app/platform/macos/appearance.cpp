/*
 * Answers which appearance port is in force and tells listeners when its state moves. A watcher
 * filters the application's events, reads the host state again after a palette or theme change and
 * notifies when the value differs from the last one seen. Installing a port or setting the current
 * fake goes through the same notifier, so a listener subscribes once and asks `current()` again on
 * each call.
 */
#include "app/platform/macos/appearance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "app/native/app_window.h"

namespace {

Appearance* installed = nullptr;

}  // namespace

// Hears the application's palette and theme changes and announces a changed state.
struct HostAppearance::Watcher : QObject {
    explicit Watcher(HostAppearance& owner) : owner_(owner), last_(owner.state()) {
        if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() &&
            (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange)) {
            const auto now = owner_.state();
            if (now != last_) {
                last_ = now;
                // `last_` follows the host even while another port is installed, but the host's
                // changes are then not announced, since listeners would read the other port.
                if (installed == nullptr) Appearance::changes().notify();
            }
        }
        return false;
    }
    HostAppearance& owner_;
    std::optional<AppearanceState> last_;
};

HostAppearance::HostAppearance() : watcher_(new Watcher(*this)) {}

HostAppearance::~HostAppearance() { delete watcher_; }

std::optional<AppearanceState> HostAppearance::state() const {
    AppearanceState state;
    state.dark = appWindow().darkAppearance();
    return state;
}

Appearance& Appearance::current() {
    if (installed != nullptr) return *installed;
    static HostAppearance host;
    return host;
}

void Appearance::install(Appearance* appearance) {
    if (installed == appearance) return;
    installed = appearance;
    // Notifies after the switch, so a listener that calls `current()` already gets the new port.
    changes().notify();
}

ChangeNotifier& Appearance::changes() {
    static ChangeNotifier notifier(QStringLiteral("Appearance"));
    return notifier;
}

void FakeAppearance::set(std::optional<AppearanceState> state) {
    if (state == state_) return;
    state_ = state;
    // A fake that is not current keeps its new state silently.
    if (&Appearance::current() == this) Appearance::changes().notify();
}
