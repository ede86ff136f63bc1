// The real daemon under a temporary root, signed in to the sample organisation served by the
// backend stand-in on loopback: what it fetches, stores and uploads, and how it ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "FileText.h"
#include "SampleBackend.h"
#include "ZephProcessRig.h"
#include "notifier/IncidentStore.h"

namespace {

using namespace zeph_process_test;
using zeph::testing::SampleBackend;

constexpr std::string_view kToken = "whole-process-access-token";
// Serves as both the stored incident's destination and the text that picks out its upload. The
// search runs over the raw request body, so the text must be one that appears there unescaped.
constexpr std::string_view kStoredDestination = "FilePath: /Users/sample/stored-before-start.txt";

// Prepares a root that is already signed in. The server configuration, the session and the root
// certificate are all on disk before a test starts the daemon, so a test that needs other contents
// has to change them before calling startSignedIn.
class ZephWithBackend : public ZephProcess {
protected:
    void SetUp() override {
        ZephProcess::SetUp();
        root.writeFile(zeph::paths::kServerConfigJson, backend.serverConfigJson());
        root.writeFile(zeph::paths::kTokenJson, "{\"at\":\"" + std::string(kToken) +
                                                    "\",\"cookies\":\"session=whole-process\","
                                                    "\"username\":\"sample.user@example.test\"}");
        ::chmod(root.at(zeph::paths::kTokenJson).c_str(), 0600);
        caFile = root.writeFile("/backend-root-ca.pem", backend.server().rootCaPem());
    }

    // With `withoutPermissionOverride` the process may end with kCannotDropCapabilities instead of
    // running as the daemon, so a caller that sets it must check for that code.
    std::unique_ptr<ChildProcess> startSignedIn(bool withoutPermissionOverride = false) {
        return start({"ZEPH_CA_FILE=" + caFile}, {}, withoutPermissionOverride);
    }

    // The first upload of incidents whose body holds `text`, waiting at most `limit`.
    std::optional<zeph::testing::RecordedRequest> incidentUploadHolding(std::string_view text,
                                                                      std::chrono::milliseconds limit) {
        std::optional<zeph::testing::RecordedRequest> found;
        // The result of the wait is dropped because `found` already tells it: it is set just
        // before the condition returns true and stays empty on a timeout. Each poll goes through
        // the recorded requests again, so an upload made before the call is found too.
        ChildProcess::waitFor(
            [&] {
                for (const auto& request : backend.server().requestsTo("POST", "/zephapp/report-data")) {
                    if (request.body.find(text) != std::string::npos) {
                        found = request;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    // As a fixture member it exists before SetUp asks for its configuration and certificate, and
    // it outlives the daemon handle, which is a local of the test body.
    SampleBackend backend{ZEPH_SAMPLE_ORGANISATION_DIR, "localhost"};
    std::string caFile;
};

TEST_F(ZephWithBackend, SignedInItFetchesItsConfigurationDownloadsTheFilesUploadsAStoredIncidentAndStopsWithZero) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    {
        // An incident left in the store by an earlier run, before the backend could take it.
        notifier_store::IncidentStore store;
        // The enclosing block ends the store's life before the daemon starts, so the test does not
        // keep it open beside the daemon.
        ASSERT_TRUE(store.open(root.at(zeph::paths::kIncidentStore)));
        ReportingInfo incident;
        incident.incident_time = "2026-12-16 08:00:00.000";
        incident.policy = "Sample DLP policy";
        incident.destination = std::string(kStoredDestination);
        ASSERT_TRUE(store.add(incident));
    }

    auto zeph = startSignedIn();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();

    const auto getConfig = backend.server().waitForRequest("POST", "/zephapp/get-config", 1, 30s);
    ASSERT_TRUE(getConfig) << generalLog();
    EXPECT_EQ(getConfig->header("Authorization"), "Bearer " + std::string(kToken));

    // The expected set is whatever the sample directory holds, so a file added there is checked
    // without a change here. Each file gets its own wait of up to 20 s and must match in full, so
    // a partly written one counts as not there yet.
    for (const auto& sample : fs::directory_iterator(ZEPH_SAMPLE_ORGANISATION_DIR)) {
        const std::string name = sample.path().filename().string();
        SCOPED_TRACE(name);
        const std::string expected = zeph::testing::readWholeFile(sample.path());
        const std::string target = std::string(zeph::paths::kServerFilesDir) + name;
        EXPECT_TRUE(ChildProcess::waitFor([&] { return root.readFile(target) == expected; }, 20s)) << generalLog();
    }
    EXPECT_TRUE(fs::exists(root.at(zeph::paths::kManifestJson)));

    const auto upload = incidentUploadHolding(kStoredDestination, 20s);
    ASSERT_TRUE(upload) << generalLog();
    EXPECT_EQ(upload->header("Authorization"), "Bearer " + std::string(kToken));
    // Accepted with 200, the row leaves the store.
    EXPECT_TRUE(ChildProcess::waitFor(
        [&] {
            // A new store object for each poll, since the daemon is changing the rows meanwhile. A
            // failed open makes the condition false and is tried again until the 10 s are over.
            notifier_store::IncidentStore store;
            std::string error;
            return store.open(root.at(zeph::paths::kIncidentStore)) && store.incidents(10, error).empty();
        },
        10s));

    zeph->signal(SIGTERM);
    const ExitStatus status = zeph->wait(20s);
    EXPECT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0) << zeph->stderrText();
    // Searched after the process has ended, so lines logged while it was stopping are covered as
    // well.
    EXPECT_EQ(generalLog().find(std::string(kToken)), std::string::npos);
}

TEST_F(ZephWithBackend, FullDiskAccessWithdrawnAtRunTimeIsRecordedReportedAndEndsTheDaemonWithOne) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    // The privacy database refuses the daemon once root's permission override is gone.
    ASSERT_EQ(::chmod(root.at(zeph::paths::kTccDatabase).c_str(), 0), 0);
    auto zeph = startSignedIn(/*withoutPermissionOverride=*/true);

    // Three checks 10 s apart find the permission missing.
    const ExitStatus status = zeph->wait(90s);
    // Has to come before the expectations below: on such a machine the daemon's behaviour was not
    // exercised, and its exit code would otherwise be reported as a failure.
    if (status.exited && status.code == ChildProcess::kCannotDropCapabilities) {
        GTEST_SKIP() << "this machine does not let a test drop root's permission override";
    }
    EXPECT_TRUE(status.exited) << "signal " << status.signal << (status.timedOut ? " (timed out)" : "");
    EXPECT_EQ(status.code, 1) << generalLog();

    EXPECT_EQ(root.readFile(zeph::paths::kFdaStatusFile), "0\n");
    struct stat facts {};
    ASSERT_EQ(::stat(root.at(zeph::paths::kFdaStatusFile).c_str(), &facts), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so the mode must be
    // exactly 0644: written by the owner alone, readable by everyone.
    EXPECT_EQ(facts.st_mode & 07777, 0644u);
    // The incident was sent on the monitor's thread before the exit, so it is already here.
    EXPECT_TRUE(incidentUploadHolding("Required Permission Removed: Full Disk Access", 0ms)) << generalLog();
    EXPECT_NE(generalLog().find("Full Disk Access revoked at runtime"), std::string::npos);
}

}  // namespace
