#pragma once
// The platform's appearance as the views see it: brightness, high contrast, the accessibility
// setting that disables animations and the text scale. The toolkit offers no colour-scheme,
// contrast or reduce-motion reading, so the host's port gives brightness from the host window's
// dark appearance and answers false, false and 1 for the rest; tests and the screenshot
// program install a fake. Every change, and every install, is announced on `changes()`.

#include <optional>

#include "app/itsm/change_notifier.h"

struct AppearanceState {
    bool dark = false;
    bool highContrast = false;
    bool disableAnimations = false;
    double textScale = 1.0;
    bool operator==(const AppearanceState&) const = default;
};

class Appearance {
public:
    virtual ~Appearance() = default;
    // None when the platform gives no media information at all.
    virtual std::optional<AppearanceState> state() const = 0;

    // The installed port, else the host's (made on first use; it needs a GUI application to
    // hear palette changes).
    static Appearance& current();
    // Installs `appearance` (not owned); nullptr returns to the host's port.
    static void install(Appearance* appearance);
    // One notifier for whichever port is current.
    static ChangeNotifier& changes();
};

// The host's port: dark when the host window says so; watches the application's palette.
class HostAppearance : public Appearance {
public:
    HostAppearance();
    ~HostAppearance() override;
    std::optional<AppearanceState> state() const override;

private:
    struct Watcher;
    Watcher* watcher_ = nullptr;
};

// A port whose state the caller sets; every change is announced.
class FakeAppearance : public Appearance {
public:
    explicit FakeAppearance(std::optional<AppearanceState> state = AppearanceState{}) : state_(state) {}
    std::optional<AppearanceState> state() const override { return state_; }
    void set(std::optional<AppearanceState> state);

private:
    std::optional<AppearanceState> state_;
};
