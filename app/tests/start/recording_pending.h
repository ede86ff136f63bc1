#pragma once
// Pending entries that count what the start-up asks of the shell, ITSM and the Dock.

#include <QStringList>

#include "app/itsm/itsm_runtime.h"
#include "app/pending_subsystems.h"

class RecordingPending final : public PendingSubsystems {
public:
    RecordingPending() { setPendingSubsystems(this); }
    ~RecordingPending() override {
        setPendingSubsystems(nullptr);
        ItsmRuntime::window().set(nullptr);
    }

    // Whether ITSM has a card-window controller (an opaque stand-in, never used).
    void setItsmWindow(bool on) {
        ItsmRuntime::window().set(on ? reinterpret_cast<WindowModeController*>(this) : nullptr);
    }

    void shellShowSecondLaunch() override { calls << QStringLiteral("showSecondLaunch"); }
    void shellTrayClick() override { calls << QStringLiteral("trayClick"); }
    bool shellShowsSurface() const override { return surfaceShown; }
    void shellCloseSurface() override { calls << QStringLiteral("closeSurface"); }
    bool itsmWindowShowsCards() const override { return cardsShown; }
    void windowModeReconsider() override { calls << QStringLiteral("reconsider"); }
    void macTaskbarPresence(bool on) override {
        if (failTaskbar) throw std::runtime_error("no Dock");
        calls << QStringLiteral("taskbar %1").arg(on ? "on" : "off");
    }
    void shellTakeLoginError(const QString& text) override { calls << QStringLiteral("loginError ") + text; }
    void itsmMainWindowCardFallback(ItsmEngine&, std::function<void()>, std::function<QFuture<void>()>) override {
        calls << QStringLiteral("cardFallback");
    }

    QStringList calls;
    bool surfaceShown = false;
    bool cardsShown = false;
    bool failTaskbar = false;
};
