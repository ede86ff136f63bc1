// Steps of the engine whose parts are not built yet: the branding logo (the runtime). Each does
// nothing until its owner replaces it in its own file.

#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/step_chain.h"

QFuture<void> ItsmEngine::_loadCachedLogo() { return completedFuture([] {}); }
void ItsmEngine::_refreshLogo() {}
