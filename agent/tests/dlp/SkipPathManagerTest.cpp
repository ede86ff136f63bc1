/*
 * Checks which paths the skip rules exclude and what a load does to the rules already held. Rules
 * come in as JSON, directly or from a file, and shouldSkip() then tests a path against prefixes,
 * suffixes and wildcards, where one match is enough. A load replaces the rules completely or
 * leaves them alone. The tests use managers of their own, so none sees rules loaded by another.
 */
#include <gtest/gtest.h>

#include <string>

#include "TempRoot.h"
#include "dlp/SkipPathManager.h"

namespace {

using json = nlohmann::json;

// Parameters are plain JSON values, not lists, so that tests can also pass a single string or a
// wrong type.
json rules(json prefixes, json suffixes, json wildcards) {
    return {{"skip_paths", {{"prefix_paths", prefixes}, {"suffix_patterns", suffixes}, {"wildcard_paths", wildcards}}}};
}

TEST(SkipPathManagerTest, MatchingRules) {
    SkipPathManager manager;
    EXPECT_FALSE(manager.shouldSkip("/Users/a/Library/x"));  // nothing loaded yet
    // The empty entries and the lone "*" must be dropped on loading: taken literally they would
    // match every path, and /Users/a/Documents/x.docx below would be skipped. A prefix ends at a
    // path component with or without its closing slash, so Library covers Library/x but not
    // Libraryx.
    ASSERT_TRUE(manager.loadFromJson(rules({"/Users/a/Library/", "/Users/a/Downloads", "", "/Users/a/Downloads"},
                                           {".tmp", ""}, {"*/node_modules/", "*.log*", "*", ""})));
    EXPECT_TRUE(manager.isInitialized());
    const struct {
        const char* path;
        bool skipped;
    } cases[] = {
        {"/Users/a/Library", true},
        {"/Users/a/Library/x", true},
        {"/Users/a/Libraryx", false},
        {"/users/A/downloads/F.PDF", true},
        {"/Users/a/DownloadsOld/f.pdf", false},
        {"/Users/a/x.TMP", true},
        {"/Users/a/x.tmp/", false},        // empty last component
        {"/Users/a/x.tmp/y.txt", false},   // the suffix applies to the last component only
        {"x.tmp", true},
        {"/Users/a/p/node_modules/m.js", true},
        {"/Users/a/p/node_modules", false},
        {"/Users/a/app.log", false},        // "*.log*" loads as ".log*", matched literally
        {"/Users/a/app.log*/x", true},
        {"/Users/a/Documents/x.docx", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(manager.shouldSkip(c.path), c.skipped) << c.path;
    // The single matchers are given paths already in lower case.
    EXPECT_TRUE(manager.matchesPrefix("/users/a/downloads"));
    EXPECT_TRUE(manager.matchesSuffix("/users/a/b.tmp"));
    EXPECT_TRUE(manager.matchesWildcard("/x/node_modules/y"));
    // Only ASCII letters are lowered; the bytes of "Ä" pass through unchanged.
    EXPECT_EQ(SkipPathManager::toLower("AbC/Ä"), "abc/Ä");
}

TEST(SkipPathManagerTest, ASingleStringIsAListOfOne) {
    SkipPathManager manager;
    ASSERT_TRUE(manager.loadFromJson(rules("/Users/a/Cache/", ".bak", "/.git/")));
    EXPECT_TRUE(manager.shouldSkip("/Users/a/Cache/x"));
    EXPECT_TRUE(manager.shouldSkip("/Users/a/x.BAK"));
    EXPECT_TRUE(manager.shouldSkip("/Users/a/p/.git/HEAD"));
}

TEST(SkipPathManagerTest, AFailedLoadKeepsTheRulesItHad) {
    SkipPathManager manager;
    ASSERT_TRUE(manager.loadFromJson(rules({"/Users/a/Old"}, json::array(), json::array())));
    // A missing list, a wrong entry, a wrong type, no skip_paths section, and no object at all.
    // Four of them also carry a valid prefix for New, which must not take effect on its own.
    const json refused[] = {
        json{{"skip_paths", {{"prefix_paths", {"/Users/a/New"}}, {"suffix_patterns", json::array()}}}},
        rules({"/Users/a/New", 5}, json::array(), json::array()),
        rules({"/Users/a/New"}, json::array(), {true}),
        rules({"/Users/a/New"}, 7, json::array()),
        json{{"prescan", {{"enabled", true}}}},
        json::array(),
    };
    for (const json& document : refused) {
        EXPECT_FALSE(manager.loadFromJson(document)) << document.dump();
        EXPECT_TRUE(manager.shouldSkip("/Users/a/Old/x")) << document.dump();
        EXPECT_FALSE(manager.shouldSkip("/Users/a/New/x")) << document.dump();
    }

    SkipPathManager fresh;
    // Without earlier rules to fall back on, a refused document leaves the manager uninitialized.
    EXPECT_FALSE(fresh.loadFromJson(refused[0]));
    EXPECT_FALSE(fresh.isInitialized());
}

TEST(SkipPathManagerTest, LoadsFromAFile) {
    zeph::testing::TempRoot root;
    SkipPathManager manager;
    // A missing file and unreadable JSON are both reported as false, not thrown.
    EXPECT_FALSE(manager.loadFromFile(root.at("/missing/db.json")));
    EXPECT_FALSE(manager.loadFromFile(root.writeFile("/broken.json", "{not json")));
    EXPECT_FALSE(manager.isInitialized());
    ASSERT_TRUE(manager.loadFromFile(root.writeFile("/db.json", rules({"/Users/a/Library"}, {".tmp"}, json::array()).dump())));
    EXPECT_TRUE(manager.shouldSkip("/Users/a/Library/Caches/f"));
    EXPECT_TRUE(&SkipPathManager::instance() == &SkipPathManager::instance());
}

}  // namespace
