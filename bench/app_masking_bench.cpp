// Masking of the app's log lines: every line the app logs passes maskSecrets before it is
// written or reported. A working set of 200-character lines in the shapes the app logs, one in
// ten carrying a secret (tokens, cookies, keys, PEM, passwords in URLs); the target is at least
// 50 MB/s on one thread, the logger's main loop. Reports bytes per second and the per-line
// p50, p99 and maximum.

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <vector>

#include "LatencySamples.h"
#include "app/service/log_masking.h"

namespace {

constexpr int kLineLength = 200;
constexpr int kLines = 2000;

QString padded(QString line, int index) {
    line += QStringLiteral(" [req %1]").arg(index);
    while (line.size() < kLineLength) line += QStringLiteral(" detail=ok step=%1").arg(line.size());
    return line.left(kLineLength);
}

std::vector<QString> workingSet() {
    const QStringList plain = {
        "AuthManager: sign-in answered 200 in 184 ms; organisation 42 user 7, next check in 10 s",
        "VPNManager: Received control message: Isolate started; tunnel status Connected at 10.8.0.4",
        "MessageController: notify_to_user side_popup_show=true title=\"USB storage blocked\" app=Finder",
        "CertificateProcessIsolate: Control message: Isolate started, checking /Users/alice/Library",
        "ShellApp: tray click -> shellToggle, window bounds x=1200 y=24 w=380 h=640 visible=false",
        "Flushdns: flush answered ok after 32 ms (dscacheutil, mDNSResponder HUP) interval=30",
        "AppJsonPolicy: fingerprint 9f2c41aa changed, DEVICE_CONTROL_POLICY and DLP_CONTROL_POLICY applied",
        "ItsmFeedPoller: GET /zephapp/campaigns?since=1731000000000 -> 304 after 211 ms, backoff 0",
        "PermissionsController: row fullDiskAccess granted=true extension=activated selectedIndex=2",
    };
    const QStringList secret = {
        "AuthManager: login body {\"os\": 32, \"key_value\": \"42_abcdefghijklmnopqrstuvwx\", \"mac_address\": \"aa\"}",
        "GatewaySocket: Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl",
        "HttpClient: Set-Cookie: session=abc123def456; Path=/; HttpOnly; csrftoken=99xx",
        "VpnService: peer PublicKey=xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg= endpoint 10.0.0.1:51820",
        "Backend: retry https://user:pa55word@backend.example/zephapp/user-login?token=t0k&page=2",
        "RootCa: -----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7",
    };
    std::vector<QString> lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        const QString& base = i % 10 == 9 ? secret[(i / 10) % secret.size()] : plain[i % plain.size()];
        lines.push_back(padded(base, i));
    }
    return lines;
}

void BM_MaskSecrets(benchmark::State& state) {
    const std::vector<QString> lines = workingSet();
    std::vector<double> samples;
    samples.reserve(1 << 20);
    std::size_t next = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const QString& line = lines[next];
        next = (next + 1) % lines.size();
        const auto start = std::chrono::steady_clock::now();
        QString masked = maskSecrets(line);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(masked);
        bytes += line.size();  // ASCII lines: one byte per character
        if (samples.size() < samples.capacity()) samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations());
    zeph::bench::reportPercentiles(state, std::move(samples), "ns");
}
BENCHMARK(BM_MaskSecrets)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
