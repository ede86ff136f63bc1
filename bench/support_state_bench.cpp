// The support centre's files:
// - fetching a 50 MB attachment from the support stand-in (in a child process, TLS on loopback)
//   into the cache with its verification (length, streamed SHA-256, type): throughput, and the
//   event loop's longest stall while the download and the digest run (target: under 16 ms);
// - the event loop's longest stall with nothing running, on the same machine at the same time:
//   what the scheduler alone costs, for reading the fetch's stall;
// - the support centre's state: writing and loading 20 requests of 5 files each and 50 replies;
// - a 25-page listing of 2,500 tickets, each merged and announced;
// - trimming a cache of 5,000 files.
// Each reports p50, p99 and the maximum of its samples.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "ItsmBenchRoot.h"
#include "LatencySamples.h"
#include "SupportBenchClient.h"
#include "SupportStandInChild.h"
#include "app/config/itsm_config.h"
#include "app/constants/app_paths.h"
#include "app/itsm/data/itsm_endpoint.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_sub_folder.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/itsm/step_chain.h"
#include "app/shell/data/support_api.h"
#include "app/shell/data/support_center.h"
#include "app/shell/data/support_files.h"

namespace {

using namespace support_bench;

constexpr int kListedTickets = 2500;
constexpr std::size_t kTicketsPerPage = 100;

std::optional<SupportStandInChild::Served> served;

// The longest gap between the ticks of a 1 ms timer while `until` is false.
template <class Until>
double longestStall(Until until) {
    QElapsedTimer sinceTick;
    double longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    sinceTick.start();
    tick.start();
    turnUntil(until);
    return longest;
}

void BM_IdleLoopStall(benchmark::State& state) {
    std::vector<double> stalls;
    for (auto _ : state) {
        QElapsedTimer running;
        running.start();
        stalls.push_back(longestStall([&] { return running.elapsed() >= 3000; }));
    }
    zeph::bench::reportPercentiles(state, stalls, "stall_ms");
}
BENCHMARK(BM_IdleLoopStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

std::unique_ptr<SupportTimer> noTimer(std::chrono::milliseconds, std::function<void()>) {
    struct Idle final : SupportTimer {
        void cancel() override {}
    };
    return std::make_unique<Idle>();
}

supportWire::Json storedState() {
    using Json = supportWire::Json;
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    Json pending = Json::array();
    for (int n = 0; n < 20; ++n) {
        SupportDraft draft = SupportDraft::compose(SupportCategory::software, QStringLiteral("Request %1").arg(n),
                                                   QStringLiteral("The app closes when I open the settings.\nSince Monday."));
        PendingSupport request;
        request.draft = draft;
        request.queuedAt = now;
        request.account = QStringLiteral("7:12");
        for (int f = 0; f < 5; ++f) {
            auto file = std::make_shared<SupportReplyFile>();
            file->localId = QStringLiteral("%1").arg(n * 5 + f, 16, 16, QLatin1Char('0'));
            file->name = QStringLiteral("screenshot-%1.png").arg(f);
            file->size = 480000 + f;
            request.files.push_back(file);
        }
        pending.push_back(request._toJson());
    }
    Json replies = Json::array();
    for (int n = 0; n < 50; ++n) {
        SupportReplyItem reply;
        reply.ticket = QStringLiteral("ticket-%1").arg(n);
        reply.clientRef = SupportDraft::newClientRef();
        reply.createdAt = now;
        reply.account = QStringLiteral("7:12");
        reply.body = QStringLiteral("Here is what happened when I tried again this morning.");
        reply.submitted = true;
        replies.push_back(reply.toJson());
    }
    return Json{{"account", "7:12"}, {"primed", true}, {"pending", pending}, {"seen", Json::object()}, {"noticed", Json::object()},
                {"replies", replies}};
}

void BM_SupportStateWriteAndLoad(benchmark::State& state) {
    const auto locked = lockFolder();
    if (!locked || !served) {
        state.SkipWithError("no ITSM folder or stand-in");
        return;
    }
    BenchClient client(*served);
    SupportFiles files(locked->files(), [] { return completedFuture([] { return std::optional<QString>(); }); });
    std::optional<supportWire::Json> stored = storedState();
    SupportCenter::Options options;
    options.timers = noTimer;
    options.log = [](const QString&) {};
    std::vector<double> writes;
    std::vector<double> loads;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SupportCenter center(
            client.api, files, [](const QString&) { return false; }, [](const SupportNotice&) {},
            _SupportStore([&] { return stored; }, [](supportWire::Json) {}, [] { return completedFuture([] {}); }), options);
        const auto loaded = std::chrono::steady_clock::now();
        const supportWire::Json written = center.toJson();
        const auto end = std::chrono::steady_clock::now();
        bytes = written.dump().size();
        loads.push_back(std::chrono::duration<double, std::milli>(loaded - start).count());
        writes.push_back(std::chrono::duration<double, std::milli>(end - loaded).count());
        center.dispose();
        QCoreApplication::processEvents();
    }
    state.counters["state_bytes"] = static_cast<double>(bytes);
    zeph::bench::reportPercentiles(state, loads, "load_ms");
    zeph::bench::reportPercentiles(state, writes, "toJson_ms");
}
BENCHMARK(BM_SupportStateWriteAndLoad)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ListingOf2500TicketsIn25Pages(benchmark::State& state) {
    const auto locked = lockFolder();
    if (!locked || !served) {
        state.SkipWithError("no ITSM folder or stand-in");
        return;
    }
    BenchClient client(*served);
    SupportFiles files(locked->files(), [] { return completedFuture([] { return std::optional<QString>(); }); });
    SupportCenter::Options options;
    options.timers = noTimer;
    options.log = [](const QString&) {};
    // Primed with nothing seen: every ticket's reply by IT is announced.
    const std::optional<supportWire::Json> stored = supportWire::Json{{"account", "7:12"}, {"primed", true}};
    std::vector<double> samples;
    std::vector<double> stalls;
    std::size_t notices = 0;
    std::size_t listed = 0;
    for (auto _ : state) {
        notices = 0;
        SupportCenter center(
            client.api, files, [](const QString&) { return false; }, [&](const SupportNotice&) { ++notices; },
            _SupportStore([&] { return stored; }, [](supportWire::Json) {}, [] { return completedFuture([] {}); }), options);
        const auto start = std::chrono::steady_clock::now();
        QFuture<void> done = center.refresh();
        stalls.push_back(longestStall([&] { return done.isFinished(); }));
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        listed = center.tickets().size();
        center.dispose();
    }
    if (listed != static_cast<std::size_t>(kListedTickets) || notices != listed) {
        state.SkipWithError("the listing did not merge and announce every ticket");
        return;
    }
    state.counters["tickets"] = static_cast<double>(listed);
    zeph::bench::reportPercentiles(state, samples, "ms");
    zeph::bench::reportPercentiles(state, stalls, "stall_ms");
}
BENCHMARK(BM_ListingOf2500TicketsIn25Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_FetchVerified50MbAttachment(benchmark::State& state) {
    if (!served) {
        state.SkipWithError("the stand-in child did not start");
        return;
    }
    const auto locked = lockFolder();
    if (!locked) {
        state.SkipWithError("no ITSM folder");
        return;
    }
    BenchClient client(*served);
    SupportApi& api = client.api;
    SupportFiles files(locked->files(), [] { return completedFuture([] { return std::optional<QString>(); }); });

    // The attachment the fetches download: uploaded once.
    zeph::bench::TempFolder scratch("support-state-bench");
    const QString video = writeVideo(QString::fromStdString(scratch.path()));
    QFuture<SupportUploadResult> upload = api.upload(video, SupportMime::mp4, kVideoBytes, nullptr, std::nullopt, {});
    turnUntil([&] { return upload.isFinished(); });
    SupportAttachment attachment;
    try {
        attachment = upload.result().attachment;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    std::vector<double> seconds;
    std::vector<double> stalls;
    for (auto _ : state) {
        files.cache()->remove(SupportFiles::cacheName(attachment));
        const auto start = std::chrono::steady_clock::now();
        QFuture<QString> fetched = files.fetch(attachment, [&](std::shared_ptr<QIODevice> sink, std::int64_t from) {
            return api.download(attachment, std::move(sink), from);
        });
        // The longest gap between ticks of a 1 ms timer is the loop's longest stall.
        stalls.push_back(longestStall([&] { return fetched.isFinished(); }));
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        try {
            fetched.result();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    double total = 0;
    for (double s : seconds) total += s;
    if (total > 0) state.counters["MB_per_s"] = static_cast<double>(seconds.size()) * 50.0 / total;
    zeph::bench::reportPercentiles(state, stalls, "stall_ms");
}
BENCHMARK(BM_FetchVerified50MbAttachment)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_TrimCacheOf5000Files(benchmark::State& state) {
    const auto locked = lockFolder();
    if (!locked) {
        state.SkipWithError("no ITSM folder");
        return;
    }
    SupportFiles files(locked->files(), [] { return completedFuture([] { return std::optional<QString>(); }); });
    const auto cache = files.cache();
    const QByteArray bytes(4096, 'c');
    for (int n = 0; n < 5000; ++n) {
        QFile file(cache->pathOf(QStringLiteral("%1.png").arg(n, 8, 10, QLatin1Char('0'))));
        if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    }
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        files.trim();
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["files"] = static_cast<double>(cache->files().size());
    zeph::bench::reportPercentiles(state, samples, "ms");
}
BENCHMARK(BM_TrimCacheOf5000Files)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    SupportStandInChild child(kListedTickets, kTicketsPerPage);
    served = child.served();
    QCoreApplication app(argc, argv);
    ItsmBenchRoot root("support-state-bench");
    return zeph::bench::runBenchmarks(argc, argv);
}
