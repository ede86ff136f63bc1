#include "CommandHandler.h"

#include <array>

std::string_view commandName(COMMANDS command) {
    static constexpr std::array<std::string_view, 9> kNames = {
        "APP_START",        "POLICY_UPDATED",  "OUT_OF_TIME",
        "ENTER_IN_TIME",    "PROGRAM_END",     "MY_SERVICE_START",
        "MY_SERVICE_STOP",  "TERMINATE_GAMEBAR_RELATED_PROCESS", "ADD_FILE_WATCHER_ON_DIR_PATH",
    };
    const auto index = static_cast<std::int32_t>(command);
    if (index < 0 || index >= static_cast<std::int32_t>(kNames.size())) return {};
    return kNames[static_cast<std::size_t>(index)];
}

namespace coreUtility {

CommandHandler* CommandHandler::getInstance() {
    static CommandHandler* const instance = new CommandHandler();
    return instance;
}

void CommandHandler::addCommand(COMMANDS command) { queue_.push(command); }

COMMANDS CommandHandler::getCommandFromQueue() { return queue_.pop_and_front(); }

}  // namespace coreUtility
