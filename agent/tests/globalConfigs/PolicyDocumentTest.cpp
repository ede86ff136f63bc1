/*
 * Checks how GlobalConfigs takes in, shares and replaces its policy document. A document enters
 * either as app.json under a temporary root, read by initGlobalConfigs, or directly through
 * updateJsonConfig. It comes out as a shared snapshot from getJsonConfigRef or as a separate copy
 * from getJsonConfig. The load's side effects are checked too: commands are drained from the
 * handler and log lines are caught by CapturedLog, which has to exist before the load runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QueuedCommands.h"
#include "../dc/CapturedLog.h"
#include "TempRoot.h"
#include "globalConfigs.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace {

using zeph::testing::CapturedLog;
using zeph::testing::TempRoot;
namespace paths = zeph::paths;

class PolicyDocumentTest : public ::testing::Test {
protected:
    // The commands the load queued, in order.
    std::vector<COMMANDS> queued() { return zeph::testing::drainQueuedCommands(commands); }

    TempRoot root;
    // Members are built in the order they are declared, so the handler has to stay above the store
    // that is constructed from it.
    coreUtility::CommandHandler commands;
    GlobalConfigs configs{commands};
};

TEST_F(PolicyDocumentTest, WithoutAppJsonReadersSeeAnEmptyObjectAndNothingIsQueued) {
    CapturedLog general(LOGGER);
    configs.initGlobalConfigs();

    const auto document = configs.getJsonConfigRef();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(*document, json::object());
    EXPECT_EQ(configs.getJsonConfig(), json::object());
    EXPECT_EQ(configs.getJsonConfigRef(), document);  // the one shared empty object
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(general.has("[info] Couldn't get str from path: [app.json]"));
}

TEST_F(PolicyDocumentTest, AnObjectIsPublishedAndAppStartQueued) {
    root.writeFile(paths::kAppJson, R"({"DEVICE_CONTROL_POLICY":{"p":{}}})");
    configs.initGlobalConfigs();
    EXPECT_EQ(configs.getJsonConfig(), json::parse(R"({"DEVICE_CONTROL_POLICY":{"p":{}}})"));
    EXPECT_EQ(queued(), std::vector<COMMANDS>{APP_START});
}

TEST_F(PolicyDocumentTest, ADocumentThatIsNotAnObjectIsNotPublished) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"array", "[1,2]"}, {"text", "\"policy\""}, {"invalid", "{\"a\":"}, {"empty", ""}};
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        root.writeFile(paths::kAppJson, text);
        CapturedLog general(LOGGER);
        // A new store for each text means the empty object seen below results from this load
        // alone. The handler is shared, so it has to be empty after each round.
        GlobalConfigs fresh(commands);
        fresh.initGlobalConfigs();
        EXPECT_EQ(fresh.getJsonConfig(), json::object());
        EXPECT_TRUE(queued().empty());
        EXPECT_EQ(general.count("from path: [app.json]"), 1u);
    }
}

TEST_F(PolicyDocumentTest, AHolderKeepsTheOldDocumentAfterAnUpdate) {
    configs.updateJsonConfig(json{{"version", 1}});
    const auto held = configs.getJsonConfigRef();
    configs.updateJsonConfig(json{{"version", 2}});

    EXPECT_EQ(*held, json({{"version", 1}}));
    // This read has to come before the count below. A reader keeps its last snapshot per thread,
    // and reading again moves this thread on to the new document.
    EXPECT_EQ(*configs.getJsonConfigRef(), json({{"version", 2}}));
    EXPECT_EQ(held.use_count(), 1);  // the store let go of it; only the holder keeps it
}

TEST_F(PolicyDocumentTest, TheReferenceSharesTheDocumentAndTheCopyIsItsOwn) {
    configs.updateJsonConfig(json{{"version", 1}});
    // Compares addresses, because two equal copies would also pass a comparison of contents.
    EXPECT_EQ(configs.getJsonConfigRef().get(), configs.getJsonConfigRef().get());

    json copy = configs.getJsonConfig();
    copy["version"] = 99;
    EXPECT_EQ(*configs.getJsonConfigRef(), json({{"version", 1}}));
}

TEST_F(PolicyDocumentTest, PublishingCopiesTheCallersDocument) {
    json source{{"version", 1}};
    configs.updateJsonConfig(source);
    source["version"] = 2;
    EXPECT_EQ(configs.getJsonConfig(), json({{"version", 1}}));
}

// Readers keep their last snapshot per thread: a thread that reads several stores, or a store
// made where a released one was, still sees each store's own document.
TEST_F(PolicyDocumentTest, StoresReadFromOneThreadNeverMix) {
    auto first = std::make_unique<GlobalConfigs>(commands);
    GlobalConfigs second(commands);
    first->updateJsonConfig(json{{"store", "first"}});
    // Alternating the stores makes each read follow one of the other store, so a kept snapshot
    // that ignored which store it came from would show up as the wrong document.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(*first->getJsonConfigRef(), json({{"store", "first"}}));
        EXPECT_EQ(*second.getJsonConfigRef(), json::object());
    }
    second.updateJsonConfig(json{{"store", "second"}});
    EXPECT_EQ(*second.getJsonConfigRef(), json({{"store", "second"}}));
    EXPECT_EQ(*first->getJsonConfigRef(), json({{"store", "first"}}));

    // The release comes before the next allocation so that the address can be reused; a snapshot
    // matched by address alone would then return the first store's document.
    first.reset();
    auto third = std::make_unique<GlobalConfigs>(commands);  // often at the released store's address
    EXPECT_EQ(*third->getJsonConfigRef(), json::object());
}

}  // namespace
