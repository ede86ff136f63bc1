// The app's engine, store, HTTPS client, support files and support centre in a process of their
// own, for the crash tests of the support outbox. In the VARN_ROOT and HOME it is given, signed
// in as 7:12, it runs one of:
//   request <pictures...>  attaches the pictures to a new request and submits it; says "queued"
//                          once the submit has answered and state.json holds the request, then
//                          runs on (the test kills it at the moment it wants);
//   reply <ticket> <picture>  the same for a reply with one picture on a listed ticket;
//   request-stop <pictures...>  as request, but once the first picture is uploaded the centre is
//                          disposed and the engine shut down as at the app's exit; says
//                          "stopped" and exits 0;
//   run                    sends what the stored state holds; says "drained" once nothing is
//                          left to send and state.json says so.
// Every log line of the centre is said as "log: <line>", and "upload written" once state.json
// holds an upload that was just logged.
// Arguments: mode, the stand-in's port, a file holding its root certificate, then the mode's.
#include <QCoreApplication>
#include <QTimer>

#include "app/shell/data/support_api.h"
#include "app/shell/data/support_center.h"
#include "app/shell/data/support_files.h"
#include "app/tests/itsm/child_output.h"
#include "app/tests/itsm/engine_rig.h"

namespace {

// Says `line` once the engine's state is on disk.
void sayOnceWritten(ItsmEngine& engine, const QString& line) {
    QFuture<void> written = engine.flushState();
    whenFinished(QCoreApplication::instance(), written, [line] { say(line); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    QCoreApplication app(argc, argv);
    const QString mode = QString::fromUtf8(argv[1]);
    const int port = std::atoi(argv[2]);
    RigBackend backend{port, readFile(argv[3]), "backend.test:" + std::to_string(port) + ":127.0.0.1"};
    QStringList extra;
    for (int i = 4; i < argc; ++i) extra << QString::fromUtf8(argv[i]);

    EngineRig rig(backend);
    ItsmEngine& engine = rig.start();
    rig.signIn(std::pair{7LL, 12LL});
    SupportApi api(rig.http);
    SupportFiles files(rig.folder()->files(), [] { return completedFuture([] { return std::optional<QString>(); }); });
    const bool stopAfterUpload = mode == QLatin1String("request-stop");
    std::function<void()> stop;
    SupportCenter::Options options;
    options.log = [&engine, &stop, stopAfterUpload](const QString& line) {
        say(QStringLiteral("log: ") + line);
        // The line comes before the centre saves the upload: acted on once the loop turns.
        if (!line.contains(QLatin1String(" uploaded ("))) return;
        if (stopAfterUpload) {
            QTimer::singleShot(0, &engine, [&stop] { stop(); });
        } else {
            QTimer::singleShot(0, &engine, [&engine] { sayOnceWritten(engine, QStringLiteral("upload written")); });
        }
    };
    SupportCenter center(api, files, [](const QString&) { return false; }, [](const SupportNotice&) {}, _SupportStore::of(engine),
                         options);
    center.noteFeed(QStringLiteral("7:12"), std::nullopt);
    stop = [&] {
        center.dispose();
        QFuture<void> down = engine.shutdown();
        whenFinished(&app, down, [] {
            say(QStringLiteral("stopped"));
            QCoreApplication::quit();
        });
    };

    const auto submitted = [&](QFuture<SupportSubmitOutcome> outcome) {
        whenFinished(&app, outcome, [&engine, outcome] { sayOnceWritten(engine, QStringLiteral("queued")); });
    };
    if (mode == QLatin1String("request") || stopAfterUpload) {
        QFuture<QStringList> attached = center.attach(kSupportNewRequest, extra);
        whenFinished(&app, attached, [&] {
            submitted(center.submit(
                SupportDraft::compose(SupportCategory::laptop, QStringLiteral("Screen flickers"), QStringLiteral("Since Monday."))));
        });
    } else if (mode == QLatin1String("reply") && extra.size() == 2) {
        QFuture<void> listed = center.refresh();
        whenFinished(&app, listed, [&, extra] {
            QFuture<QStringList> attached = center.attach(extra[0], {extra[1]});
            whenFinished(&app, attached, [&, extra] {
                center.setReplyText(extra[0], QStringLiteral("Here is the screen."));
                submitted(center.sendReply(extra[0]));
            });
        });
    } else if (mode == QLatin1String("run")) {
        auto* check = new QTimer(&app);
        QObject::connect(check, &QTimer::timeout, [&, check] {
            if (!center.requestQueue().empty() || !center.replyList().empty()) return;
            check->stop();
            sayOnceWritten(engine, QStringLiteral("drained"));
        });
        check->start(20);
    } else {
        return 2;
    }
    return app.exec();
}
