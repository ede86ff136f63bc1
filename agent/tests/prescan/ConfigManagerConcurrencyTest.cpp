/*
 * Lets three threads read the settings while a fourth keeps changing, saving and reloading them
 * through the same ConfigManager, and expects every save and load to succeed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ConfigManager.h"
#include "TempRoot.h"
#include "paths/ZephPaths.h"

namespace {

// The scanner clears the flag and saves while the minute job and other threads read.
TEST(PrescanSettingsConcurrency, ReadersWhileTheScannerSaves) {
    zeph::testing::TempRoot root;
    root.writeFile(zeph::paths::kDbJson, R"({"prescan": {"enabled": true}, "skip_paths": {}})");
    ConfigManager manager;
    manager.setConfigPath(root.at(zeph::paths::kDbJson));
    std::string error;
    ASSERT_TRUE(manager.loadConfig(error));

    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int> seenOff{0};
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                if (!manager.isPrescanEnabled()) seenOff.fetch_add(1);
                (void)manager.getFileSizeConfig();
                (void)manager.getConfigPath();
            }
        });
    }
    std::thread scanner([&] {
        for (int i = 0; i < 20; ++i) {
            std::string saveError;
            // Even rounds switch the flag off and odd ones on; the last, i = 19, leaves it on,
            // which is what memory and file must both show at the end.
            manager.setPrescanEnabled(i % 2 == 1);
            EXPECT_TRUE(manager.saveConfig(saveError)) << saveError;
            std::string loadError;
            EXPECT_TRUE(manager.loadConfig(loadError)) << loadError;
        }
    });
    scanner.join();
    // Set only after the scanner has finished, so the readers keep going through all twenty
    // rounds; without it their joins would never return.
    done.store(true);
    for (auto& reader : readers) reader.join();
    EXPECT_TRUE(manager.isPrescanEnabled());
    EXPECT_EQ(nlohmann::json::parse(root.readFile(zeph::paths::kDbJson))["prescan"]["enabled"], true);
}

}  // namespace
