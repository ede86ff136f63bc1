#pragma once
// What became of one message the simulated service delivered.

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/es/AnswerRules.h"
#include "platform/es/EsTypes.h"

namespace platform::es {

struct SimulatorOutcome {
    std::uint64_t seqNum = 0;
    std::uint64_t globalSeqNum = 0;
    es_event_type_t eventType = ES_EVENT_TYPE_AUTH_EXEC;
    es_action_type_t actionType = ES_ACTION_TYPE_NOTIFY;
    AnswerKind answer = AnswerKind::None;  // the accepted answer's kind
    es_auth_result_t result = ES_AUTH_RESULT_ALLOW;  // for an auth answer
    std::uint32_t flags = 0;                         // for a flags answer
    bool answered = false;
    bool cacheRequested = false;  // recorded only: the service never caches
    // From the service accepting the event (its mach_time) to the answer, on the service's clock.
    std::chrono::nanoseconds latency{0};
    bool deadlineMet = false;  // answered within the message's deadline
    std::vector<es_respond_result_t> refusedAnswers;  // answers the rules turned away, in order

    bool unanswered() const { return !answered && requiredAnswer(actionType, eventType) != AnswerKind::None; }
};

}  // namespace platform::es
