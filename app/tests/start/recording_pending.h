#pragma once
// Pending entries that count what the start-up asks of the shell and ITSM, and what the window
// channel of the host channels in place when it is made is asked: the Dock presence
// ("setActivationPolicy") and the card's move into the main window ("enterMain").

#include <QStringList>
#include <QVariantMap>

#include <memory>

#include "app/itsm/itsm_runtime.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/pending_subsystems.h"

class RecordingPending final : public PendingSubsystems {
public:
    RecordingPending() : channels_(hostChannels()) {
        setPendingSubsystems(this);
        channels_.setMethodHandler(channel_names::kWidgetWindow, std::make_shared<DockRunner>(*this));
    }
    ~RecordingPending() override {
        channels_.setMethodHandler(channel_names::kWidgetWindow, nullptr);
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
    void shellTakeLoginError(const QString& text) override { calls << QStringLiteral("loginError ") + text; }
    void itsmMainWindowCardFallback(ItsmEngine&, std::function<void()>, std::function<QFuture<void>()>) override {
        calls << QStringLiteral("cardFallback");
    }

    QStringList calls;
    bool surfaceShown = false;
    bool cardsShown = false;
    bool failTaskbar = false;

private:
    // Records the Dock presence; a failing Dock answers a platform error.
    class DockRunner final : public MethodHandler {
    public:
        explicit DockRunner(RecordingPending& owner) : owner_(owner) {}
        void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override {
            // The card window: there is one, and moving the card into the main window is recorded.
            if (method == QLatin1String("info")) return reply(MethodReply::of(QVariantMap()));
            if (method == QLatin1String("enterMain")) {
                owner_.calls << QStringLiteral("enterMain activate=%1").arg(args.toMap().value(QStringLiteral("activate")).toBool());
                return reply(MethodReply::of(QVariantMap()));
            }
            if (method != QLatin1String("setActivationPolicy")) return reply(MethodReply::notImplemented());
            if (owner_.failTaskbar) return reply(MethodReply::platformError(QStringLiteral("DOCK"), QStringLiteral("no Dock")));
            owner_.calls << QStringLiteral("taskbar %1").arg(args.toMap().value(QStringLiteral("regular")).toBool() ? "on" : "off");
            reply(MethodReply::of({}));
        }

    private:
        RecordingPending& owner_;
    };

    HostChannels& channels_;
};
