#include "app/service/incident_service.h"

#include <memory>

#include "app/process/tick_source.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/service/varn_ipc.h"

IncidentService& IncidentService::instance() {
    static IncidentService service(AppLogger::instance());
    return service;
}

void IncidentService::report(const QString& policy, const QString& detail, std::function<void()> finished) {
    logger_.logInfo(
        QStringLiteral("IncidentService: reporting incident: policy=[%1] destination=[%2]").arg(policy, detail));

    // Whichever comes first, the answer or the limit, settles the report.
    struct Attempt {
        bool settled = false;
        std::unique_ptr<PeriodicTimer> limit;
        std::function<void()> finished;
        void settle() {
            settled = true;
            if (finished) finished();
        }
    };
    auto attempt = std::make_shared<Attempt>();
    attempt->finished = std::move(finished);
    attempt->limit = tickSource().every(kLimit, [this, weak = std::weak_ptr<Attempt>(attempt)] {
        const std::shared_ptr<Attempt> pending = weak.lock();
        if (!pending || pending->settled) return;
        logger_.logInfo(
            QStringLiteral("IncidentService: incident not collected by backend within timeout (best-effort, ignored)"));
        pending->settle();  // the timer goes with the attempt, never inside its own tick
    });
    VarnIpc::reportIncident(policy, detail, [this, attempt](IpcOutcome<bool> outcome) {
        if (attempt->settled) return;
        if (outcome.error) {
            logger_.logError(QStringLiteral("IncidentService: failed to report incident: ") +
                                           describeError(*outcome.error));
        }
        attempt->limit.reset();
        attempt->settle();
    });
}
