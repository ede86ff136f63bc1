/*
 * Drives the setters of one GlobalData object through accepted and refused values, checking after
 * each call both the value held and the last line of the log file. A refused value has to leave
 * the earlier one in place and log an error. Two smaller tests check that a new object holds
 * nothing and which user keys count as well formed.
 */
#include "app/model/global_data.h"

#include <gtest/gtest.h>

#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using GlobalDataTest = LoggerFixture;

TEST_F(GlobalDataTest, SettersAcceptValidValuesAndKeepTheOldOneOtherwise) {
    writeSettings();
    GlobalData data(readyLogger());
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<bool()> holds;
        const char* line;
    };
    // The rows share one object and depend on their order. "org id 0" and "org id -1" both expect
    // the 7 stored by the row before them, so moving or removing a row changes what later ones
    // should see.
    const Case cases[] = {
        {"hardware id", [&] { data.setHardwareId("HW-1"); }, [&] { return data.hardwareId() == "HW-1"; },
         "INFO: Hardware ID updated: HW-1"},
        {"empty hardware id", [&] { data.setHardwareId(""); }, [&] { return data.hardwareId() == "HW-1"; },
         "ERROR: Invalid hardware ID provided"},
        {"mac", [&] { data.setMac("aa:bb"); }, [&] { return data.mac() == "aa:bb"; }, "INFO: MAC address updated: aa:bb"},
        {"empty mac", [&] { data.setMac(""); }, [&] { return data.mac() == "aa:bb"; }, "ERROR: Invalid MAC address provided"},
        {"org id", [&] { data.setOrgId(7); }, [&] { return data.orgId() == 7; }, "INFO: Organization ID updated: 7"},
        {"org id 0", [&] { data.setOrgId(0); }, [&] { return data.orgId() == 7; }, "ERROR: Invalid organization ID provided"},
        {"org id -1", [&] { data.setOrgId(-1); }, [&] { return data.orgId() == 7; }, "ERROR: Invalid organization ID provided"},
        {"user id", [&] { data.setUserId(12); }, [&] { return data.userId() == 12; }, "INFO: User ID updated: 12"},
        {"user id 0", [&] { data.setUserId(0); }, [&] { return data.userId() == 12; }, "ERROR: Invalid user ID provided"},
        {"user name", [&] { data.setUserName("bob"); }, [&] { return data.userName() == "bob"; }, "INFO: Username updated"},
        {"empty user name", [&] { data.setUserName(""); }, [&] { return data.userName() == "bob"; },
         "ERROR: Invalid username provided"},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_TRUE(c.holds()) << c.name;
        // Only the end of the line is compared, which leaves anything written before the level out
        // of the check.
        EXPECT_TRUE(fileLines().last().endsWith(c.line)) << c.name << ": " << fileLines().last().toStdString();
    }
}

TEST(GlobalData, StartsUnset) {
    AppTestRoot root;
    AppLogger logger([](AppLogger::Level, const QString&) {});
    GlobalData data(logger);
    // The results are joined with ||, so a single value that is set makes the check fail.
    EXPECT_FALSE(data.hardwareId() || data.mac() || data.orgId() || data.userId() || data.userName());
}

TEST(IsWellFormedUserKey, Table) {
    struct Case {
        const char* key;
        bool wellFormed;
    };
    // A key is digits, an underscore and a non-empty rest. Outer whitespace is ignored, so "
    // 42_abc \n" passes, but a space inside "42_ab c" fails. Only the first underscore separates:
    // "42_a_b-c" passes with "a_b-c" as its rest.
    const Case cases[] = {
        {"42_abc", true}, {"  42_abc \n", true}, {"1_x", true}, {"42_a_b-c", true},
        {"42_", false},   {"_abc", false},        {"42-abc", false}, {"42_ab c", false},
        {"", false},      {"a42_abc", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isWellFormedUserKey(c.key), c.wellFormed) << c.key;
}

}  // namespace
