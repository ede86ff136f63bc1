// Telemetry on its way to the backend: 100-event batches of one payload kind, each record
// converted to its wire message and the batch serialised, as the spool sender does per send.
// Reports events per second on one core and the encoded bytes per event.
// The spool's side of the same events: 100 rows of one payload kind written as stored JSON
// text (through the document, and straight from the record as the spool writes them), and a
// page of 100 such rows read back into records, rows per second on one core.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchMain.h"
#include "proto/EventJsonWriter.h"
#include "proto/EventTextWriter.h"
#include "proto/EventWire.h"
#include "proto/SpoolPages.h"
#include "proto/gen/event_log.pb.h"

namespace {

namespace wire = varn::edr::events::v1;

constexpr int kBatchSize = 100;
const char* const kKindNames[] = {"process", "file", "network", "package", "interface", "log", "file_integrity"};

qorv::_FILEINFO appInfo(int i) {
    qorv::_FILEINFO app;
    app.fileName = "Safari" + std::to_string(i);
    app.filePath = "/Applications/Safari.app/Contents/MacOS/Safari";
    app.productName = "Safari";
    app.productVersionNum = "17.2.1";
    app.companyName = "Example Inc.";
    app.fileSizeInBytes = 8123456;
    app.lastWriteTime = 1700000000;
    return app;
}

Edr::Header header(int i) {
    Edr::Header h;
    h.event_uid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f" + std::to_string(i % 10);
    h.time_unix_ms = 1700000000000 + i;
    h.agent_uid = "C02XK0ABJGH5";
    h.hostname = "alice-macbook.local";
    h.user_name = "alice";
    h.user_id = "501";
    h.endpoint = "ep-5b2c";
    h.org_id = "org-42";
    h.platform = "macos";
    h.telemetry_info = {{"os", "macOS 14.2"}, {"cpu", 8}, {"mem_mb", 16384}, {"ip", "192.168.1.20"}};
    return h;
}

Edr::Event eventOfKind(int kind, int i) {
    Edr::Event event;
    event.header = header(i);
    switch (kind) {
        case 0: {
            Edr::Process::Details d;
            d.appInfo = appInfo(i);
            d.parentAppInfo = appInfo(i + 1);
            d.pid = 1000 + i;
            d.parentPid = 1;
            d.cmdLine = "/Applications/Safari.app/Contents/MacOS/Safari --profile default";
            d.createdTime = 1700000000 + i;
            event.category = 1;
            event.payload = d;
            break;
        }
        case 1: {
            Edr::File::Details d;
            d.fileInfo.fileType = qorv::FILE_TYPE_DOCUMENT;
            d.fileInfo.basicFileInfo = {"report.docx", "/Users/alice/Documents/report.docx", ".docx", ".docx", 48213,
                                        1690000000, 1700000000, "/Users/alice/Documents",
                                        {std::string(64, 'a'), std::string(32, 'b'), std::string(40, 'c')}};
            d.fileInfo.fileHashes = d.fileInfo.basicFileInfo.fileHashes;
            d.fileInfo.documentFileInfo.title = "Quarterly report";
            d.fileInfo.documentFileInfo.authorsArr = "Alice";
            d.fileInfo.documentFileInfo.pageCount = 12;
            d.appInfo = appInfo(i);
            event.category = 2;
            event.payload = d;
            break;
        }
        case 2: {
            Edr::Network::Details d;
            d.info.src = {"192.168.1.20", static_cast<std::uint16_t>(50000 + i), ""};
            d.info.dst = {"17.253.144.10", 443, "www.example.com"};
            d.info.connection.protocol = "tcp";
            d.info.traffic = {123456, 7890, 120, 80};
            d.appInfo = appInfo(i);
            event.category = 3;
            event.payload = d;
            break;
        }
        case 3: {
            Edr::Package::Details d;
            d.name = "Editor " + std::to_string(i);
            d.programInfo = {d.name, "/Applications/Editor.app", "2.4.1", "", "", "Example Inc.", "204800 KB",
                             "2024-01-02T03:04:05Z", 2};
            event.category = 5;
            event.payload = d;
            break;
        }
        case 4: {
            Edr::NetworkInterface::Details d;
            d.name = "en" + std::to_string(i % 4);
            d.description = "Wi-Fi";
            d.macAddress = "a4:83:e7:12:34:56";
            d.ifType = 2;
            d.status = 1;
            d.mtu = 1500;
            d.linkSpeedBps = 866000000;
            d.addresses = {{"192.168.1.20", 2, 24}, {"fe80::1c2b:3a4d:5e6f:7a8b", 30, 64}};
            d.gateways = {"192.168.1.1"};
            d.dnsServers = {"192.168.1.1", "9.9.9.9"};
            event.category = 6;
            event.payload = d;
            break;
        }
        case 5: {
            Edr::LogCollector::Details d;
            d.source = 4;
            d.location = "/var/log/system.log";
            d.message = "Dec 16 12:00:00 alice-macbook kernel[0]: Sandbox: deny(1) file-read-data /private/var/db";
            d.extra = {{"subsystem", "com.example.sandbox"}, {"pid", 312}};
            event.category = 7;
            event.payload = d;
            break;
        }
        default: {
            Edr::FileIntegrity::Details d;
            d.changeType = 2;
            d.attributes = {"/etc/hosts", 1024, 1700000000000, 1700000000000, "0644", "root", "wheel", 123456,
                            std::string(64, 'f'), false, false};
            d.previous = d.attributes;
            d.previous->size = 900;
            d.changedFields = {"size", "sha256", "mtime"};
            event.category = 8;
            event.payload = d;
            break;
        }
    }
    return event;
}

void BM_EncodeBatch(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kKindNames[kind]);
    std::vector<Edr::Event> records;
    records.reserve(kBatchSize);
    for (int i = 0; i < kBatchSize; ++i) records.push_back(eventOfKind(kind, i));

    std::string bytes;
    for (auto _ : state) {
        wire::EventBatch batch;
        for (const Edr::Event& record : records) Edr::toProto(record, *batch.add_events());
        bytes.clear();
        batch.SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
    state.counters["bytes_per_event"] = static_cast<double>(bytes.size()) / kBatchSize;
}
BENCHMARK(BM_EncodeBatch)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

std::vector<Edr::Event> pageOfKind(int kind) {
    std::vector<Edr::Event> records;
    records.reserve(kBatchSize);
    for (int i = 0; i < kBatchSize; ++i) records.push_back(eventOfKind(kind, i));
    return records;
}

void BM_WriteSpoolRows(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kKindNames[kind]);
    const std::vector<Edr::Event> records = pageOfKind(kind);

    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const Edr::Event& record : records) {
            const std::string text = Edr::storedText(Edr::eventToJson(record));
            bytes += text.size();
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
    state.counters["bytes_per_row"] = static_cast<double>(bytes) / kBatchSize;
}
BENCHMARK(BM_WriteSpoolRows)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

// The same rows written straight from the records, as the spool writes them.
void BM_WriteSpoolText(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kKindNames[kind]);
    const std::vector<Edr::Event> records = pageOfKind(kind);

    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const Edr::Event& record : records) {
            const std::string text = Edr::eventText(record);
            bytes += text.size();
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
    state.counters["bytes_per_row"] = static_cast<double>(bytes) / kBatchSize;
}
BENCHMARK(BM_WriteSpoolText)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

void BM_ReadSpoolPage(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kKindNames[kind]);
    std::vector<Edr::StoredRow> rows;
    std::int64_t id = 0;
    for (const Edr::Event& record : pageOfKind(kind)) rows.push_back({++id, Edr::storedText(Edr::eventToJson(record))});

    for (auto _ : state) {
        Edr::Page<Edr::Event> page = Edr::readEventPage(rows);
        if (page.records.size() != rows.size()) state.SkipWithError("a row was passed over");
        benchmark::DoNotOptimize(page.records.data());
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_ReadSpoolPage)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runBenchmarks(argc, argv); }
