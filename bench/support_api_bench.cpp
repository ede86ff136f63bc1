// The support API's hot paths:
// - the type check of a 50 MB MP4 whose "moov" box sits at the end behind its media (bytes read
//   and time per check; the media itself is never read);
// - reading a 1 MiB list page of tickets;
// - a 50 MB upload to the support stand-in running in a child process over TLS on loopback:
//   throughput and the uploading process's peak resident growth (target: a few read chunks,
//   never the file's size).
// Each reports p50, p99 and the maximum of its samples.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "ItsmBenchRoot.h"
#include "LatencySamples.h"
#include "SupportStandInChild.h"
#include "app/config/itsm_config.h"
#include "app/itsm/data/itsm_endpoint.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/shell/data/support_api.h"
#include "app/shell/data/support_sniff.h"

namespace {

constexpr std::int64_t kVideoBytes = 50LL * 1024 * 1024;

std::optional<SupportStandInChild::Served> served;

QByteArray be32(std::uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (24 - 8 * i));
    return b;
}

// ftyp, one media box filling the file, "moov" at the very end; sparse unless `filled`.
QString writeVideo(const std::string& folder, bool filled) {
    const QString path = QString::fromStdString(folder) + (filled ? "/filled.mp4" : "/sparse.mp4");
    const QByteArray ftyp = be32(20) + "ftypisom" + be32(0) + "mp42";
    const QByteArray moov = be32(16) + "moov" + QByteArray(8, '\0');
    const std::int64_t media = kVideoBytes - ftyp.size() - moov.size();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(ftyp + be32(static_cast<std::uint32_t>(media)) + "mdat");
    if (filled) {
        const QByteArray chunk(1 << 20, 'm');
        for (std::int64_t left = media - 8; left > 0; left -= chunk.size()) file.write(chunk.left(std::min<std::int64_t>(left, chunk.size())));
    } else {
        file.resize(ftyp.size() + media);
        file.seek(ftyp.size() + media);
    }
    file.write(moov);
    return path;
}

void BM_CheckFileMp4MoovAtEnd(benchmark::State& state) {
    zeph::bench::TempFolder folder("support-sniff-bench");
    const QString path = writeVideo(folder.path(), false);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    std::vector<double> samples;
    std::int64_t bytesRead = 0;
    for (auto _ : state) {
        bytesRead = 0;
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t length = kVideoBytes;
        QByteArray head(static_cast<qsizetype>(std::min<std::int64_t>(length, ItsmConfig::supportHeadBytes())), '\0');
        head.truncate(static_cast<qsizetype>(::pread(fd, head.data(), head.size(), 0)));
        bytesRead += head.size();
        const SupportSniffResult result = SupportSniff::check(head, length, [&](std::int64_t at, std::int64_t count) {
            QByteArray bytes(static_cast<qsizetype>(count), '\0');
            bytes.truncate(static_cast<qsizetype>(::pread(fd, bytes.data(), static_cast<std::size_t>(count), at)));
            bytesRead += bytes.size();
            return bytes;
        });
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!result.accepted()) state.SkipWithError("the video was refused");
    }
    ::close(fd);
    // The same through checkFile, to show the descriptor path costs nothing more.
    const auto start = std::chrono::steady_clock::now();
    const auto viaFile = SupportSniff::checkFile(path);
    state.counters["checkFile_us"] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!viaFile || !viaFile->accepted()) state.SkipWithError("checkFile refused the video");
    state.counters["bytes_read"] = static_cast<double>(bytesRead);
    zeph::bench::reportPercentiles(state, samples, "us");
}
BENCHMARK(BM_CheckFileMp4MoovAtEnd)->Unit(benchmark::kMicrosecond)->Iterations(200);

supportWire::Json listPage() {
    supportWire::Json tickets = supportWire::Json::array();
    std::string text;
    for (int n = 0; text.size() < 1000000; ++n) {
        supportWire::Json messages = supportWire::Json::array();
        for (int m = 0; m < 4; ++m) {
            messages.push_back({{"id", n * 10 + m},
                                {"kind", "reply"},
                                {"author_type", m % 2 ? "user" : "admin"},
                                {"author_name", "Alex from IT"},
                                {"body", std::string(120, 'b')},
                                {"created_at", "2026-03-01T10:00:00.123Z"},
                                {"attachments", supportWire::Json::array()}});
        }
        tickets.push_back({{"id", "ticket-" + std::to_string(n)},
                           {"category", "software"},
                           {"subject", "Mail does not sync"},
                           {"description", std::string(300, 'd')},
                           {"status", "in_progress"},
                           {"rev", n + 1},
                           {"created_at", "2026-03-01T10:00:00Z"},
                           {"updated_at", "2026-03-02T10:00:00Z"},
                           {"message_count", 4},
                           {"messages_truncated", false},
                           {"messages", messages}});
        if (n % 50 == 0) text = tickets.dump();
    }
    return supportWire::Json{{"support_rev", 99}, {"has_more", false}, {"tickets", tickets}};
}

void BM_ParseListPage1MiB(benchmark::State& state) {
    const supportWire::Json page = listPage();
    state.counters["page_bytes"] = static_cast<double>(page.dump().size());
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto parsed = parseSupportList(page);
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!parsed || parsed->skipped != 0) state.SkipWithError("the page did not read");
        benchmark::DoNotOptimize(parsed);
    }
    zeph::bench::reportPercentiles(state, samples, "ms");
}
BENCHMARK(BM_ParseListPage1MiB)->Unit(benchmark::kMillisecond)->Iterations(20);

std::int64_t statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
    }
    return -1;
}

void BM_Upload50MbToTheStandIn(benchmark::State& state) {
    if (!served) {
        state.SkipWithError("the stand-in child did not start");
        return;
    }
    zeph::bench::TempFolder folder("support-upload-bench");
    const QString path = writeVideo(folder.path(), true);
    ItsmSessionHolder sessions;
    sessions.setFromLogin(jsonRead::Json("token"), QStringLiteral("7:12"), jsonRead::Json("usersessionid=s; Path=/"));
    ItsmSwitch gate;
    const ItsmEndpoint endpoint = ItsmEndpoint::production(QStringLiteral("https://backend.test"), QString(), served->port);
    ItsmHttpSetup setup;
    setup.trust = HttpTrust{served->rootCaPem, {"backend.test:" + std::to_string(served->port) + ":127.0.0.1"}};
    ItsmHttpClient client(endpoint, sessions, gate, [](const QString&) {}, setup);
    SupportApi api(client);

    std::vector<double> seconds;
    std::int64_t peakGrowthKb = 0;
    for (auto _ : state) {
        // Resets the peak resident size to the current one, so the peak below is this upload's.
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::int64_t before = statusKb("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        QFuture<SupportUploadResult> upload = api.upload(path, SupportMime::mp4, kVideoBytes, nullptr, std::nullopt, {});
        turnUntil([&] { return upload.isFinished(); });
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        try {
            if (upload.result().attachment.size != kVideoBytes) state.SkipWithError("the upload was not stored whole");
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        peakGrowthKb = std::max(peakGrowthKb, statusKb("VmHWM:") - before);
    }
    double total = 0;
    for (double s : seconds) total += s;
    if (total > 0) state.counters["MB_per_s"] = static_cast<double>(seconds.size()) * 50.0 / total;
    state.counters["peak_rss_growth_kB"] = static_cast<double>(peakGrowthKb);
    std::vector<double> ms;
    for (double s : seconds) ms.push_back(s * 1000.0);
    zeph::bench::reportPercentiles(state, ms, "ms");
}
BENCHMARK(BM_Upload50MbToTheStandIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    SupportStandInChild child;
    served = child.served();
    QCoreApplication app(argc, argv);
    ItsmBenchRoot root("support-api-bench");
    return zeph::bench::runBenchmarks(argc, argv);
}
