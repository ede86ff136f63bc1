#pragma once
// The commands a part posted to a command queue, in order. A marker posted last ends the read,
// so an empty queue never blocks the test.

#include <vector>

#include "CommandHandler.h"

namespace zeph::testing {

inline std::vector<COMMANDS> drainQueuedCommands(coreUtility::CommandHandler& commands) {
    commands.addCommand(PROGRAM_END);
    std::vector<COMMANDS> queued;
    for (COMMANDS next = commands.getCommandFromQueue(); next != PROGRAM_END; next = commands.getCommandFromQueue()) {
        queued.push_back(next);
    }
    return queued;
}

}  // namespace zeph::testing
