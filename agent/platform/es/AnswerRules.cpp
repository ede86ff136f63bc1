/*
 * Maps an event to the one kind of answer it accepts, then checks an attempted answer against
 * that.
 */
#include "platform/es/AnswerRules.h"

namespace platform::es {

AnswerKind requiredAnswer(es_action_type_t action, es_event_type_t type) {
    if (action != ES_ACTION_TYPE_AUTH) return AnswerKind::None;
    return type == ES_EVENT_TYPE_AUTH_OPEN ? AnswerKind::Flags : AnswerKind::Auth;
}

es_respond_result_t judgeAnswer(es_action_type_t action, es_event_type_t type, bool alreadyAnswered,
                                AnswerKind attempted) {
    const AnswerKind required = requiredAnswer(action, type);
    if (required == AnswerKind::None) return ES_RESPOND_RESULT_ERR_INVALID_ARGUMENT;
    // Checked before the duplicate rule, so a wrong-kind answer to an already answered message
    // reports the event type error.
    if (attempted != required) return ES_RESPOND_RESULT_ERR_EVENT_TYPE;
    if (alreadyAnswered) return ES_RESPOND_RESULT_ERR_DUPLICATE_RESPONSE;
    return ES_RESPOND_RESULT_SUCCESS;
}

}  // namespace platform::es
