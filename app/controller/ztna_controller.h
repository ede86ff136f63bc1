#pragma once
// The last tunnel status the secure-access manager saw, and the traffic counters as received
// (written, not read by anything yet). Registered in the controller registry.

#include <QString>

#include "app/controller/controller_registry.h"
#include "app/model/observable.h"

class ZTNAController : public Controller {
public:
    Observable<QString> lastStatus{QString()};
    Observable<QString> download{QStringLiteral("0")};
    Observable<QString> upload{QStringLiteral("0")};
};
