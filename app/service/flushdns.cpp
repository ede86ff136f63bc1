/*
 * Runs a periodic ticker whose messages each lead to one DNS flush request over `VarnIpc`.
 * `initialize` spawns the ticker and `dispose` drops it; both change `portGeneration_`, which
 * ticker callbacks compare with the number they captured. Callbacks also hold a weak reference to
 * `alive_`, so they can tell that the object is gone before touching it. A request in flight is
 * independent of the ticker and still settles after `dispose`.
 */
#include "app/service/flushdns.h"

#include "app/process/one_shot_timer.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/service/varn_ipc.h"

Flushdns& Flushdns::instance() {
    static Flushdns flush(AppLogger::instance());
    return flush;
}

Flushdns::Flushdns(AppLogger& logger) : logger_(logger) {}

Flushdns::~Flushdns() = default;

void Flushdns::initialize() {
    if (started_) {
        logger_.logInfo(QStringLiteral("Flushdns: Already initialized, skipping initialization"));
        return;
    }
    started_ = true;
    try {
        // A first start takes generation 1, `dispose` moves it to 2 and the next start takes 3, so
        // a late message from the first ticker no longer matches.
        const unsigned generation = ++portGeneration_;
        const std::weak_ptr<bool> alive = alive_;
        IsolateSetup setup;
        setup.mainPort = [this, alive, generation](const PortMessage& message) {
            // `alive` is tested first because reading `portGeneration_` needs a living object.
            if (!alive.expired() && generation == portGeneration_) onMainPort(message);
        };
        setup.controlPort = [this, alive, generation](const PortMessage& message) {
            if (alive.expired() || generation != portGeneration_) return;
            logger_.logInfo(QStringLiteral("Flushdns: Control message: ") + message.text);
        };
        setup.intervalSeconds = kIntervalSeconds;
        ticker_ = Ticker::spawn(setup, Ticker::Mode::Periodic, QStringLiteral("flush"));
    } catch (const std::exception& error) {
        logger_.logError(QStringLiteral("Flushdns: Failed to setup isolate: ") + describeError(error));
        // Cleared so that a later call can try again.
        started_ = false;
    }
}

void Flushdns::onMainPort(const PortMessage& message) {
    // A message carrying a port is the ticker's greeting, not a tick, and must not cause a flush.
    if (message.port) {
        logger_.logInfo(QStringLiteral("Flushdns: Isolate communication established"));
        return;
    }
    flushDnsCommand();
}

void Flushdns::flushDnsCommand(std::function<void(bool)> done) {
    // Whichever comes first, the answer or the limit, settles the request.
    struct Request {
        bool settled = false;
        std::function<void(bool)> done;
        OneShotTimer limit;
    };
    auto request = std::make_shared<Request>();
    request->done = std::move(done);
    const std::weak_ptr<bool> alive = alive_;
    auto settle = [this, alive](const std::shared_ptr<Request>& request, bool accepted, const std::optional<QString>& error) {
        if (request->settled) return;
        // Marked before anything else runs, so the loser of the race between answer and limit
        // returns at the check above.
        request->settled = true;
        request->limit.cancel();
        // Once the object is destroyed, neither the log line nor `done` runs.
        if (alive.expired()) return;
        if (error) {
            logger_.logError(QStringLiteral("Flushdns (macOS) error: ") + *error);
        } else {
            logger_.logInfo(QStringLiteral("Flushdns (macOS): delegated to backend, accepted=%1").arg(accepted ? "true" : "false"));
        }
        // Moved out first, so the request no longer holds the callback or its captures while it
        // runs.
        const auto done = std::move(request->done);
        if (done) done(accepted && !error);
    };
    // The limit holds the request until it fires or the answer comes first and drops it.
    request->limit.start(kRequestLimit, [request, settle] { settle(request, false, std::nullopt); });
    // The limit is already running, so an answer delivered inside the call still finds it to
    // cancel, and a throw settles the request too.
    try {
        VarnIpc::flushDns([request, settle](IpcOutcome<bool> outcome) {
            if (outcome.error) {
                settle(request, false, describeError(*outcome.error));
            } else {
                settle(request, outcome.value.value_or(false), std::nullopt);
            }
        });
    } catch (const std::exception& error) {
        settle(request, false, describeError(error));
    }
}

void Flushdns::dispose() {
    if (!started_) return;
    // Raised before the ticker goes, so messages it has already queued are ignored.
    ++portGeneration_;
    ticker_.reset();
    started_ = false;
}

PreventZTNA& PreventZTNA::instance() {
    static PreventZTNA prevent;
    return prevent;
}

void PreventZTNA::dispose() {
    if (!started_) return;
    try {
        ticker_.reset();
    } catch (...) {
    }
    // Reached even when dropping the ticker threw.
    started_ = false;
}
