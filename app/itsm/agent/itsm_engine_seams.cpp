// Steps of the engine whose parts are not built yet: the latency clock and the quiz flow (user
// actions on campaigns) and the branding logo (the runtime). Each does nothing until its owner
// replaces it in its own file.

#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/step_chain.h"

void ItsmEngine::_latencyResume(const CampaignRecord&) {}
void ItsmEngine::_latencyEnd(const QString&) {}
void ItsmEngine::_resumeQuizAtLoad(const QString&) {}
void ItsmEngine::_startQuizClock(const QString&) {}
void ItsmEngine::_onQuizVerdict(const OutboxEntry&, const RespondResult&) {}
QFuture<void> ItsmEngine::_loadCachedLogo() { return completedFuture([] {}); }
void ItsmEngine::_refreshLogo() {}
