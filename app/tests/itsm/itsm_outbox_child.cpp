// The app's engine, store and HTTPS client in a process of its own, for the crash tests of the
// outbox. In the VARN_ROOT and HOME it is given, signed in as 7:12 with ITSM enabled, it makes one
// "acknowledged" report of campaign "c-1" and says "enqueued <event id>", then:
//   stall    runs on (the test stalls the respond call and kills it meanwhile);
//   off      with campaigns switched off by the policy, kills itself at once: only what the
//            report wrote before returning survives;
//   settled  runs until the backend has settled the report, says "settled" and holds the write
//            that would follow (the test kills it then).
// Or, instead of that report, one user action on campaign "c-1", whose card never reported its
// paint, then it kills itself as the action returns: only what the action wrote survives.
//   acknowledge, poll (answers submitted), quiz-finish (a failed quiz finished without passing),
//   dismiss.
// Arguments: mode, the stand-in's port, a file holding its root certificate.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/tests/itsm/campaign_samples.h"
#include "app/tests/itsm/child_output.h"
#include "app/itsm/agent/poll_submission.h"
#include "app/tests/itsm/engine_rig.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    QCoreApplication app(argc, argv);
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    RigBackend backend{port, readFile(argv[3]), "backend.test:" + std::to_string(port) + ":127.0.0.1"};

    EngineRig rig(backend);
    ItsmEngine& engine = rig.start();
    rig.signIn(std::pair{7LL, 12LL});
    ItsmState& state = rig.store.state();
    state.enabled = true;
    const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    state.campaigns.put(campaign_samples::record(campaign_samples::rendering("c-1", "notice"), now));
    if (mode == "off") rig.itsmSwitch.noteAppFeatures(ItsmSwitch::Tri::Off, ItsmSwitch::Tri::Unset);

    const QString id = QStringLiteral("c-1");
    if (mode == "acknowledge" || mode == "poll" || mode == "quiz-finish" || mode == "dismiss") {
        state.campaigns = {};
        if (mode == "poll") {
            state.campaigns.put(campaign_samples::record(campaign_samples::rendering("c-1", "poll"), now));
            PollSubmission submission;
            submission.campaignId = id;
            submission.answers = jsonRead::Json{{"q1", true}};
            submission.submittedAt = now;
            engine.submitPoll(submission);
        } else if (mode == "quiz-finish") {
            jsonRead::Json quiz = campaign_samples::rendering("c-1", "quiz");
            quiz["quiz"]["retake"] = jsonRead::Json{{"enabled", true}, {"max_attempts", nullptr}};
            CampaignRecord made = campaign_samples::record(quiz, now);
            made.quiz = StoredQuiz{};
            made.quiz->phase = StoredQuizPhase::result;
            made.quiz->retakeOffered = true;
            state.campaigns.put(std::move(made));
            engine.finishQuizWithoutPassing(id);
        } else {
            state.campaigns.put(campaign_samples::record(campaign_samples::rendering("c-1", "notice"), now));
            mode == "acknowledge" ? engine.acknowledge(id) : engine.dismiss(id);
        }
        ::raise(SIGKILL);
    }
    engine._enqueue(*engine._recordOf(id), ItsmReport::acknowledged);
    say(QStringLiteral("enqueued ") + state.outbox.back().eventId);
    if (mode == "settled") {
        engine.addListener([&] {
            if (!state.outbox.empty()) return;
            say(QStringLiteral("settled"));
            // Holds the write that follows the verdict until the test kills the process.
            while (true) ::pause();
        });
    }
    if (mode == "off") ::raise(SIGKILL);
    return app.exec();
}
