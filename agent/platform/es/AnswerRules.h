#pragma once
// The rules a client's answers must follow: an AUTH_OPEN is answered with authorised flags, any
// other authorisation message with an allow/deny result, each exactly once; notification
// messages take no answer. An answer of the wrong kind is refused and leaves the message
// unanswered.

#include "platform/es/EsTypes.h"

namespace platform::es {

enum class AnswerKind { None, Auth, Flags };

// The kind of answer a message of this action and type needs (None for notifications).
AnswerKind requiredAnswer(es_action_type_t action, es_event_type_t type);

// What the service returns for an answer of `attempted` kind; only SUCCESS records the answer.
es_respond_result_t judgeAnswer(es_action_type_t action, es_event_type_t type, bool alreadyAnswered,
                                AnswerKind attempted);

}  // namespace platform::es
