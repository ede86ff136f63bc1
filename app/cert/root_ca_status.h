#pragma once
// The root certificate's state as the native host reports it, and which states let setup go on.

#include <QVariant>

enum class RootCaStatus { trusted = 0, untrusted = 1, absent = 2, indeterminate = 3 };

// Exactly "trusted", "untrusted" or "absent" names its state; any other answer (another text,
// another case, not a text, nothing) is indeterminate.
RootCaStatus rootCaStatusFromAnswer(const QVariant& answer);

// False for untrusted and absent only: when the native side cannot tell, the certificate must
// not hold up setup.
bool rootCaCountsAsTrusted(RootCaStatus status);
