#pragma once
// The app's ticker workers, run as tickers on the main loop: the work they start is always the
// main loop's, so they need no thread of their own. Each keeps the worker's messages: it sends
// its own port to the main port and "Isolate started" to the control port, then ticks in one
// of two ways:
//   - on request (sign-in, secure access): its first "get" makes it send "get" to the main
//     port at once and then every interval; later requests change nothing;
//   - periodic (certificate check, DNS flush): it sends its tick text to the main port every
//     interval from the start, and answers any text on its own port with "Received: <text>"
//     on the control port.
// Every message is delivered by the main loop, never inside the call that sent it.

#include <QObject>
#include <QString>

#include <memory>

#include "app/model/global_data.h"
#include "app/process/tick_source.h"

class Ticker {
public:
    enum class Mode { OnRequest, Periodic };

    // Starts a ticker; `tickText` is what a periodic one sends ("get" for the requested kind).
    static std::unique_ptr<Ticker> spawn(const IsolateSetup& setup, Mode mode, const QString& tickText = QStringLiteral("get"));
    ~Ticker();  // stops the ticks; messages not yet delivered are dropped
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    bool isTicking() const { return timer_ != nullptr; }

private:
    Ticker(IsolateSetup setup, Mode mode, QString tickText);
    void start();
    void receive(const PortMessage& message);
    void post(const SendPort& port, PortMessage message);
    void startTicks(bool tickNow);

    IsolateSetup setup_;
    Mode mode_;
    QString tickText_;
    QObject context_;  // messages in flight die with the ticker
    std::unique_ptr<PeriodicTimer> timer_;
    bool requested_ = false;
};
