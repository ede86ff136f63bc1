// The support centre's files:
// - fetching a 50 MB attachment from the support stand-in (in a child process, TLS on loopback)
//   into the cache with its verification (length, streamed SHA-256, type): throughput, and the
//   event loop's longest stall while the download and the digest run (target: under 16 ms);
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
#include "app/shell/data/support_files.h"

namespace {

constexpr std::int64_t kVideoBytes = 50LL * 1024 * 1024;

std::optional<SupportStandInChild::Served> served;

std::unique_ptr<PosixSecureFolder> lockFolder() {
    const auto candidate = PosixFolderSpec::macUser(app_paths::userSupportDir(), app_paths::root());
    return PosixFolderLocker(FfiPosixOps::open()).lock(candidate, [](const QString&) {});
}

QString writeVideo(const QString& folder) {
    const QString path = folder + "/video.mp4";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    QByteArray head = QByteArray::fromHex("00000014") + "ftypisom" + QByteArray(4, '\0') + "mp42" + QByteArray::fromHex("00000010") +
                      "moov" + QByteArray(8, '\0');
    file.write(head);
    QByteArray chunk(1 << 20, 'm');
    for (std::int64_t left = kVideoBytes - head.size(); left > 0; left -= chunk.size()) {
        file.write(chunk.left(static_cast<qsizetype>(std::min<std::int64_t>(left, chunk.size()))));
    }
    return path;
}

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
    ItsmSessionHolder sessions;
    sessions.setFromLogin(jsonRead::Json("token"), QStringLiteral("7:12"), jsonRead::Json("usersessionid=s; Path=/"));
    ItsmSwitch gate;
    const ItsmEndpoint endpoint = ItsmEndpoint::production(QStringLiteral("https://backend.test"), QString(), served->port);
    ItsmHttpSetup setup;
    setup.trust = HttpTrust{served->rootCaPem, {"backend.test:" + std::to_string(served->port) + ":127.0.0.1"}};
    ItsmHttpClient client(endpoint, sessions, gate, [](const QString&) {}, setup);
    SupportApi api(client);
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
        // A 1 ms tick on the loop: the longest gap between ticks is the loop's longest stall.
        QElapsedTimer sinceTick;
        double longest = 0;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        const auto start = std::chrono::steady_clock::now();
        sinceTick.start();
        tick.start();
        QFuture<QString> fetched = files.fetch(attachment, [&](std::shared_ptr<QIODevice> sink, std::int64_t from) {
            return api.download(attachment, std::move(sink), from);
        });
        turnUntil([&] { return fetched.isFinished(); });
        tick.stop();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        stalls.push_back(longest);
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
    SupportStandInChild child;
    served = child.served();
    QCoreApplication app(argc, argv);
    ItsmBenchRoot root("support-state-bench");
    return zeph::bench::runBenchmarks(argc, argv);
}
