#include "EndpointSecurity/SignalRules.h"

#include "platform/es/MacosNumbers.h"

bool isGuardedSignal(int sig) {
    switch (sig) {
        case macos::kSigHup:
        case macos::kSigInt:
        case macos::kSigQuit:
        case macos::kSigIll:
        case macos::kSigTrap:
        case macos::kSigAbrt:
        case macos::kSigEmt:
        case macos::kSigFpe:
        case macos::kSigKill:
        case macos::kSigBus:
        case macos::kSigSegv:
        case macos::kSigSys:
        case macos::kSigPipe:
        case macos::kSigAlrm:
        case macos::kSigTerm:
        case macos::kSigStop:
        case macos::kSigTstp:
        case macos::kSigTtin:
        case macos::kSigTtou:
        case macos::kSigXcpu:
        case macos::kSigXfsz:
        case macos::kSigVtalrm:
        case macos::kSigProf:
        case macos::kSigUsr2: return true;
        default: return false;
    }
}
