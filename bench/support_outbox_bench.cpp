// The support centre's outbox against the support stand-in (in a child process, TLS on loopback):
// - draining 20 queued requests with 5 pictures each: uploads per second, the time from the
//   centre's start to the empty queue, and the time of each upload (p50, p99, maximum);
// - one 50 MB video uploaded from a reply composer: how often the centre notifies its listeners
//   (the support page rebuilds on each), and the upload's time.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "ItsmBenchRoot.h"
#include "LatencySamples.h"
#include "SupportBenchClient.h"
#include "SupportStandInChild.h"
#include "app/constants/app_paths.h"
#include "app/itsm/data/itsm_endpoint.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/itsm/step_chain.h"
#include "app/shell/data/support_api.h"
#include "app/shell/data/support_center.h"
#include "app/shell/data/support_files.h"

namespace {

using namespace support_bench;

constexpr int kRequests = 20;
constexpr int kPicturesEach = 5;
constexpr int kPictureBytes = 200 * 1024;

std::optional<SupportStandInChild::Served> served;

using Clock = std::chrono::steady_clock;

QString writePicture(const QString& folder, int n) {
    const QString path = folder + QStringLiteral("/shot-%1.png").arg(n);
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += QByteArray::fromHex("0000000d49484452") + QByteArray::fromHex("000004000000030008060000");
    bytes += QByteArray(kPictureBytes - bytes.size(), static_cast<char>('a' + n % 26));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return path;
}

template <class T>
std::optional<T> await(QFuture<T> future) {
    turnUntil([&] { return future.isFinished(); });
    try {
        return future.result();
    } catch (...) {
        return std::nullopt;
    }
}

// The stored state of `kRequests` requests, each with its pictures adopted into the outbox.
std::optional<supportWire::Json> queuedRequests(SupportFiles& files, const QString& pictures) {
    using Json = supportWire::Json;
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    Json pending = Json::array();
    for (int r = 0; r < kRequests; ++r) {
        PendingSupport request;
        request.draft = SupportDraft::compose(SupportCategory::software, QStringLiteral("Request %1").arg(r),
                                              QStringLiteral("The app closes when I open the settings."));
        request.queuedAt = now;
        request.account = QStringLiteral("7:12");
        for (int p = 0; p < kPicturesEach; ++p) {
            const auto adopted = await(files.adopt(writePicture(pictures, r * kPicturesEach + p)));
            if (!adopted) return std::nullopt;
            auto file = std::make_shared<SupportReplyFile>();
            file->localId = adopted->localId;
            file->name = adopted->name;
            file->mime = adopted->mime;
            file->size = adopted->size;
            request.files.push_back(file);
        }
        pending.push_back(request._toJson());
    }
    return Json{{"account", "7:12"}, {"primed", true}, {"pending", pending}, {"seen", Json::object()}, {"noticed", Json::object()}};
}

void BM_Drain20RequestsWith5PicturesEach(benchmark::State& state) {
    const auto locked = lockFolder();
    if (!locked || !served) {
        state.SkipWithError("no ITSM folder or stand-in");
        return;
    }
    BenchClient client(*served);
    SupportFiles files(locked->files(), [] { return completedFuture([] { return std::optional<QString>(); }); });
    zeph::bench::TempFolder scratch("support-outbox-bench");
    std::vector<double> perUpload;
    std::vector<double> drains;
    int uploads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<supportWire::Json> stored = queuedRequests(files, QString::fromStdString(scratch.path()));
        if (!stored) {
            state.SkipWithError("the pictures were not adopted");
            return;
        }
        state.ResumeTiming();
        auto last = Clock::now();
        const auto start = last;
        SupportCenter::Options options;
        options.log = [&](const QString& line) {
            if (!line.contains(QLatin1String(" uploaded ("))) return;
            const auto at = Clock::now();
            perUpload.push_back(std::chrono::duration<double, std::milli>(at - last).count());
            last = at;
            ++uploads;
        };
        SupportCenter center(
            client.api, files, [](const QString&) { return false; }, [](const SupportNotice&) {},
            _SupportStore([&] { return stored; }, [&](supportWire::Json object) { stored = std::move(object); },
                          [] { return completedFuture([] {}); }),
            options);
        turnUntil([&] { return center.requestQueue().empty(); });
        drains.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        center.dispose();
    }
    double total = 0;
    for (double seconds : drains) total += seconds;
    if (total > 0) state.counters["uploads_per_s"] = uploads / total;
    zeph::bench::reportPercentiles(state, drains, "drain_s");
    zeph::bench::reportPercentiles(state, perUpload, "upload_ms");
}
BENCHMARK(BM_Drain20RequestsWith5PicturesEach)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_NotificationsDuringA50MbUpload(benchmark::State& state) {
    const auto locked = lockFolder();
    if (!locked || !served) {
        state.SkipWithError("no ITSM folder or stand-in");
        return;
    }
    BenchClient client(*served);
    SupportFiles files(locked->files(), [] { return completedFuture([] { return std::optional<QString>(); }); });
    zeph::bench::TempFolder scratch("support-outbox-bench");
    const QString video = writeVideo(QString::fromStdString(scratch.path()));
    std::vector<double> notifications;
    std::vector<double> seconds;
    for (auto _ : state) {
        std::optional<supportWire::Json> stored = supportWire::Json{{"account", "7:12"}, {"primed", true}};
        SupportCenter::Options options;
        options.log = [](const QString&) {};
        SupportCenter center(
            client.api, files, [](const QString&) { return false; }, [](const SupportNotice&) {},
            _SupportStore([&] { return stored; }, [&](supportWire::Json object) { stored = std::move(object); },
                          [] { return completedFuture([] {}); }),
            options);
        int heard = 0;
        auto listening = center.listen([&] { ++heard; });
        const auto start = Clock::now();
        const auto refused = await(center.attach(QStringLiteral("ticket-1"), {video}));
        if (!refused || !refused->isEmpty()) {
            state.SkipWithError("the video was not attached");
            return;
        }
        const auto file = center.composer(QStringLiteral("ticket-1"))->files.front();
        turnUntil([&] { return file->state() == SupportUploadState::uploaded || file->problem.has_value(); });
        if (file->problem) {
            state.SkipWithError(file->problem->words.toStdString().c_str());
            return;
        }
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        notifications.push_back(heard);
        center.removeFile(QStringLiteral("ticket-1"), file->localId);
        center.dispose();
    }
    zeph::bench::reportPercentiles(state, notifications, "notifications");
    zeph::bench::reportPercentiles(state, seconds, "upload_s");
}
BENCHMARK(BM_NotificationsDuringA50MbUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    SupportStandInChild child;
    served = child.served();
    QCoreApplication app(argc, argv);
    ItsmBenchRoot root("support-outbox-bench");
    return zeph::bench::runBenchmarks(argc, argv);
}
