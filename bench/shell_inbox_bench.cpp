// The shell's inbox rebuild, run on every data change and on the shell's tick: 300 campaign rows
// and 1,000 agent messages (a realistic mix of the agent's texts: blocks, threats, protection
// alerts, repeated and plain notices) mapped to items, merged, and laid out in the sections of
// the "All" filter. Cold: a fresh mapper classifies every text (the first rebuild after start);
// target at most 100 ms. Warm: the mapper hands back its cached items (every later rebuild);
// target at most 8 ms, half a 60 Hz frame. Reports per-rebuild p50, p99 and maximum.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimeZone>

#include <chrono>
#include <memory>
#include <vector>

#include "BenchMain.h"
#include "LatencySamples.h"
#include "app/model/message_model.h"
#include "app/shell/model/inbox.h"
#include "app/shell/model/service_messages.h"

namespace {

const QDateTime kNow(QDate(2025, 3, 5), QTime(12, 0), QTimeZone::utc());
const ItsmTimeFormat kFormat(std::chrono::seconds(3600), true);

const char* const kTexts[] = {
    "USB storage device blocked by policy.",
    "Bluetooth file transfer was blocked",
    "Wi-Fi connection not allowed",
    "Upload of sensitive file blocked",
    "Application blocked: Terminal",
    "Network share access denied",
    "Ransomware detected and quarantined",
    "File quarantined",
    "No threats found.",
    "Scan finished, 0 threats",
    "Malware protection is running",
    "EDR was turned off",
    "Firewall disabled because of a policy",
    "Your administrator has updated the security policy on this device.",
    "Unauthorized login attempt",
    "Scan finished\r\nThe weekly scan of this Mac found nothing to report. Next scan on Monday.",
};

QList<InboxItem> campaignRows() {
    QList<InboxItem> rows;
    for (int n = 0; n < 300; ++n) {
        InboxItem item;
        item.id = QStringLiteral("campaign-%1").arg(n);
        item.kind = InboxKind::campaign;
        item.title = QStringLiteral("Quarterly security reminder %1").arg(n);
        item.summary = n % 3 == 0 ? QStringLiteral("5 questions") : QString();
        item.time = kNow.addSecs(-n * 900);
        item.unread = n % 4 == 0;
        item.sender = QStringLiteral("IT team");
        item.body = QString(400, u'b');
        item.campaignType = n % 3 == 0 ? CampaignType::poll : CampaignType::notice;
        item.severity = n % 17 == 0 ? NoticeSeverity::critical : NoticeSeverity::info;
        item.progress = n % 5 == 0 ? CampaignProgress::needsAction : CampaignProgress::completed;
        rows.append(item);
    }
    return rows;
}

// The agent's list, newest first, one shared object per message as the message controller keeps it.
std::vector<std::shared_ptr<const MessageModel>> agentMessages() {
    std::vector<std::shared_ptr<const MessageModel>> messages;
    const int kinds = static_cast<int>(std::size(kTexts));
    for (int n = 0; n < 1000; ++n) {
        QString text = QString::fromUtf8(kTexts[n % kinds]);
        if (n % 7 == 0) text += QStringLiteral(" (%1)").arg(n);  // not every notice repeats
        messages.push_back(std::make_shared<const MessageModel>(
            MessageModel{QStringLiteral("notify_to_user"), text, kNow.addSecs(-n * 240)}));
    }
    return messages;
}

std::size_t rebuild(ServiceInboxMapper& mapper, const QList<InboxItem>& campaigns,
                    const std::vector<std::shared_ptr<const MessageModel>>& messages) {
    QList<InboxItem> service;
    service.reserve(static_cast<qsizetype>(messages.size()));
    for (const auto& message : messages) service.append(mapper.itemFor(message, {message->message, message->receivedAt}));
    const InboxModel model = ShellMapping::inbox(campaigns, true, {}, true, service);
    return static_cast<std::size_t>(model.sections(InboxFilter::all, kNow, kFormat).size());
}

void runRebuilds(benchmark::State& state, bool cold, const char* counter) {
    const QList<InboxItem> campaigns = campaignRows();
    const auto messages = agentMessages();
    ServiceInboxMapper warmMapper;
    rebuild(warmMapper, campaigns, messages);
    std::vector<double> samples;
    for (auto _ : state) {
        ServiceInboxMapper fresh;
        ServiceInboxMapper& mapper = cold ? fresh : warmMapper;
        const auto start = std::chrono::steady_clock::now();
        const std::size_t sections = rebuild(mapper, campaigns, messages);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(sections);
        samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        if (sections != 4) {
            state.SkipWithError("the inbox lost a section");
            break;
        }
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) state.counters[counter] = samples[samples.size() / 2];
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
}

void BM_InboxRebuildCold(benchmark::State& state) { runRebuilds(state, true, "cold_ms"); }
BENCHMARK(BM_InboxRebuildCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InboxRebuildWarm(benchmark::State& state) { runRebuilds(state, false, "warm_ms"); }
BENCHMARK(BM_InboxRebuildWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return zeph::bench::runBenchmarks(argc, argv);
}
