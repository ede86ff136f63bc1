// The app's ITSM runtime in a process of its own, for the whole-path test: in the VARN_ROOT and
// HOME it is given, signed in as 7:12, against the backend stand-in at "backend.test".
//   first  once campaigns "c-1" and "c-2" are in, acknowledges "c-1" and waits until its report
//          is settled and the record closed;
//   again  waits for one poll;
// then says "c-1 closed=<0|1> outbox=<n>" and stops the runtime. The runtime's lines are
// written as "log: <line>". Arguments: mode, the stand-in's port, a file holding its root
// certificate.
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/data/device_removal.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/step_chain.h"
#include "app/tests/itsm/child_output.h"

namespace {

template <class Condition>
bool turnUntil(Condition condition) {
    QDeadlineTimer deadline(30000);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    QCoreApplication app(argc, argv);
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);

    ItsmSessionHolder sessions;
    sessions.setFromLogin(jsonRead::Json("token"), ItsmSessionHolder::accountOf(jsonRead::Json(7), jsonRead::Json(12)),
                          jsonRead::Json("usersessionid=s-token; Path=/"));
    ItsmSwitch itsmSwitch;
    DeviceRemoval removal;
    ItsmLifecycle lifecycle;
    int polled = 0;
    QObject context;

    ItsmRuntime::Parts parts;
    parts.sessions = &sessions;
    parts.itsmSwitch = &itsmSwitch;
    parts.removal = &removal;
    parts.lifecycle = &lifecycle;
    parts.http.trust = HttpTrust{readFile(argv[3]), {"backend.test:" + std::to_string(port) + ":127.0.0.1"}};
    parts.launcher = [](const QUrl&) { return completedFuture([] { return true; }); };
    parts.log = [](const QString& text, bool warning) { say((warning ? QStringLiteral("log: W ") : QStringLiteral("log: ")) + text); };
    parts.poll = [&](ItsmEngine& engine) {
        const QFuture<PollReport> polling = engine.poll();
        whenFinished(&context, polling, [&polled] { ++polled; });
        return polling;
    };

    const QFuture<ItsmRuntime*> started = ItsmRuntime::start(
        ItsmBackendConfig{QStringLiteral("backend.test"), port, QString()}, {}, nullptr, [] {}, std::move(parts));
    if (!turnUntil([&] { return started.isFinished(); }) || started.result() == nullptr) {
        say(QStringLiteral("not started"));
        return 3;
    }
    ItsmEngine& engine = started.result()->engine();
    const auto closed = [&engine] {
        const auto record = engine.record(QStringLiteral("c-1"));
        return record && record->closed.has_value();
    };
    const auto outbox = [&engine] { return engine.store().state().outbox.size(); };

    bool reached = false;
    if (mode == "first") {
        reached = turnUntil([&] { return engine.record(QStringLiteral("c-1")) && engine.record(QStringLiteral("c-2")); });
        if (reached) {
            engine.acknowledge(QStringLiteral("c-1"));
            reached = turnUntil([&] { return closed() && outbox() == 0; });
        }
    } else {
        reached = turnUntil([&] { return polled > 0; });
    }
    say(QStringLiteral("c-1 closed=%1 outbox=%2").arg(closed() ? 1 : 0).arg(outbox()));

    const QFuture<void> stopped = ItsmRuntime::stopCurrent();
    if (!turnUntil([&] { return stopped.isFinished(); })) return 4;
    return reached ? 0 : 5;
}
