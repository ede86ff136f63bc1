// Which names a manifest may use for the files it lists.

#include <gtest/gtest.h>

#include <string>

#include "globalConfigs/ManifestFileNames.h"

namespace {

using manifestNames::Verdict;

TEST(ManifestFileNames, NameTable) {
    struct Case {
        std::string name;
        Verdict verdict;
    };
    // The name with a zero byte is built with its length, 8 + 1 + 4 = 13; as a plain literal it
    // would end at "app.json" and be accepted. The 255 and 256 character names mark both sides of
    // the length limit. Dots are refused only when the whole name is "." or "..", and the daemon's
    // names are matched without regard to case, SQLite's side files included.
    const Case cases[] = {
        {"", Verdict::NotPlain},
        {".", Verdict::NotPlain},
        {"..", Verdict::NotPlain},
        {"../escape.json", Verdict::NotPlain},
        {"a/b.json", Verdict::NotPlain},
        {"/", Verdict::NotPlain},
        {std::string("app.json\0.txt", 13), Verdict::NotPlain},
        {std::string(256, 'a'), Verdict::NotPlain},
        {std::string(255, 'a'), Verdict::Accepted},
        {"app.json", Verdict::Accepted},
        {"feature.json", Verdict::Accepted},
        {"db.json", Verdict::Accepted},
        {"policy..v2.json", Verdict::Accepted},
        {"..hidden", Verdict::Accepted},
        {"...", Verdict::Accepted},
        {"token.json.bak", Verdict::Accepted},
        {"token.json", Verdict::DaemonStateFile},
        {"TOKEN.JSON", Verdict::DaemonStateFile},
        {"serverConfig.json", Verdict::DaemonStateFile},
        {"serverconfig.json", Verdict::DaemonStateFile},
        {"manifest.json", Verdict::DaemonStateFile},
        {"trusted_time.json", Verdict::DaemonStateFile},
        {"fetchedManifest.json", Verdict::DaemonStateFile},
        {"reportIncident.db", Verdict::DaemonStateFile},
        {"zeph\\reportIncident.db", Verdict::DaemonStateFile},
        {"reportIncident.db-wal", Verdict::DaemonStateFile},
        {"reportIncident.db-journal", Verdict::DaemonStateFile},
    };
    for (const Case& c : cases) {
        // The brackets keep an empty name visible in a failure message.
        EXPECT_EQ(manifestNames::judge(c.name), c.verdict) << "[" << c.name << "]";
    }
}

TEST(ManifestFileNames, JsonNames) {
    // The ending is matched in either case.
    for (const char* name : {"app.json", "APP.JSON", "policy..v2.json"}) EXPECT_TRUE(manifestNames::isJsonFileName(name)) << name;
    // A bare ".json" has nothing before the ending and does not count.
    for (const char* name : {".json", "app.jsonx", "app", "json"}) EXPECT_FALSE(manifestNames::isJsonFileName(name)) << name;
}

}  // namespace
