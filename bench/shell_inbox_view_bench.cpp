// The message centre on the offscreen platform's raster painter: a page over an inbox of 1,000
// campaigns built, laid out and painted (first_paint_ms); the list scrolled top to bottom in 100
// steps, each step one frame of the page's window: its update request paints what the scroll
// marked dirty into the window's backing store, as on screen (scroll_p95_ms); and the detail of a campaign whose Markdown body
// is at the campaign body's 4,000-unit cap laid out and painted (detail_paint_ms).
//
// Over the whole list, at 250 and 1,000 items (campaigns, security events and system notices),
// inside the shell's view of the inbox page in the main window at 960 x 660: every row built,
// laid out and the frame painted (full_build_ms); the whole event-loop work of one shell tick,
// new data 5 s later, up to the painted frame (tick_ms); one new item arriving (new_item_ms). And
// the tray flyout's tick (flyout_tick_ms).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "LatencySamples.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/shell/app/shell_root.h"
#include "app/shell/ui/screens/message_center.h"
#include "app/tools/inbox_fixture.h"
#include "WidgetBenchMain.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

QList<InboxItem> campaigns(int count) {
    QList<InboxItem> items;
    items.reserve(count);
    const CampaignType types[] = {CampaignType::notice, CampaignType::poll, CampaignType::link, CampaignType::quiz};
    const CampaignProgress progress[] = {CampaignProgress::needsAction, CampaignProgress::completed, CampaignProgress::snoozed,
                                         CampaignProgress::expired};
    for (int i = 0; i < count; ++i) {
        items.append(InboxFixture::campaign(QStringLiteral("cmp-%1").arg(10000 + i),
                                            QStringLiteral("Campaign %1: please read the updated travel and device policy").arg(i),
                                            types[i % 4], i % 7 == 0 ? std::optional(NoticeSeverity::critical) : std::nullopt,
                                            progress[i % 4], i * 17, i % 3 == 0));
    }
    return items;
}

MessageCenterInputs inputs(InboxModel model) {
    MessageCenterInputs in;
    in.model = std::move(model);
    in.now = InboxFixture::now();
    in.format = InboxFixture::format();
    in.organisation = QStringLiteral("Northwind");
    in.callbacks.markRead = [](const QStringList&) {};
    in.callbacks.clearMessages = [] {};
    in.callbacks.copy = [](const QString&) {};
    in.callbacks.openCampaign = [](const InboxItem&) {};
    in.width = 620;
    in.height = 660;
    return in;
}

QImage canvas() {
    QImage image(QSize(620, 660), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void BM_MessageCenterFirstPaint(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    const InboxModel model(campaigns(1000), true, true);
    QImage image = canvas();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto page = std::make_unique<MessageCenter>(inputs(model));
        page->resize(620, 660);
        page->show();
        // The first frame: posted layout requests, not the later turns that add the rest.
        QApplication::sendPostedEvents();
        page->render(&image);
        samples.push_back(msSince(start));
        state.PauseTiming();
        page.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["first_paint_ms"] = percentile(samples, 0.5);
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_MessageCenterFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MessageCenterScroll(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    MessageCenter page(inputs(InboxModel(campaigns(1000), true, true)));
    page.resize(620, 660);
    page.show();
    while (page.rowKeys().size() < 1000) QApplication::processEvents();
    QApplication::processEvents();
    ItsmAnimationClock::advance(2s);
    QScrollArea* scroll = nullptr;
    for (QScrollArea* area : page.findChildren<QScrollArea*>()) {
        if (area->isVisible()) scroll = area;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        QScrollBar* bar = scroll->verticalScrollBar();
        for (int step = 0; step <= 100; ++step) {
            const auto start = Clock::now();
            bar->setValue(bar->maximum() * step / 100);
            zeph::bench::paintPendingFrame(page);
            samples.push_back(msSince(start));
        }
    }
    state.counters["scroll_p95_ms"] = percentile(samples, 0.95);
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_MessageCenterScroll)->Unit(benchmark::kMillisecond)->Iterations(5);

// A body at the cap: paragraphs, a list, emphasis and links, cut at 4,000 UTF-16 units.
QString cappedBody() {
    QString body;
    int n = 0;
    while (body.size() < 4000) {
        body += QStringLiteral("## Step %1\n\nPlease **save your work** and read [the guide](https://help.example.com/g%1) before the "
                               "update. It takes *about ten minutes* and your Mac restarts once.\n\n- Keep the charger connected\n"
                               "- Leave the lid open\n\n")
                    .arg(++n);
    }
    return body.left(4000);
}

void BM_CampaignDetailPaint(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    QList<InboxItem> items = campaigns(50);
    items[0].body = cappedBody();
    const InboxModel model(items, true, true);
    QImage image = canvas();
    std::vector<double> samples;
    for (auto _ : state) {
        MessageCenterInputs in = inputs(model);
        in.openId = items[0].id;
        const auto start = Clock::now();
        auto page = std::make_unique<MessageCenter>(std::move(in));
        page->resize(620, 660);
        page->show();
        QApplication::processEvents();
        page->render(&image);
        samples.push_back(msSince(start));
        state.PauseTiming();
        page.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["detail_paint_ms"] = percentile(samples, 0.5);
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_CampaignDetailPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

// A mixed inbox: campaigns, USB events a few minutes apart (grouped by kind) and system notices.
QList<InboxItem> mixed(int count) {
    QList<InboxItem> items = campaigns(count / 2);
    for (int i = 0; items.size() < count; ++i) {
        items.append(i % 3 == 0 ? InboxFixture::system(QStringLiteral("sys-%1").arg(i), 7 + i * 53, 0)
                                : InboxFixture::usbBlocked(QStringLiteral("usb-%1").arg(i), 3 + i * 47, i % 5 == 0));
    }
    return items;
}

ShellData shellData(QList<InboxItem> items, const QDateTime& now) {
    ShellData data;
    data.summary.fromPolicy = true;
    data.snapshot.cloud.state = CloudLinkState::connected;
    data.tip = Tip{3, QStringLiteral("Lock your Mac when you step away.")};
    data.device.name = QStringLiteral("Ana's MacBook Pro");
    data.device.organisation = QStringLiteral("Northwind");
    data.inbox = InboxModel(std::move(items), true, true);
    data.now = now;
    return data;
}

ShellViewInputs viewInputs(ShellSurface surface, ShellData data) {
    ShellViewInputs in;
    in.surface = surface;
    in.data = std::move(data);
    in.actions.markRead = [](const QStringList&) {};
    in.actions.clearMessages = [] {};
    in.actions.openInbox = [] {};
    in.actions.openAbout = [] {};
    in.visible = true;
    in.openSerial = 1;
    in.maxHeight = 1000;
    in.isActive = [] { return true; };
    return in;
}

// Everything the event loop has for the view, then its frame.
void runTurn(QWidget& view) {
    QApplication::sendPostedEvents();
    QApplication::sendPostedEvents();
    zeph::bench::paintPendingFrame(view);
}

// Entries the list shows for the view's model (rows, not items: events of a kind group).
qsizetype entriesOf(const MessageCenter& center) {
    qsizetype entries = 0;
    for (const InboxSection& section : center.inputs().model.sections(center.filter(), center.inputs().now, center.inputs().format))
        entries += section.entries.size();
    return entries;
}

void BM_InboxFullBuild(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    const int count = static_cast<int>(state.range(0));
    const ShellData data = shellData(mixed(count), InboxFixture::now());
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto view = std::make_unique<ShellView>(viewInputs(ShellSurface::inbox, data));
        view->resize(960, 660);
        view->show();
        MessageCenter* center = view->messageCenter();
        const qsizetype entries = entriesOf(*center);
        while (center->rowKeys().size() < entries) QApplication::processEvents();
        runTurn(*view);
        samples.push_back(msSince(start));
        state.PauseTiming();
        view.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["full_build_ms"] = percentile(samples, 0.99);
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_InboxFullBuild)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(8);

// A view with the whole list built and laid out.
std::unique_ptr<ShellView> builtView(const ShellData& data) {
    auto view = std::make_unique<ShellView>(viewInputs(ShellSurface::inbox, data));
    view->resize(960, 660);
    view->show();
    MessageCenter* center = view->messageCenter();
    const qsizetype entries = entriesOf(*center);
    while (center->rowKeys().size() < entries) QApplication::processEvents();
    for (int i = 0; i < 5; ++i) runTurn(*view);
    ItsmAnimationClock::advance(2s);
    runTurn(*view);
    return view;
}

// One shell tick per iteration: the view's data 5 s later, up to the painted frame.
void timeTicks(benchmark::State& state, ShellView& view, ShellData data, const char* counter) {
    std::vector<double> samples;
    for (auto _ : state) {
        data.now = data.now.addSecs(5);
        ShellViewInputs in = viewInputs(view.inputs().surface, data);
        const auto start = Clock::now();
        view.setInputs(std::move(in));
        runTurn(view);
        samples.push_back(msSince(start));
    }
    state.counters[counter] = percentile(samples, 0.99);
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
}

void BM_InboxTick(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    const ShellData data = shellData(mixed(static_cast<int>(state.range(0))), InboxFixture::now());
    auto view = builtView(data);
    timeTicks(state, *view, data, "tick_ms");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_InboxTick)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_InboxNewItem(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    const int count = static_cast<int>(state.range(0));
    QList<InboxItem> items = mixed(count);
    ShellData data = shellData(items, InboxFixture::now());
    auto view = builtView(data);
    std::vector<double> samples;
    int added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        items.prepend(InboxFixture::campaign(QStringLiteral("new-%1").arg(added), QStringLiteral("New campaign %1").arg(added),
                                             CampaignType::notice, std::nullopt, CampaignProgress::needsAction, 0, true));
        ++added;
        data.inbox = InboxModel(items, true, true);
        ShellViewInputs in = viewInputs(ShellSurface::inbox, data);
        state.ResumeTiming();
        const auto start = Clock::now();
        view->setInputs(std::move(in));
        runTurn(*view);
        samples.push_back(msSince(start));
    }
    state.counters["new_item_ms"] = percentile(samples, 0.99);
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_InboxNewItem)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_FlyoutTick(benchmark::State& state) {
    ItsmAnimationClock::setManual(true);
    const ShellData data = shellData(mixed(1000), InboxFixture::now());
    ShellView view(viewInputs(ShellSurface::flyout, data));
    view.resize(380, 700);
    view.show();
    for (int i = 0; i < 5; ++i) runTurn(view);
    ItsmAnimationClock::advance(2s);
    runTurn(view);
    timeTicks(state, view, data, "flyout_tick_ms");
    ItsmAnimationClock::setManual(false);
}
BENCHMARK(BM_FlyoutTick)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
