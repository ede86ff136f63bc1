// From a notice becoming current to the card window's first painted frame: the real engine over
// a throw-away folder, the window-mode controller and card host in the host's stand-in window
// (its real card-window channel) on the offscreen platform. Reduced motion is off; the card's
// enter motion is not part of the figure (the first frame is painted as the enter starts) and is
// reported on its own as enter_ms. The first sample, the first card after the start, is also
// reported alone (first_ms). Between samples the card is dismissed and leaves. Target: the card
// window shows within 100 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <vector>

#include "LatencySamples.h"
#include "WidgetBenchMain.h"
#include "app/constants/app_paths.h"
#include "app/host/host_window.h"
#include "app/host/widget_window_channel.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/app/app_main_window.h"
#include "app/itsm/data/campaign_api.h"
#include "app/itsm/data/itsm_endpoint.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/ui/foundation/os_motion.h"
#include "app/itsm/window/card_host.h"
#include "app/itsm/window/window_mode_controller.h"
#include "app/itsm/window/window_switch.h"
#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/tools/hidden_main_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = jsonRead::Json;

double elapsedMs(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// The condition is tested before the deadline and before events are run, so one that already holds
// returns true at once without turning the loop. The limit is only looked at between rounds of
// events, so a slow handler can overrun it.
template <class Condition>
bool spinUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        // Returns as soon as no events are pending, so the loop polls instead of sleeping and adds
        // almost no wake-up delay to the figures.
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void BM_NoticeToFirstCardFrame(benchmark::State& state) {
    OsMotion::probe = [] { return OsMotion::Answer(false); };  // reduced motion off
    // Declared before the folder and the store, so it is destroyed after them and its files are
    // removed last.
    QTemporaryDir root;
    const QString home = root.path() + QStringLiteral("/Users/a");
    QDir().mkpath(home);
    // HOME and the app root both point into the temporary folder before the secure folder is
    // opened.
    qputenv("HOME", home.toUtf8());
    app_paths::setRoot(root.path());
    QFuture<std::shared_ptr<SecureFolder>> opening = PosixSecureDir::mac().open([](const QString&) {});
    opening.waitForFinished();
    const std::shared_ptr<SecureFolder> folder = opening.result();
    if (!folder) {
        state.SkipWithError("no user folder");
        return;
    }
    ItsmStore store(folder->directory(), folder->files(), [](const std::exception_ptr&) {});
    ItsmSessionHolder sessions;
    ItsmSwitch itsmSwitch;
    // The .invalid top-level domain is reserved and never resolves, so no real backend is
    // contacted.
    ItsmHttpClient http(ItsmEndpoint::production(QStringLiteral("backend.invalid"), QString(), 9), sessions, itsmSwitch,
                        [](const QString&) {});
    CampaignApi api(http);
    ItsmEngine engine(api, [](const QUrl&) { return completedFuture([] { return true; }); }, store, itsmSwitch);
    engine.log = {[](const QString&) {}, [](const QString&) {}};
    QFuture<ItsmLoadReport> loading = engine.load();
    spinUntil([&] { return loading.isFinished(); });

    HostChannels channels;
    setHostChannels(&channels);
    HostWindow hostWindow;
    // The lambda asks for the host widget when it is called. The handler is registered before
    // window.detect(), because ItsmWindow is built on the same channel name.
    auto channel = std::make_shared<WidgetWindowChannel>([&hostWindow] { return hostWindow.widget(); });
    channels.setMethodHandler(channel_names::kWidgetWindow, channel);
    ItsmWindow window(channel_names::kWidgetWindow);
    QFuture<bool> detected = window.detect();
    spinUntil([&] { return detected.isFinished(); });

    WindowModeController::Parts parts;
    parts.log = [](const QString&, bool) {};
    WindowModeController controller([] { return completedFuture([] { return std::optional<ScreenCorner>(ScreenCorner::bottomRight); }); },
                                    engine, {{11, 79, false}}, [] {}, std::make_shared<HiddenMainWindow>(), window, std::move(parts));
    QFuture<void> ready = controller.init();
    spinUntil([&] { return ready.isFinished(); });
    auto* layout = new QVBoxLayout(hostWindow.widget());
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding it to the layout makes it a child of the host widget, yet it keeps a pointer to the
    // controller, which matters at teardown.
    auto* windowSwitch = new ItsmWindowSwitch(&controller, new QWidget);
    layout->addWidget(windowSwitch);
    hostWindow.widget()->resize(720, 560);

    std::vector<double> shown;
    std::vector<double> entered;
    int serial = 0;
    const auto sentAt = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    for (auto _ : state) {
        // A new id for each sample, starting at bench-1, keeps the previous card's lastPaintedId()
        // from satisfying the wait below.
        const QString id = QStringLiteral("bench-%1").arg(++serial);
        CampaignRecord record;
        record.id = id;
        record.rev = 1;
        record.renderSpec = Json{{"schema_version", 2}, {"id", id.toStdString()}, {"type", "notice"},
                                 {"title", "Restart to finish the security update"},
                                 {"body_md", "Your Mac downloaded an important update. **Save your work** and restart before Friday."}};
        record.trust = Json{{"sent_at", jsonRead::formatDateTime(sentAt)}};
        record.receivedAt = sentAt;
        // The record goes straight into the store's state before the clock starts, so building and
        // storing it is not part of the figure.
        store.state().campaigns.put(record);
        store.state().enabled = true;

        const auto start = Clock::now();
        engine.notify();
        // cardShown() alone would not prove a frame was painted, so the wait also needs the host
        // to have painted this very id. The host pointer can be null and is tested before use.
        const bool painted = spinUntil([&] {
            ItsmCardHost* host = windowSwitch->cardHost();
            return controller.cardShown() && host != nullptr && host->lastPaintedId() == id;
        });
        if (!painted) {
            state.SkipWithError("the card window never painted the card");
            break;
        }
        shown.push_back(elapsedMs(start));
        // The enter time counts from the moment the first frame was seen, so it does not overlap
        // the shown figure.
        const auto enterStart = Clock::now();
        spinUntil([&] { return controller.presence().phase() == ItsmPresencePhase::shown; });
        entered.push_back(elapsedMs(enterStart));

        state.PauseTiming();
        engine.dismiss(id);
        // Waits until the card has also finished leaving, so the next sample starts with no card
        // on screen.
        spinUntil([&] { return !controller.cardShown() && !controller.leaving(); });
        state.ResumeTiming();
    }
    // The first card after the start builds the card host and measures the card in a window never shown.
    if (!shown.empty()) state.counters["first_ms"] = shown.front();
    zeph::bench::reportPercentiles(state, shown, "ms");
    if (!entered.empty()) {
        std::sort(entered.begin(), entered.end());
        // With 200 samples this is index 100, the 101st smallest, so the upper of the two middle
        // values.
        state.counters["enter_p50_ms"] = entered[entered.size() / 2];
        state.counters["enter_max_ms"] = entered.back();
    }
    controller.presence();
    // Deleted by hand while the controller is alive. Left to its parent, it would go with
    // hostWindow, which is destroyed after the controller it points to.
    delete windowSwitch;
    setHostChannels(nullptr);
    // The engine finishes before the HTTP client it reaches through the API is closed.
    engine.shutdown().waitForFinished();
    http.close();
    // The root is process-wide and would otherwise name a folder that is removed on return.
    app_paths::setRoot(QString());
}

}  // namespace

// A fixed count spares the library's trial runs, each of which would rebuild the whole setup and
// pay for a first card again.
BENCHMARK(BM_NoticeToFirstCardFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
