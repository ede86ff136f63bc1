#pragma once
// Records what the start-up asks of the shell and ITSM, and what the window channel of the host
// channels in place when it is made is asked: the Dock presence ("setActivationPolicy") and the
// card's move into the main window ("enterMain").

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "app/itsm/itsm_runtime.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/window/window_mode_controller.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/start/app_shell.h"

class RecordingStartPorts;

// The start-up's shell in these tests: records into the recorder alive at the time.
class RecordingShell final : public AppShell {
public:
    static RecordingStartPorts*& current() {
        static RecordingStartPorts* recorder = nullptr;
        return recorder;
    }
    void attach(bool withTray) override { note(withTray ? QStringLiteral("attach with tray") : QStringLiteral("attach without tray")); }
    void showMain() override {}
    QRect mainBounds() override { return {}; }
    QString mainTitle() const override { return {}; }
    bool showsSurface() const override;
    QFuture<void> closeSurface() override;
    void openInboxFrom() override {}
    void showSecondLaunch() override { note(QStringLiteral("showSecondLaunch")); }
    void trayClick() override { note(QStringLiteral("trayClick")); }
    void takeLoginError(const QString& text) override { note(QStringLiteral("loginError ") + text); }
    void windowBlurred() override {}
    void attachSurfaces() override {}

private:
    void note(const QString& call);
};

class RecordingStartPorts final {
public:
    RecordingStartPorts() : channels_(hostChannels()) {
        RecordingShell::current() = this;
        setAppShellMaker([]() -> AppShell& {
            static RecordingShell shell;
            return shell;
        });
        channels_.setMethodHandler(channel_names::kWidgetWindow, std::make_shared<DockRunner>(*this));
    }
    ~RecordingStartPorts() {
        channels_.setMethodHandler(channel_names::kWidgetWindow, nullptr);
        RecordingShell::current() = nullptr;
        ItsmRuntime::window().set(nullptr);
        ItsmRuntime::windowHandle().set(nullptr);
    }

    // Whether ITSM has a card-window controller: an opaque pointer in `window` and a recording
    // handle (cards in their window while `cardsShown`).
    void setItsmWindow(bool on) {
        ItsmRuntime::window().set(on ? reinterpret_cast<WindowModeController*>(this) : nullptr);
        ItsmRuntime::windowHandle().set(on ? &cards_ : nullptr);
    }

    QStringList calls;
    bool surfaceShown = false;
    bool cardsShown = false;
    bool failTaskbar = false;
    // What `closeSurface` answers; empty: a close that has already finished.
    std::function<QFuture<void>()> closing;

private:
    class RecordingCards final : public WindowModeHandle {
    public:
        explicit RecordingCards(RecordingStartPorts& owner) : owner_(owner) {}
        ItsmViewMode mode() const override { return owner_.cardsShown ? ItsmViewMode::widget : ItsmViewMode::main; }
        void reconsider() override { owner_.calls << QStringLiteral("reconsider"); }
        QFuture<void> showMain() override { return completedFuture([] {}); }
        QFuture<void> showMessage() override { return completedFuture([] {}); }

    private:
        RecordingStartPorts& owner_;
    };
    RecordingCards cards_{*this};

    // Records the Dock presence; a failing Dock answers a platform error.
    class DockRunner final : public MethodHandler {
    public:
        explicit DockRunner(RecordingStartPorts& owner) : owner_(owner) {}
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
        RecordingStartPorts& owner_;
    };

    HostChannels& channels_;
};

inline bool RecordingShell::showsSurface() const { return current() != nullptr && current()->surfaceShown; }
inline QFuture<void> RecordingShell::closeSurface() {
    note(QStringLiteral("closeSurface"));
    if (current() != nullptr && current()->closing) return current()->closing();
    return completedFuture([] {});
}
inline void RecordingShell::note(const QString& call) {
    if (current() != nullptr) current()->calls << call;
}
