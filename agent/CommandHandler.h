#pragma once
// The global command queue: any part of the daemon posts a command and returns at once; the
// command loop is the only consumer and carries the commands out one at a time, in posting order.

#include <cstdint>
#include <string_view>

#include "coreUtility/QueueThreadSafe.h"

enum COMMANDS : std::int32_t {
    APP_START = 0,
    POLICY_UPDATED = 1,
    OUT_OF_TIME = 2,
    ENTER_IN_TIME = 3,
    PROGRAM_END = 4,
    MY_SERVICE_START = 5,
    MY_SERVICE_STOP = 6,
    TERMINATE_GAMEBAR_RELATED_PROCESS = 7,
    ADD_FILE_WATCHER_ON_DIR_PATH = 8,
};

// The command's name as log lines print it; empty for a value outside the enumeration.
std::string_view commandName(COMMANDS command);

namespace coreUtility {

class CommandHandler {
public:
    // The process-wide queue. Never released: the detached command loop may still wait on it
    // while the process exits.
    static CommandHandler* getInstance();

    // A queue of its own (tests); the daemon uses only `getInstance`.
    CommandHandler() = default;
    CommandHandler(const CommandHandler&) = delete;
    CommandHandler& operator=(const CommandHandler&) = delete;

    // Queues the command and returns; posts are never merged.
    void addCommand(COMMANDS command);

    // Blocks until a command is queued; removes and returns the oldest one.
    COMMANDS getCommandFromQueue();

private:
    QueueThreadSafe<COMMANDS> queue_;
};

}  // namespace coreUtility
