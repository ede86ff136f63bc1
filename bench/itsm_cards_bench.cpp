// The campaign cards on the offscreen platform: a notice with a 4000-character body and a link
// card, each built and laid out at the card width 380 (first layout; and the same with its first
// paint), and brought up to date when the clock publishes a new minute (as the campaign view's
// minute tick does while a card is shown: both update their time words in place). Targets: p99
// under 16 ms for each.
//
// A notice whose organisation logo is a 4600 x 4600 PNG (62 KB on the wire): built and painted
// with the logo decoded once and shared (target p99 under 16.7 ms, resident growth over all the
// cards reported as rss_growth_mb); and the one decode each new logo costs (logo_4600_decode_ms,
// a new logo every iteration).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTimeZone>

#include <unistd.h>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <vector>

#include "LatencySamples.h"
#include "ResidentSplit.h"
#include "app/itsm/ui/components/logo_image.h"
#include "app/itsm/ui/components/link_card.h"
#include "app/itsm/ui/components/notice_card.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "WidgetBenchMain.h"

namespace {

using Clock = std::chrono::steady_clock;

const QDateTime kNow(QDate(2026, 3, 12), QTime(14, 30), QTimeZone::utc());

jsonRead::Instant instant(const QDateTime& at) { return jsonRead::Instant(std::chrono::milliseconds(at.toMSecsSinceEpoch())); }

ItsmMessage baseMessage() {
    ItsmMessage m;
    RenderSpec& s = m.rendering;
    s.id = QStringLiteral("3f2a9c10-7b4e-4e0a-9d1c-2b7e5a6c8d90");
    s.severity = NoticeSeverity::warning;
    s.sender = Sender{QStringLiteral("IT Security"), true};
    s.title = QStringLiteral("Restart to finish the security update");
    s.snooze = SnoozePolicy{true, 3, std::chrono::seconds(3600)};
    s.deadlineAt = instant(kNow.addSecs(3 * 3600));
    m.trust.companyName = QStringLiteral("Acme Corporation");
    m.trust.sentAt = instant(kNow.addSecs(-600));
    m.trust.authorName = QStringLiteral("Dana Whitfield");
    m.trust.audienceReason = QStringLiteral("You use a managed Mac.");
    return m;
}

// 4000 characters of paragraphs, bullets, emphasis and links, as a long notice holds.
QString longBody() {
    QString body;
    const QString paragraph = QStringLiteral(
        "Your Mac downloaded an **important update**. Save your work and restart before *Friday*; see "
        "[the guide](https://docs.acme.example/guide) for details.\n\n- Close open documents\n- Keep the charger connected\n\n");
    while (body.size() + paragraph.size() <= 4000) body += paragraph;
    return body.leftJustified(4000, u'x');
}

struct Host {
    QWidget window;
    QVBoxLayout* layout;
    Host() : layout(new QVBoxLayout(&window)) {
        ItsmClock::place(&window, ItsmClock{kNow, ItsmTimeFormat()});
        window.resize(460, 2000);
    }
};

template <typename Make>
void firstLayout(benchmark::State& state, Make make, bool paint) {
    ItsmAnimationClock::setManual(true);
    Host host;
    host.window.show();
    {
        // Fonts, glyph caches and the theme are loaded once per process, not per card.
        std::unique_ptr<QWidget> warm(make(&host.window));
        warm->grab();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        QWidget* card = make(&host.window);
        host.layout->addWidget(card);
        card->resize(380, card->sizeHint().height());
        QApplication::sendPostedEvents();
        if (paint) card->grab();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        delete card;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}

template <typename Make>
void clockRebuild(benchmark::State& state, Make make) {
    ItsmAnimationClock::setManual(true);
    Host host;
    host.window.show();
    QWidget* card = make(&host.window);
    host.layout->addWidget(card);
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    card->grab();
    std::vector<double> samples;
    int minute = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        ItsmClock::place(&host.window, ItsmClock{kNow.addSecs(60 * ++minute), ItsmTimeFormat()});
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
    ItsmAnimationClock::setManual(false);
}

QWidget* makeNotice(QWidget* parent) {
    NoticeCardInputs in;
    in.message = baseMessage();
    in.message.rendering.bodyMd = longBody();
    in.onAcknowledge = [] {};
    in.onSnooze = [](const SnoozeOption&) {};
    in.onDismiss = [] {};
    in.onLink = [](const QUrl&) {};
    return new NoticeCard(std::move(in), parent);
}

QWidget* makeLink(QWidget* parent) {
    LinkCardInputs in;
    in.message = baseMessage();
    in.message.rendering.type = CampaignType::link;
    in.message.rendering.severity.reset();
    in.message.rendering.subKind = QStringLiteral("document");
    in.message.rendering.bodyMd = QStringLiteral("Please read the travel policy before your next trip.");
    LinkTarget target;
    target.rawUrl = QStringLiteral("https://docs.acme.example:443/policies/travel-2026.pdf?rev=7");
    target.url = QUrl(target.rawUrl);
    target.sizeBytes = 1'610'612;
    in.message.rendering.link = target;
    in.linkPolicy = LinkPolicy({QStringLiteral("docs.acme.example")});
    in.onOpen = [](const LinkOpenIntent&) {};
    in.onSnooze = [](const SnoozeOption&) {};
    in.onDismiss = [] {};
    return new LinkCard(std::move(in), parent);
}

// A logo of one colour, `side` pixels square, as PNG bytes (a palette image compresses to a few KB).
QByteArray flatPng(int side, int shade) {
    QImage image(side, side, QImage::Format_Indexed8);
    image.setColorTable({qRgb(0x1E, 0x3A, shade)});
    image.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const QByteArray& logo4600() {
    static const QByteArray bytes = flatPng(4600, 0x8A);
    return bytes;
}

QWidget* makeNoticeWithLogo(QWidget* parent) {
    NoticeCardInputs in;
    in.message = baseMessage();
    in.message.rendering.bodyMd = QStringLiteral("Restart today to finish the update.");
    in.message.trust.logoBytes = logo4600();
    in.onAcknowledge = [] {};
    in.onSnooze = [](const SnoozeOption&) {};
    in.onDismiss = [] {};
    return new NoticeCard(std::move(in), parent);
}

void BM_NoticeLogo4600FirstPaint(benchmark::State& state) {
    logo4600();
    const double before = zeph::bench::residentSplitOf(getpid()).totalMb;
    firstLayout(state, makeNoticeWithLogo, true);
    state.counters["rss_growth_mb"] = zeph::bench::residentSplitOf(getpid()).totalMb - before;
}

void BM_Logo4600Decode(benchmark::State& state) {
    std::vector<QByteArray> logos;
    for (int shade = 0; shade < 64; ++shade) logos.push_back(flatPng(4600, shade));
    const double before = zeph::bench::residentSplitOf(getpid()).totalMb;
    std::vector<double> samples;
    std::size_t next = 0;
    for (auto _ : state) {
        const QByteArray& bytes = logos[next++ % logos.size()];
        const auto start = Clock::now();
        const QImage image = LogoImage::coverSquare(bytes, 32);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (image.isNull()) state.SkipWithError("the logo did not decode");
    }
    state.counters["rss_growth_mb"] = zeph::bench::residentSplitOf(getpid()).totalMb - before;
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
}

void BM_NoticeFirstLayout(benchmark::State& state) { firstLayout(state, makeNotice, false); }
void BM_LinkFirstLayout(benchmark::State& state) { firstLayout(state, makeLink, false); }
void BM_NoticeFirstPaint(benchmark::State& state) { firstLayout(state, makeNotice, true); }
void BM_LinkFirstPaint(benchmark::State& state) { firstLayout(state, makeLink, true); }
void BM_NoticeClockRebuild(benchmark::State& state) { clockRebuild(state, makeNotice); }
void BM_LinkClockRebuild(benchmark::State& state) { clockRebuild(state, makeLink); }

BENCHMARK(BM_NoticeFirstLayout)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_LinkFirstLayout)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_NoticeFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_LinkFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_NoticeClockRebuild)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_LinkClockRebuild)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_NoticeLogo4600FirstPaint)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Logo4600Decode)->Name("logo_4600_decode_ms")->Unit(benchmark::kMillisecond)->Iterations(64);

}  // namespace

int main(int argc, char** argv) { return zeph::bench::runWidgetBenchmarks(argc, argv); }
