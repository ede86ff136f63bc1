/*
 * Runs a worker's message exchange as queued calls on one context object. The constructor only
 * stores the setup; start() then hands out the ticker's own port, and text sent to that port comes
 * back through receive(), which either echoes it or starts the ticks.
 */
#include "app/process/ticker.h"

#include <QMetaObject>

std::unique_ptr<Ticker> Ticker::spawn(const IsolateSetup& setup, Mode mode, const QString& tickText) {
    std::unique_ptr<Ticker> ticker(new Ticker(setup, mode, tickText));
    ticker->start();
    return ticker;
}

Ticker::Ticker(IsolateSetup setup, Mode mode, QString tickText)
    : setup_(std::move(setup)), mode_(mode), tickText_(std::move(tickText)) {}

Ticker::~Ticker() = default;

void Ticker::post(const SendPort& port, PortMessage message) {
    if (!port) return;
    QMetaObject::invokeMethod(&context_, [port, message = std::move(message)] { port(message); }, Qt::QueuedConnection);
}

void Ticker::start() {
    // The ticker's own port: what the main loop sends it arrives here, on the main loop too.
    SendPort own = [this](const PortMessage& message) {
        QMetaObject::invokeMethod(&context_, [this, message] { receive(message); }, Qt::QueuedConnection);
    };
    // Queued on the same context before any tick, so the main port gets the ticker's port first.
    post(setup_.mainPort, PortMessage{QString(), own});
    if (mode_ == Mode::Periodic) startTicks(false);
    post(setup_.controlPort, PortMessage{QStringLiteral("Isolate started"), {}});
}

void Ticker::receive(const PortMessage& message) {
    if (message.port) return;
    if (mode_ == Mode::Periodic) {
        post(setup_.controlPort, PortMessage{QStringLiteral("Received: ") + message.text, {}});
        return;
    }
    // A second "get" must not reach startTicks(), which would send an extra tick and restart the
    // interval.
    if (message.text != u"get" || requested_) return;
    requested_ = true;
    startTicks(true);
}

void Ticker::startTicks(bool tickNow) {
    // A zero or negative setting becomes one second: 0 gives 1000 ms, 5 gives 5000 ms.
    const auto interval = std::chrono::milliseconds(std::chrono::seconds(setup_.intervalSeconds > 0 ? setup_.intervalSeconds : 1));
    if (tickNow) post(setup_.mainPort, PortMessage{tickText_, {}});
    timer_ = tickSource().every(interval, [this] { post(setup_.mainPort, PortMessage{tickText_, {}}); });
}
