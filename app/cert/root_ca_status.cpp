#include "app/cert/root_ca_status.h"

#include <QString>

RootCaStatus rootCaStatusFromAnswer(const QVariant& answer) {
    if (answer.typeId() != QMetaType::QString) return RootCaStatus::indeterminate;
    const QString word = answer.toString();
    if (word == QLatin1String("trusted")) return RootCaStatus::trusted;
    if (word == QLatin1String("untrusted")) return RootCaStatus::untrusted;
    if (word == QLatin1String("absent")) return RootCaStatus::absent;
    return RootCaStatus::indeterminate;
}

bool rootCaCountsAsTrusted(RootCaStatus status) {
    return status != RootCaStatus::untrusted && status != RootCaStatus::absent;
}
