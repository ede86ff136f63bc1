// The EDR identity: the organisation id from the enrolment key file, and publishing the identity.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CrptoCpp.h"
#include "hwinfo/HwInfo.h"
#include "systemInfo/SystemInfo.h"

namespace {

namespace fs = std::filesystem;

// The folder is named by the process id, so test processes running side by side keep apart. Two of
// these objects alive in one process would share it, and the first destroyed would delete the
// other's files.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("zeph-sysinfo-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(dir / name, std::ios::binary) << content;
        return (dir / name).string();
    }
};

TEST(SystemInfo, OrgIdFromTheKeyFilesFirstLine) {
    // The id is what stands before the first underscore of the first line, which needs text on
    // both sides once trailing blanks are dropped: "a_b_c" gives "a", while "abc_ \t" shrinks to
    // "abc_" and fails. Later lines are not tried when the first is blank.
    const struct {
        const char* name;
        // The binary row passes explicit lengths, 6 and 3, because a plain literal would end at
        // its zero byte.
        std::string content;
        bool ok;
        std::string expected;  // the org id, or the error
    } cases[] = {
        {"CR LF ending", "abc_def\r\n", true, "abc"},
        {"first underscore", "a_b_c\n", true, "a"},
        {"leading underscore", "_abc\n", false, "Invalid key format inside file"},
        {"trailing underscore", "abc_\n", false, "Invalid key format inside file"},
        {"trailing underscore before blanks", "abc_ \t\n", false, "Invalid key format inside file"},
        {"no underscore", "abc\n", false, "Invalid key format inside file"},
        {"leading blanks stay", "  abc_x\n", true, "  abc"},
        {"empty file", "", false, "Key file is empty"},
        {"empty first line", "\nabc_def\n", false, "Key file is empty"},
        {"blank first line", "  \t\nabc_def\n", false, "Key file is empty"},
        {"no line feed", "org_key", true, "org"},
        {"oversized", "org_" + std::string(64 * 1024, 'k'), false, "Key file is too large"},
        {"binary bytes", std::string("o\0r_g\xff", 6), true, std::string("o\0r", 3)},
    };
    const Scratch scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.write("ak.txt", c.content);
        // A marker value, which shows that a failed call leaves the caller's id as it was.
        std::string org = "unchanged", error;
        EXPECT_EQ(SystemInfo::extractOrgId(path, org, error), c.ok);
        EXPECT_EQ(c.ok ? org : error, c.expected);
        if (!c.ok) {
            EXPECT_EQ(org, "unchanged");
        }
    }
}

TEST(SystemInfo, MissingPathOrFolderIsNamed) {
    const Scratch scratch;
    std::string org, error;
    const std::string missing = (scratch.dir / "none.txt").string();
    EXPECT_FALSE(SystemInfo::extractOrgId(missing, org, error));
    EXPECT_EQ(error, "Key file does not exist: " + missing);
    // This path exists, so the error must tell a folder from a missing file.
    EXPECT_FALSE(SystemInfo::extractOrgId(scratch.dir.string(), org, error));
    EXPECT_EQ(error, "Key path is not a regular file: " + scratch.dir.string());
}

class Identity : public ::testing::Test {
protected:
    platform::hw::FakeHardwareRegistry registry;
    Scratch scratch;
    // Only a path: no file is there until a test writes it. It uses scratch, which therefore has
    // to be declared before it.
    std::string keyPath = (scratch.dir / "ak.txt").string();
};

TEST_F(Identity, EmptyBeforeThePublishedIdentityAndKeptAfterAFailure) {
    registry.platformSerial = "C02XK0AAJG5H";
    const HwInfo hardware(registry);  // no en0
    const std::string hardwareId = hardware.getHwUniqueId();
    // Five MD5 texts of 32 characters and four separators make 164, so a group starts every 33
    // characters: the fourth at 99, the fifth at 132.
    ASSERT_EQ(hardwareId.size(), 164u);
    // Without en0 the first group is the MD5 of empty text.
    EXPECT_EQ(hardwareId.substr(0, 32), CrptoCpp::getContentMd5(""));
    EXPECT_EQ(hardwareId.substr(99, 32), hardwareId.substr(132, 32));  // groups 4 and 5

    // The host name comes from a function passed in, so the expected value does not depend on the
    // machine running the test.
    SystemInfo info(keyPath, hardware, [] { return std::string("mac-mini"); });
    for (const std::string& value :
         {info.getOrgId(), info.getAgentUid(), info.getUserId(), info.getHostname(), info.getEndpoint()}) {
        EXPECT_EQ(value, "");
    }
    std::string error;
    EXPECT_FALSE(info.initSystemInfo(error));
    EXPECT_EQ(error, "Key file does not exist: " + keyPath);
    EXPECT_EQ(info.getOrgId(), "");

    scratch.write("ak.txt", "acme_secretkey\n");
    ASSERT_TRUE(info.initSystemInfo(error)) << error;
    // Goes through the getters at each call, so a later snapshot shows the current fields and can
    // be compared with the stored first one.
    const auto snapshot = [&] {
        return std::vector<std::string>{info.getOrgId(), info.getAgentUid(), info.getUserId(), info.getHostname(),
                                        info.getEndpoint()};
    };
    const std::vector<std::string> first = snapshot();
    EXPECT_EQ(first, (std::vector<std::string>{"acme", "acme-" + hardwareId, hardwareId, "mac-mini", hardwareId}));
    // The agent id is the organisation id, a hyphen and the 164 characters of the hardware id: 4 +
    // 165 here.
    EXPECT_EQ(info.getAgentUid().size(), info.getOrgId().size() + 165);

    ASSERT_TRUE(info.initSystemInfo(error));
    EXPECT_EQ(snapshot(), first);

    // Each initialisation reads the key file again, so removing it makes the call fail, but what
    // was published before must survive.
    fs::remove(keyPath);
    EXPECT_FALSE(info.initSystemInfo(error));
    EXPECT_EQ(snapshot(), first);
}

TEST_F(Identity, UpdatersReplaceOneField) {
    const HwInfo hardware(registry);
    // No key file is needed, as initSystemInfo is not called. Every updater gets a different
    // letter, so a value stored in the wrong field changes the joined text.
    SystemInfo info(keyPath, hardware, [] { return std::string("h"); });
    info.updateOrgId("o");
    info.updateAgentUid("a");
    info.updateUserId("u");
    info.updateHostname("n");
    info.updateEndpoint("e");
    EXPECT_EQ(info.getOrgId() + info.getAgentUid() + info.getUserId() + info.getHostname() + info.getEndpoint(),
              "oaune");
}

}  // namespace
