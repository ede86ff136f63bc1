/*
 * Checks the queue that carries commands between threads: posting order, waiting for a post, the
 * single shared instance, and the text form of a command. The queue tests use a handler of their
 * own, except the one that compares the shared instance with itself.
 */
#include <gtest/gtest.h>

#include <thread>

#include "CommandHandler.h"

namespace {

TEST(CommandHandler, CommandsLeaveInPostingOrderAndAreNeverMerged) {
    coreUtility::CommandHandler handler;
    for (COMMANDS command : {POLICY_UPDATED, POLICY_UPDATED, OUT_OF_TIME, APP_START}) handler.addCommand(command);
    EXPECT_EQ(handler.getCommandFromQueue(), POLICY_UPDATED);
    EXPECT_EQ(handler.getCommandFromQueue(), POLICY_UPDATED);
    EXPECT_EQ(handler.getCommandFromQueue(), OUT_OF_TIME);
    EXPECT_EQ(handler.getCommandFromQueue(), APP_START);
}

TEST(CommandHandler, TheConsumerWaitsForAPost) {
    coreUtility::CommandHandler handler;
    // Starts at a value other than the posted one, so the final check proves that the consumer
    // took the post. The test holds whether the consumer or the post comes first.
    COMMANDS taken = PROGRAM_END;
    std::thread consumer([&] { taken = handler.getCommandFromQueue(); });
    handler.addCommand(ENTER_IN_TIME);
    consumer.join();
    EXPECT_EQ(taken, ENTER_IN_TIME);
}

TEST(CommandHandler, TheProcessWideQueueIsOne) {
    EXPECT_EQ(coreUtility::CommandHandler::getInstance(), coreUtility::CommandHandler::getInstance());
}

TEST(CommandNames, AreTheEnumeratorNames) {
    EXPECT_EQ(commandName(APP_START), "APP_START");
    EXPECT_EQ(commandName(ENTER_IN_TIME), "ENTER_IN_TIME");
    EXPECT_EQ(commandName(ADD_FILE_WATCHER_ON_DIR_PATH), "ADD_FILE_WATCHER_ON_DIR_PATH");
    // Values outside the named commands, above or below, give an empty string.
    EXPECT_EQ(commandName(static_cast<COMMANDS>(9)), "");
    EXPECT_EQ(commandName(static_cast<COMMANDS>(-1)), "");
}

}  // namespace
