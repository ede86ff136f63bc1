/*
 * Checks how the prescan settings are loaded from db.json, changed in memory and written back.
 * Most tests use the fixture's manager, which points at a file in a temporary root; the table
 * tests build a fresh manager per row so that no row inherits another's values. Loading keeps the
 * current value of whatever the file does not give. Saving merges the enabled flag into the JSON
 * already on disk and replaces the file as a whole.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ConfigManager.h"
#include "TempRoot.h"
#include "paths/ZephPaths.h"

namespace {

using json = nlohmann::json;
using zeph::testing::TempRoot;
namespace paths = zeph::paths;

struct Settings {
    bool prescan;
    std::uint64_t minKb, maxMb;
    bool operator==(const Settings&) const = default;
};

// GoogleTest finds this operator by the argument's type and prints readable values when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Settings& s) {
    return out << "{" << s.prescan << ", " << s.minKb << ", " << s.maxMb << "}";
}

Settings settingsOf(const ConfigManager& manager) {
    const auto [minKb, maxMb] = manager.getFileSizeConfig();
    return {manager.isPrescanEnabled(), minKb, maxMb};
}

// What a new manager holds before any load: prescan on, files from 1 KiB to 10 MiB. Rows that
// leave a member out expect it from here.
const Settings kDefaults{true, 1, 10};

class PrescanSettingsTest : public ::testing::Test {
protected:
    PrescanSettingsTest() { manager.setConfigPath(dbJson); }

    // Writes db.json (nullptr: none) and loads it.
    bool load(const char* text) {
        // nullptr only skips the writing; a file from an earlier load in the same test stays where
        // it is.
        if (text) root.writeFile(paths::kDbJson, text);
        error.clear();
        return manager.loadConfig(error);
    }

    TempRoot root;
    // Built from `root`, so it must be declared after it; the constructor body then uses the
    // finished path.
    const std::string dbJson = root.at(paths::kDbJson);
    ConfigManager manager;
    std::string error;
};

TEST_F(PrescanSettingsTest, LoadRows) {
    struct Row {
        const char* name;
        const char* file;  // nullptr: no db.json
        bool ok;
        std::string errorPrefix;
        Settings after;
    };
    // A section of the wrong shape is passed over and the load succeeds, while a member of the
    // wrong type makes it fail. Members take effect one by one: with enabled false, min_kb 8 and
    // max_mb "big", the first two are kept and the maximum stays at its default, giving {false, 8,
    // 10}.
    const std::vector<Row> rows = {
        {"no file", nullptr, false, "Failed to open config file: ", kDefaults},
        {"no prescan section", R"({"skip_paths": {"prefix_paths": ["/tmp"]}})", true, "", kDefaults},
        {"prescan not an object", R"({"prescan": true})", true, "", kDefaults},
        {"not an object at all", R"([1, 2])", true, "", kDefaults},
        {"everything given", R"({"prescan": {"enabled": false, "file_size": {"min_kb": 4, "max_mb": 20}}})", true, "",
         {false, 4, 20}},
        {"only max_mb", R"({"prescan": {"file_size": {"max_mb": 3}}})", true, "", {true, 1, 3}},
        {"file_size not an object", R"({"prescan": {"enabled": false, "file_size": 7}})", true, "", {false, 1, 10}},
        {"enabled as the text \"false\"", R"({"prescan": {"enabled": "false"}})", false, "Config parsing error: ",
         kDefaults},
        {"a bad member keeps what was read before it",
         R"({"prescan": {"enabled": false, "file_size": {"min_kb": 8, "max_mb": "big"}}})", false,
         "Config parsing error: ", {false, 8, 10}},
        {"invalid JSON", R"({"prescan": {"enabled": false)", false, "JSON parse error: ", kDefaults},
        {"comments are not JSON", "// settings\n{\"prescan\": {\"enabled\": false}}", false, "JSON parse error: ",
         kDefaults},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's file, without which the rows that write none would load it.
        std::filesystem::remove(dbJson);
        ConfigManager fresh;
        fresh.setConfigPath(dbJson);
        if (row.file) root.writeFile(paths::kDbJson, row.file);
        std::string rowError;
        EXPECT_EQ(fresh.loadConfig(rowError), row.ok);
        if (row.ok) {
            EXPECT_EQ(rowError, "");
        } else {
            // Position 0 makes rfind a starts-with test; the rest of the message may hold the JSON
            // library's own wording, which is not compared.
            EXPECT_EQ(rowError.rfind(row.errorPrefix, 0), 0u) << rowError;
        }
        EXPECT_EQ(settingsOf(fresh), row.after);
    }
}

TEST_F(PrescanSettingsTest, MissingFileErrorNamesThePath) {
    EXPECT_FALSE(load(nullptr));
    EXPECT_EQ(error, "Failed to open config file: " + dbJson);
}

TEST_F(PrescanSettingsTest, TextFalseKeepsTheValueReadBefore) {
    ASSERT_TRUE(load(R"({"prescan": {"enabled": false}})"));
    // The text says "true" and the default is true as well, so a flag that is still false was
    // neither converted nor reset.
    EXPECT_FALSE(load(R"({"prescan": {"enabled": "true"}})"));
    EXPECT_FALSE(manager.isPrescanEnabled());
}

TEST_F(PrescanSettingsTest, SaveKeepsOtherMembersAndWritesIndentedByFour) {
    const json original = json::parse(R"({
        "prescan": {"enabled": true, "file_size": {"min_kb": 2, "max_mb": 5}},
        "skip_paths": {"prefix_paths": ["/System", "/private/var"], "suffix_patterns": [".tmp"],
                       "wildcard_paths": ["/Users/*/Library/Caches"]},
        "other": 1
    })");
    // Loaded in compact form, so the indentation checked below can only come from the save.
    ASSERT_TRUE(load(original.dump().c_str()));
    // The window in memory differs from the file's: only `enabled` is ever written back.
    ASSERT_TRUE(manager.updateFileSize(100, 200, error));
    manager.setPrescanEnabled(false);

    ASSERT_TRUE(manager.saveConfig(error)) << error;
    json expected = original;
    expected["prescan"]["enabled"] = false;
    const std::string written = root.readFile(paths::kDbJson);
    // Compares whole texts, which works because nlohmann::json keeps object keys sorted and so
    // dumps equal values alike. The file's min_kb 2 and max_mb 5 must survive the 100 and 200 set
    // in memory.
    EXPECT_EQ(written, expected.dump(4));
    EXPECT_NE(written.back(), '\n');
    EXPECT_NE(written.find("\n    \"other\": 1"), std::string::npos);
}

TEST_F(PrescanSettingsTest, SaveWithoutAFileCreatesOnlyThePrescanFlag) {
    // Saving does not create folders, so the parent has to exist first.
    std::filesystem::create_directories(std::filesystem::path(dbJson).parent_path());
    manager.setPrescanEnabled(false);
    ASSERT_TRUE(manager.saveConfig(error)) << error;
    EXPECT_EQ(json::parse(root.readFile(paths::kDbJson)), json::parse(R"({"prescan": {"enabled": false}})"));
}

TEST_F(PrescanSettingsTest, SavedStateSurvivesARestart) {
    ASSERT_TRUE(load(R"({"prescan": {"enabled": true}})"));
    manager.setPrescanEnabled(false);
    ASSERT_TRUE(manager.saveConfig(error));

    // A second manager shares nothing with the first but the file, as a restarted process would.
    ConfigManager afterRestart;
    afterRestart.setConfigPath(dbJson);
    ASSERT_TRUE(afterRestart.loadConfig(error));
    EXPECT_FALSE(afterRestart.isPrescanEnabled());
}

TEST_F(PrescanSettingsTest, SaveOverAnInvalidFileWritesNothing) {
    const std::string broken = R"({"prescan": )";
    root.writeFile(paths::kDbJson, broken);
    // Saving first reads the file to keep its other members. If that fails it stops before
    // writing, so the damaged text stays as it was.
    EXPECT_FALSE(manager.saveConfig(error));
    EXPECT_EQ(error.rfind("JSON parse error while reading: ", 0), 0u) << error;
    EXPECT_EQ(root.readFile(paths::kDbJson), broken);
}

TEST_F(PrescanSettingsTest, SaveIntoAMissingFolderFails) {
    const std::string elsewhere = root.path() + "/no/such/folder/db.json";
    manager.setConfigPath(elsewhere);
    EXPECT_FALSE(manager.saveConfig(error));
    EXPECT_EQ(error, "Failed to open config file for writing: " + elsewhere);
}

TEST_F(PrescanSettingsTest, SaveReplacesTheFileWholeAndKeepsItsPermissions) {
    ASSERT_TRUE(load(R"({"prescan": {"enabled": true}, "skip_paths": {}})"));
    // 0640 differs from the 0644 a new file usually gets, so finding it afterwards means the mode
    // was carried over.
    ASSERT_EQ(::chmod(dbJson.c_str(), 0640), 0);
    const auto folder = std::filesystem::path(dbJson).parent_path();
    struct stat before {};
    ASSERT_EQ(::stat(dbJson.c_str(), &before), 0);

    manager.setPrescanEnabled(false);
    ASSERT_TRUE(manager.saveConfig(error)) << error;

    struct stat after {};
    ASSERT_EQ(::stat(dbJson.c_str(), &after), 0);
    // The mask drops the file type bits and leaves the permission bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's place
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"db.json"});  // no scratch file left behind
}

// The minimum is in KiB and the maximum in MiB, so the two have to be brought to one unit before
// they are compared.
TEST_F(PrescanSettingsTest, SizeRows) {
    struct Row {
        std::uint64_t minKb, maxMb;
        bool ok;
    };
    const std::vector<Row> rows = {
        {2048, 2, true},     // 2048 KiB = 2 MiB
        {2049, 2, false},    // one KiB more than the window
        {0, 0, true},
        {1, 0, false},
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), true},  // no wrap
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.minKb) + "/" + std::to_string(row.maxMb));
        ConfigManager fresh;
        std::string rowError;
        EXPECT_EQ(fresh.updateFileSize(row.minKb, row.maxMb, rowError), row.ok);
        if (row.ok) {
            EXPECT_EQ(fresh.getFileSizeConfig(), std::make_pair(row.minKb, row.maxMb));
        } else {
            EXPECT_EQ(rowError, "Invalid file size config: min_kb > max_mb");
            // A refused pair changes neither limit, so a fresh manager still shows its defaults.
            EXPECT_EQ(fresh.getFileSizeConfig(), std::make_pair(std::uint64_t{1}, std::uint64_t{10}));
        }
    }
}

TEST(PrescanSettingsInstance, IsOneProcessWideObject) {
    // The other tests build their own managers, because a setting changed on this shared object
    // would last for the rest of the process.
    EXPECT_EQ(&ConfigManager::getInstance(), &ConfigManager::getInstance());
    EXPECT_EQ(ConfigManager::getInstance().getConfigPath(), "");
}

}  // namespace
