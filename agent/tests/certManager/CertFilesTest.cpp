/*
 * Checks what CertManager says about certificate files when it has nothing but the disk to go on.
 * A table of cases places a key, a certificate, both or unreadable text under a temporary root,
 * then compares the verdict and the log lines. The root is process-wide, so it has to be set
 * before the manager is asked and cleared afterwards. A separate test reads the remaining lifetime
 * straight from a path, without a manager.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "LogLines.h"
#include "TempRoot.h"
#include "TestPki.h"
#include "certManager/CertManager.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace {

using zeph::testing::Validity;

// One case: the first fields say what is placed on disk, and the last two are the expected verdict
// and whether the unreadable line is logged.
struct Row {
    const char* name;
    bool writeKey;
    bool writeCert;
    std::string certText;  // empty with writeCert: a fresh certificate of `validity`
    Validity validity;
    bool valid;
    bool unreadableLine;
};

class CertFiles : public ::testing::TestWithParam<Row> {};

TEST_P(CertFiles, ValidityAndItsLogLine) {
    const Row& row = GetParam();
    zeph::testing::TempRoot root;
    zeph::paths::setRoot(root.path());
    zeph::testing::LogLines log(LOGGER, zeph::testing::kMessageOnly);
    // The key is not a real one, and the Valid row still passes. This check therefore needs the
    // key file to exist but does not compare it with the certificate.
    if (row.writeKey) root.writeFile(zeph::paths::kClientKeyFile, "key");
    if (row.writeCert) {
        const std::string text = row.certText.empty()
                                     ? zeph::testing::TestPki::shared().issueClientCert("agent-1", row.validity).certPem
                                     : row.certText;
        root.writeFile(zeph::paths::kClientCertFile, text);
    }
    // The services are empty callbacks, so the calls below have to manage without any of them.
    const CertManager certs(CertManager::Services{});
    EXPECT_EQ(certs.getClientCertPath(), root.at(zeph::paths::kClientCertFile));
    EXPECT_EQ(certs.getClientKeyPath(), root.at(zeph::paths::kClientKeyFile));
    EXPECT_EQ(certs.hasValidClientCert(), row.valid);
    // The match ends at the opening bracket, which leaves the parser's own detail open.
    EXPECT_EQ(log.count("[Tag: CERT_MGR] Client cert on disk is unreadable: [cannot parse PEM certificate: " +
                        certs.getClientCertPath() + " ("),
              row.unreadableLine ? 1u : 0u);
    if (!row.unreadableLine) {
        // An expired certificate or a missing half is an ordinary state and gives no log line;
        // text that cannot be parsed is the one reported case.
        EXPECT_TRUE(log.lines().empty());
    }
    zeph::paths::setRoot("");
}

// Rows that issue no certificate of their own carry it merely to fill the field.
const Validity kYear = Validity::fromNow(std::chrono::hours(24 * 365));

// The row's name becomes the last part of the test name, as in
// Rows/CertFiles.ValidityAndItsLogLine/Expired, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rows, CertFiles,
    ::testing::Values(Row{"Valid", true, true, "", kYear, true, false},
                      Row{"Expired", true, true, "", Validity::expired(), false, false},
                      Row{"Garbage", true, true, "not a certificate\n", kYear, false, true},
                      Row{"KeyOnly", true, false, "", kYear, false, false},
                      Row{"CertOnly", false, true, "", kYear, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CertRemainingSeconds, ExpiredIsZeroOrLessAndMissingNamesThePath) {
    zeph::testing::TempRoot root;
    const std::string expired =
        root.writeFile("/expired.pem", zeph::testing::TestPki::shared().issueClientCert("x", Validity::expired()).certPem);
    // Starts above zero so that the later comparison proves the call wrote a value.
    std::int64_t remaining = 1;
    std::string err;
    ASSERT_TRUE(CertManager::getCertRemainingSeconds(expired, remaining, err)) << err;
    EXPECT_LE(remaining, 0);

    const std::string fresh = root.writeFile(
        "/fresh.pem", zeph::testing::TestPki::shared().issueClientCert("x", Validity::fromNow(std::chrono::hours(2))).certPem);
    ASSERT_TRUE(CertManager::getCertRemainingSeconds(fresh, remaining, err)) << err;
    // Two hours are 7200 seconds. The lower bound leaves an hour of slack for a slow run, and the
    // upper bound catches a result in another unit.
    EXPECT_GT(remaining, 3600);
    EXPECT_LE(remaining, 7200);

    // A failed call must reset the result to 0, so that an old lifetime is not mistaken for a
    // current one.
    remaining = 5;
    EXPECT_FALSE(CertManager::getCertRemainingSeconds(root.at("/none.pem"), remaining, err));
    EXPECT_EQ(err, "cannot open cert file: " + root.at("/none.pem"));
    EXPECT_EQ(remaining, 0);
}

}  // namespace
