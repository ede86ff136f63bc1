#pragma once
// The window-mode controller's surroundings for tests: a scripted card-window host on
// "varn/widget_window" (each method answers its scripted reply; a held method keeps its replies
// until released), a fake main window, the real engine over a real store with records put in as
// an applied feed leaves them, and the manual tick source.

#include <QCoreApplication>

#include <deque>
#include <map>
#include <memory>
#include <set>

#include "app/itsm/data/device_removal.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/app/app_main_window.h"
#include "app/itsm/window/itsm_window.h"
#include "app/itsm/window/window_mode_controller.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/shell/app/shell_async.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/itsm/campaign_samples.h"
#include "app/tests/itsm/engine_rig.h"

struct HostCall {
    QString method;
    QVariantMap args;
};

class ScriptedCardWindow final : public MethodHandler {
public:
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override {
        calls.push_back({method, args.toMap()});
        if (held.count(method) != 0) {
            waiting[method].push_back(std::move(reply));
            return;
        }
        const auto found = replies.find(method);
        if (found != replies.end()) return reply(found->second);
        if (method == u"focusWidget") return reply(MethodReply::of(true));
        reply(MethodReply::of(QVariantMap()));
    }
    // Answers the oldest held call of `method` with its scripted reply.
    bool release(const QString& method) {
        auto& queue = waiting[method];
        if (queue.empty()) return false;
        ReplyCallback reply = std::move(queue.front());
        queue.pop_front();
        const auto found = replies.find(method);
        reply(found != replies.end() ? found->second : MethodReply::of(QVariantMap()));
        return true;
    }
    QStringList methods() const {
        QStringList names;
        for (const HostCall& call : calls) names << call.method;
        return names;
    }
    int count(const QString& method) const {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const HostCall& call) { return call.method == method; }));
    }
    const HostCall* last(const QString& method) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->method == method) return &*it;
        return nullptr;
    }

    std::vector<HostCall> calls;
    std::map<QString, MethodReply> replies;
    std::set<QString> held;
    std::map<QString, std::deque<ReplyCallback>> waiting;
};

class FakeMainWindow final : public MainWindowPort {
public:
    QFuture<void> show() override {
        ++shows;
        if (failShow) return failedFuture<void>(std::make_exception_ptr(AppError::missingNativeSide(QStringLiteral("show"))));
        return readyFuture();
    }
    QFuture<bool> isVisible() override { return readyFuture(visible); }
    QFuture<bool> isFocused() override { return readyFuture(focused); }
    QString mainTitle() override { return title; }
    QFuture<QRect> mainBounds() override { return readyFuture(bounds); }

    bool visible = false;
    bool focused = false;
    bool failShow = false;
    int shows = 0;
    QRect bounds{40, 30, 720, 560};
    QString title = QStringLiteral("Varn · Home");
};

class WindowRig {
public:
    using Clock = TickSource::Clock;

    // Without a backend the engine's client reaches a port nothing answers.
    explicit WindowRig(const zeph::testing::BackendStandIn* standIn = nullptr) : rig(std::make_unique<EngineRig>(standIn)) {
        setHostChannels(&channels);
        channels.setMethodHandler(channel_names::kWidgetWindow, host);
        engine = &rig->start([this] { step(std::chrono::milliseconds(100)); });
    }
    ~WindowRig() {
        // Cards let go of with deleteLater still name the controller's card controller.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        controller.reset();
        rig.reset();
        setHostChannels(nullptr);
    }

    // Builds the controller over the detected card window; `init` is awaited.
    WindowModeController& build(std::optional<ScreenCorner> corner = ScreenCorner::bottomRight,
                                std::vector<ItsmHotkey> hotkeys = {{11, 79, false}, {15, 79, false}}) {
        QFuture<bool> detected = window.detect();
        settle();
        EXPECT_TRUE(detected.isFinished() && detected.result());
        WindowModeController::Parts parts;
        parts.removal = &removal;
        parts.nextFrame = [] { return readyFuture(); };
        parts.log = [this](const QString& line, bool warning) { (warning ? warnings : infos) << line; };
        controller = std::make_unique<WindowModeController>(
            [corner] { return readyFuture(corner); }, *engine, std::move(hotkeys), [this] { ++inboxOpened; }, main, window,
            std::move(parts));
        QFuture<void> started = controller->init();
        settle();
        EXPECT_TRUE(started.isFinished());
        return *controller;
    }

    // Lets the loop finish what is ready, without moving the clock.
    void settle() {
        for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
    }
    void step(std::chrono::milliseconds by) {
        clock.advance(by);
        settle();
    }

    // A notice (or any rendering) becomes due, as an applied feed page leaves it.
    void due(const campaign_samples::Json& rendering) {
        rig->store.state().campaigns.put(campaign_samples::record(rendering, std::chrono::floor<std::chrono::microseconds>(clock.now())));
        rig->store.state().enabled = true;
        engine->notify();
    }
    void dismiss(const QString& id) { engine->dismiss(id); }

    AppTestRoot root;
    ManualTickSource clock{Clock::time_point(std::chrono::seconds(1738310709))};
    HostChannels channels;
    std::shared_ptr<ScriptedCardWindow> host = std::make_shared<ScriptedCardWindow>();
    ItsmWindow window{channel_names::kWidgetWindow};
    std::unique_ptr<EngineRig> rig;
    ItsmEngine* engine = nullptr;
    DeviceRemoval removal;
    std::shared_ptr<FakeMainWindow> main = std::make_shared<FakeMainWindow>();
    std::unique_ptr<WindowModeController> controller;
    QStringList infos;
    QStringList warnings;
    int inboxOpened = 0;
};
