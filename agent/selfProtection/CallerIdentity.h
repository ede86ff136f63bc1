#pragma once
// Who a live process is, as its code signature says.

#include <string>

struct CallerIdentity {
    std::string teamId;          // empty when the code has no team
    std::string signingId;       // for apps, the bundle identifier
    std::string executablePath;  // absolute
    bool validated = false;      // the signature was found valid
};
