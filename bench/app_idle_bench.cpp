// The app at rest: the shell's main window showing the support page on a thread of 100 messages,
// the card window showing a notice, and behind them the real engine, coordinator, surfaces
// plug-in and support centre (their client points at a port nothing answers, as an offline Mac
// would), all built; then 60 s with nothing to do. Every second a sampler thread (which never
// wakes the event loop) reads the resident memory and how many times the event loop went to sleep
// and woke up again. Reports the p50, p99 and maximum of the wake-ups per second and of the
// resident megabytes over the 60 samples, and the load average; what woke the loop (timer,
// socket and posted events by receiver type) is printed to stderr, most frequent first.

#include <benchmark/benchmark.h>

#include <cxxabi.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "ItsmBenchRoot.h"
#include "LatencySamples.h"
#include "SignedInEngine.h"
#include "WidgetBenchMain.h"
#include "app/host/host_window.h"
#include "app/host/widget_window_channel.h"
#include "app/itsm/window/card_host.h"
#include "app/itsm/window/window_mode_controller.h"
#include "app/itsm/window/window_switch.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/shell/app/shell_root.h"
#include "app/tests/support/support_page_fixture.h"
#include "app/tools/hidden_main_window.h"
#include "app/tools/support_shell_rig.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = jsonRead::Json;

constexpr int kIdleSeconds = 60;

double residentMb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string typeName(const QObject* object) {
    if (object == nullptr) return "(none)";
    const char* mangled = typeid(*object).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? plain.get() : mangled;
}

// Counts the events that wake the loop while idle, by kind and receiver (a timer's or socket
// notifier's owner is named too: they carry no type of their own worth reading).
class WakeCauses final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!counting) return false;
        const QEvent::Type type = event->type();
        const char* kind = type == QEvent::Timer ? "timer" : type == QEvent::SockAct ? "socket" : type == QEvent::MetaCall ? "queued call"
                           : type == QEvent::UpdateRequest                                ? "update request"
                           : type == QEvent::Paint                                        ? "paint"
                                                                                          : nullptr;
        if (kind == nullptr) return false;
        std::string key = std::string(kind) + " -> " + typeName(watched);
        if (watched != nullptr && watched->parent() != nullptr && (type == QEvent::Timer || type == QEvent::SockAct))
            key += " in " + typeName(watched->parent());
        ++counts[key];
        return false;
    }
    bool counting = false;
    std::map<std::string, long> counts;
};

void BM_AppIdle(benchmark::State& state) {
    ItsmBenchRoot root("app-idle-bench");
    EngineRig rig;
    ItsmEngine* const started = startSignedInEngine(rig, state);
    if (started == nullptr) return;
    ItsmEngine& engine = *started;

    // The main window on the support page, on the thread of 100 messages.
    SupportShellRig support(rig);
    const SupportTicket thread = SupportPageFixture::longThread();
    std::vector<SupportTicket> others;
    for (int n = 0; n < 20; ++n)
        others.push_back(SupportPageFixture::ticket(n, QStringLiteral("Request %1: the VPN drops while on calls").arg(n)));
    support.list({thread}, others);
    ShellRootHost shellRoot(*support.shell);
    shellRoot.resize(960, 660);
    shellRoot.show();
    support.plugin->handleLaunch(QStringLiteral("action=support&ticket=") + thread.id);
    turnUntil([&] { return support.shell->window().idle() && !shellRoot.rebuildPending(); });
    const auto openThread = [&]() -> std::optional<QString> {
        for (QWidget* child : shellRoot.findChildren<QWidget*>()) {
            if (auto* view = dynamic_cast<SupportView*>(child)) return view->state().openTicketId();
        }
        return std::nullopt;
    };
    if (openThread() != thread.id) {
        state.SkipWithError("the support page is not on the thread");
        return;
    }

    // The card window with a notice.
    HostChannels channels;
    setHostChannels(&channels);
    HostWindow cardWindow;
    auto channel = std::make_shared<WidgetWindowChannel>([&cardWindow] { return cardWindow.widget(); });
    channels.setMethodHandler(channel_names::kWidgetWindow, channel);
    ItsmWindow window(channel_names::kWidgetWindow);
    QFuture<bool> detected = window.detect();
    turnUntil([&] { return detected.isFinished(); });
    WindowModeController::Parts parts;
    parts.log = [](const QString&, bool) {};
    WindowModeController controller([] { return completedFuture([] { return std::optional<ScreenCorner>(ScreenCorner::bottomRight); }); },
                                    engine, {}, [] {}, std::make_shared<HiddenMainWindow>(), window, std::move(parts));
    QFuture<void> ready = controller.init();
    turnUntil([&] { return ready.isFinished(); });
    auto* layout = new QVBoxLayout(cardWindow.widget());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* windowSwitch = new ItsmWindowSwitch(&controller, new QWidget);
    layout->addWidget(windowSwitch);
    cardWindow.widget()->resize(720, 560);
    const auto sentAt = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    CampaignRecord record;
    record.id = QStringLiteral("idle-notice");
    record.rev = 1;
    record.renderSpec = Json{{"schema_version", 2}, {"id", "idle-notice"}, {"type", "notice"},
                             {"title", "Restart to finish the security update"},
                             {"body_md", "Your Mac downloaded an important update. **Save your work** and restart before Friday."}};
    record.trust = Json{{"sent_at", jsonRead::formatDateTime(sentAt)}};
    record.receivedAt = sentAt;
    rig.store.state().campaigns.put(record);
    rig.store.state().enabled = true;
    engine.notify();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    turnUntil([&] {
        ItsmCardHost* host = windowSwitch->cardHost();
        return (controller.cardShown() && host != nullptr && host->lastPaintedId() == record.id) || Clock::now() > deadline;
    });
    if (!controller.cardShown()) {
        state.SkipWithError("the card window never showed the notice");
        return;
    }
    // Whatever start-up left running settles first.
    QEventLoop settle;
    QTimer::singleShot(3000, &settle, &QEventLoop::quit);
    settle.exec();

    std::atomic<long> sleeps{0};
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    const auto counter = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&sleeps] {
        sleeps.fetch_add(1, std::memory_order_relaxed);
    });
    WakeCauses causes;
    qApp->installEventFilter(&causes);

    std::vector<double> wakeups;
    std::vector<double> resident;
    for (auto _ : state) {
        causes.counting = true;
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            long last = sleeps.load();
            auto next = Clock::now();
            for (int second = 0; second < kIdleSeconds && !done; ++second) {
                next += std::chrono::seconds(1);
                std::this_thread::sleep_until(next);
                const long now = sleeps.load();
                wakeups.push_back(static_cast<double>(now - last));
                resident.push_back(residentMb());
                last = now;
            }
        });
        QEventLoop idle;
        QTimer::singleShot(std::chrono::seconds(kIdleSeconds) + std::chrono::milliseconds(200), &idle, &QEventLoop::quit);
        idle.exec();
        done = true;
        sampler.join();
        causes.counting = false;
    }
    qApp->removeEventFilter(&causes);
    QObject::disconnect(counter);
    if (openThread() != thread.id || !controller.cardShown()) state.SkipWithError("the page or the card went while idle");

    zeph::bench::reportPercentiles(state, wakeups, "wakeups_per_s");
    zeph::bench::reportPercentiles(state, resident, "resident_mb");
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];

    std::vector<std::pair<long, std::string>> ranked;
    for (const auto& [key, count] : causes.counts) ranked.emplace_back(count, key);
    std::sort(ranked.rbegin(), ranked.rend());
    std::fprintf(stderr, "What woke the loop in %d s (events, most frequent first):\n", kIdleSeconds);
    for (std::size_t i = 0; i < ranked.size() && i < 15; ++i)
        std::fprintf(stderr, "  %6ld  %s\n", ranked[i].first, ranked[i].second.c_str());

    delete windowSwitch;
    setHostChannels(nullptr);
}

}  // namespace

BENCHMARK(BM_AppIdle)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
