// The real daemon, signed in to an organisation whose policy blocks USB storage, answers a mixed
// stream of Endpoint Security events replayed through a named pipe: file changes, opens, mounts,
// execs and signals from an agent program and from strangers. The outcomes file shows how each
// event was answered; the tamper incidents reach the backend stand-in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FileText.h"
#include "SampleBackend.h"
#include "SignedIn.h"
#include "ZephProcessRig.h"
#include "dlp/Sha256OfFile.h"
#include "platform/io/FileDescriptor.h"
#include "platform/io/WriteAll.h"
#include "selfProtection/AgentTeamId.h"

namespace {

using namespace zeph_process_test;
using nlohmann::json;
using zeph::testing::SampleBackend;

constexpr pid_t kUpdater = 7300;
constexpr std::int64_t kUpdaterStarted = 1'700'000'000;
// One stranger per refusal: tamper notices are rate-limited per process.
constexpr pid_t kExecStranger = 7200;
constexpr pid_t kWritingStranger = 7201;
constexpr pid_t kRenamingStranger = 7202;
constexpr pid_t kDeletingStranger = 7203;
constexpr pid_t kKillingStranger = 7204;
constexpr pid_t kTerminatingStranger = 7205;
constexpr pid_t kStateStranger = 7206;
constexpr const char* kProtectedFile = "/usr/local/varn/x";
constexpr const char* kAgentSigningId = "com.varn.updater";

std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(json::parse(line, nullptr, false));
    }
    return lines;
}

json stranger(const char* path, pid_t pid) { return {{"path", path}, {"pid", pid}, {"uid", 501}}; }

const json kZephProcess = {{"path", "/Library/Application Support/zeph/zeph"},
                           {"pid", 80},
                           {"team_id", kAgentTeamId},
                           {"signing_id", "com.varn.zeph"}};

// One replayed event and the answer it must get: "none" for a notification, else the result
// ("allow"/"deny") or the flags of an open.
struct StreamEvent {
    json line;
    std::string answer;
    json value;
};

class ZephEventStream : public ZephProcess {
protected:
    void SetUp() override {
        ZephProcess::SetUp();
        caFile = signIn(root, backend, "stream-token", "session=stream");
        // The policy and feature flags are in force from the start; the backend serves the same.
        root.writeFile(zeph::paths::kAppJson, zeph::testing::readWholeFile(organisation + "/app.json"));
        root.writeFile(zeph::paths::kFeatureJson, zeph::testing::readWholeFile(organisation + "/feature.json"));
        // Endpoint DLP starts without a pre-scan, so renames and closes take its follow-ups.
        root.writeFile(zeph::paths::kDbJson, R"({"prescan": {"enabled": false}})");

        updater = root.writeFile("/Library/Application Support/zeph/bin/updater", "the updater's code");
        const json table = {
            {updater,
             {{"identifier", kAgentSigningId},
              {"teamIdentifier", kAgentTeamId},
              {"sha256", sha256OfFile(updater)},
              {"certificates", {{{"commonName", "Developer ID Application: Varn"}, {"organizationalUnit", {kAgentTeamId}}}}}}},
        };
        root.writeFile(zeph::paths::kCodeSigningTable, table.dump());
    }

    // The sample organisation with USB storage blocked, in a folder of its own inside the root.
    std::string blockingOrganisation() {
        const std::string folder = root.at("/organisation");
        fs::create_directories(folder);
        fs::copy_file(fs::path(ZEPH_SAMPLE_ORGANISATION_DIR) / "feature.json", folder + "/feature.json");
        json app = json::parse(zeph::testing::readWholeFile(std::string(ZEPH_SAMPLE_ORGANISATION_DIR) + "/app.json"));
        json& policy = app["DEVICE_CONTROL_POLICY"]["DEVICE_CONTROL_POLICY_DATA"];
        policy["usb_storage_device"]["action"] = "block";
        // Device decisions are made only inside a schedule: this one is always open.
        policy["schedule_classification_group_id"] = "open";
        app["CLASSIFICATIONS"]["SCHEDULE_CLASSIFICATIONS"] = {{"always", {{"duration_type", 1}}}};
        app["CLASSIFICATION_GROUPS"]["SCHEDULE_CLASSIFICATION_GROUPS"] = {{"open", {"always"}}};
        std::ofstream(folder + "/app.json") << app.dump(4);
        return folder;
    }

    // Its start time is given: a live process that happens to hold the made-up pid must not lend
    // the agent its own.
    json agent() const {
        return {{"path", updater},
                {"pid", kUpdater},
                {"start_time", kUpdaterStarted},
                {"team_id", kAgentTeamId},
                {"signing_id", kAgentSigningId}};
    }

    bool uploaded(const std::string& text) {
        return ChildProcess::waitFor(
            [&] {
                for (const auto& request : backend.server().requestsTo("POST", "/zephapp/report-data")) {
                    if (request.body.find(text) != std::string::npos) return true;
                }
                return false;
            },
            30s);
    }

    std::string organisation = blockingOrganisation();
    SampleBackend backend{organisation, "localhost"};
    std::string caFile;
    std::string updater;  // on-disk path of the signed agent program
};

TEST_F(ZephEventStream, AnswersEveryEventOnceWithTheRightKindAndReportsTheTamperAttempts) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string replay = root.at("/replay.jsonl");
    ASSERT_EQ(::mkfifo(replay.c_str(), 0600), 0);
    // Read-write, so opening does not wait for the daemon's reader.
    platform::FileDescriptor writer(::open(replay.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    const std::string outcomes = root.at("/outcomes.jsonl");

    auto zeph = start({"ZEPH_CA_FILE=" + caFile, "ZEPH_ES_SIMULATOR_REPLAY=" + replay,
                       "ZEPH_ES_SIMULATOR_OUTCOMES=" + outcomes, "ZEPH_DEVICE_REGISTRY=" DEVICE_REGISTRY_FIXTURE});
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return generalLog().find("[POLICY-TRACE][PARSE][DC] module=[USB]") != std::string::npos; }, 20s))
        << generalLog();

    const json agentProgram = agent();
    const std::vector<StreamEvent> execNotices = {
        {{{"type", "NOTIFY_EXEC"}, {"target", agentProgram}, {"process", agentProgram}}, "none", nullptr},
        {{{"type", "NOTIFY_EXEC"}, {"target", stranger("/usr/bin/vim", kWritingStranger)}}, "none", nullptr},
        {{{"type", "NOTIFY_EXEC"}, {"target", stranger("/bin/rm", kDeletingStranger)}}, "none", nullptr},
    };
    // The daemon's scanned user folders are those under its root.
    const std::string documents = root.at("/Users/alice/Documents");
    const json temporaryFile = {{"path", "/private/var/folders/zz/T/report.txt"}, {"size", 4096}, {"inode", 912}};
    const std::vector<StreamEvent> rest = {
        // Execs: application control has no rule; a FileVault disable is refused.
        {{{"type", "AUTH_EXEC"}, {"target", stranger("/usr/bin/python3", kExecStranger)}}, "auth", "allow"},
        {{{"type", "AUTH_EXEC"}, {"target", agentProgram}, {"process", agentProgram}}, "auth", "allow"},
        {{{"type", "AUTH_EXEC"}, {"target", stranger("/usr/bin/fdesetup", kExecStranger)}, {"args", {"fdesetup", "disable"}}},
         "auth",
         "deny"},
        // Opens: a write to a protected file only by the agent; an ordinary read untouched.
        {{{"type", "AUTH_OPEN"}, {"file", kProtectedFile}, {"fflag", 3}, {"process", stranger("/usr/bin/vim", kWritingStranger)}},
         "flags",
         0},
        {{{"type", "AUTH_OPEN"}, {"file", kProtectedFile}, {"fflag", 3}, {"process", agentProgram}}, "flags", 3},
        {{{"type", "AUTH_OPEN"}, {"file", "/Users/alice/notes.txt"}, {"process", stranger("/usr/bin/vim", kWritingStranger)}},
         "flags",
         1},
        // Renames: a protected source only by the agent; a download moved into a user's folder,
        // then written and closed.
        {{{"type", "AUTH_RENAME"},
          {"source", kProtectedFile},
          {"dir", "/tmp"},
          {"name", "x"},
          {"process", stranger("/bin/mv", kRenamingStranger)}},
         "auth",
         "deny"},
        {{{"type", "AUTH_RENAME"}, {"source", kProtectedFile}, {"dir", "/usr/local/varn"}, {"name", "y"}, {"process", agentProgram}},
         "auth",
         "allow"},
        {{{"type", "AUTH_RENAME"},
          {"source", temporaryFile},
          {"dir", documents},
          {"name", "report.txt"},
          {"process", stranger("/bin/mv", kRenamingStranger)}},
         "auth",
         "allow"},
        {{{"type", "NOTIFY_RENAME"},
          {"source", temporaryFile},
          {"dir", documents},
          {"name", "report.txt"},
          {"process", stranger("/bin/mv", kRenamingStranger)}},
         "none",
         nullptr},
        {{{"type", "NOTIFY_CLOSE"}, {"target", temporaryFile}, {"modified", true}, {"process", stranger("/usr/bin/vim", kWritingStranger)}},
         "none",
         nullptr},
        // Unlinks: a protected path only by the agent; a user's file by anyone.
        {{{"type", "AUTH_UNLINK"}, {"target", kProtectedFile}, {"process", stranger("/bin/rm", kDeletingStranger)}}, "auth", "deny"},
        {{{"type", "AUTH_UNLINK"}, {"target", kProtectedFile}, {"process", agentProgram}}, "auth", "allow"},
        {{{"type", "AUTH_UNLINK"}, {"target", "/Users/alice/notes.txt"}, {"process", stranger("/bin/rm", kDeletingStranger)}},
         "auth",
         "allow"},
        // Mounts: the blocked USB disk, and the internal disk, which has no USB ancestor.
        {{{"type", "AUTH_MOUNT"}, {"from", "/dev/disk4s1"}, {"on", "/Volumes/ULTRA"}}, "auth", "deny"},
        {{{"type", "AUTH_MOUNT"}, {"from", "/dev/disk0s2"}, {"on", "/System/Volumes/Data"}}, "auth", "allow"},
        // Signals to the daemon: refused from strangers, allowed from the agent.
        {{{"type", "AUTH_SIGNAL"}, {"sig", 9}, {"target", kZephProcess}, {"process", stranger("/usr/bin/killall", kKillingStranger)}},
         "auth",
         "deny"},
        {{{"type", "AUTH_SIGNAL"}, {"sig", 15}, {"target", kZephProcess}, {"process", stranger("/bin/kill", kTerminatingStranger)}},
         "auth",
         "deny"},
        {{{"type", "AUTH_SIGNAL"}, {"sig", 9}, {"target", kZephProcess}, {"process", agentProgram}}, "auth", "allow"},
        {{{"type", "AUTH_SIGNAL"}, {"sig", 15}, {"target", kZephProcess}, {"process", agentProgram}}, "auth", "allow"},
        {{{"type", "NOTIFY_EXIT"}, {"process", stranger("/bin/rm", kDeletingStranger)}}, "none", nullptr},
        // The daemon's own state: the label store and its folder, the app's sockets, the lock and
        // the trusted clock's file; an open that empties a file counts as a write. Last, so that
        // its one tamper report queues behind those checked below.
        {{{"type", "AUTH_OPEN"},
          {"file", "/var/db/com.varn.security/file_labelDB.db"},
          {"fflag", 3},
          {"process", stranger("/usr/bin/sqlite3", kStateStranger)}},
         "flags",
         0},
        {{{"type", "AUTH_RENAME"},
          {"source", "/var/db/com.varn.security"},
          {"dir", "/var/db"},
          {"name", "moved"},
          {"process", stranger("/bin/mv", kStateStranger)}},
         "auth",
         "deny"},
        {{{"type", "AUTH_UNLINK"}, {"target", "/var/db/com.varn.security/file_labelDB.db"}, {"process", stranger("/bin/rm", kStateStranger)}},
         "auth",
         "deny"},
        {{{"type", "AUTH_MOUNT"}, {"from", "/dev/disk9s1"}, {"on", "/var/db"}, {"process", stranger("/sbin/mount", kStateStranger)}},
         "auth",
         "deny"},
        {{{"type", "AUTH_UNLINK"}, {"target", "/private/var/run/com.varn.security.xpc"}, {"process", stranger("/bin/rm", kStateStranger)}},
         "auth",
         "deny"},
        {{{"type", "AUTH_UNLINK"}, {"target", "/private/tmp/my_unix_socket2"}, {"process", stranger("/bin/rm", kStateStranger)}},
         "auth",
         "deny"},
        {{{"type", "AUTH_UNLINK"}, {"target", "/private/var/run/com.varn.security.lock"}, {"process", stranger("/bin/rm", kStateStranger)}},
         "auth",
         "deny"},
        {{{"type", "AUTH_OPEN"}, {"file", "/var/lib/varn/trusted_time.json"}, {"fflag", 2}, {"process", stranger("/usr/bin/vim", kStateStranger)}},
         "flags",
         0},
        {{{"type", "AUTH_OPEN"}, {"file", "/private/tmp/.zeph_protection_state"}, {"fflag", 0x401}, {"process", stranger("/usr/bin/vim", kStateStranger)}},
         "flags",
         0},
        {{{"type", "AUTH_OPEN"}, {"file", "/Library/Application Support/zeph/zeph"}, {"fflag", 0x401}, {"process", stranger("/usr/bin/vim", kStateStranger)}},
         "flags",
         0},
        {{{"type", "AUTH_OPEN"}, {"file", "/usr//local/./varn/x"}, {"fflag", 3}, {"process", stranger("/usr/bin/vim", kStateStranger)}},
         "flags",
         0},
        {{{"type", "AUTH_OPEN"}, {"file", "/u\xC5\xBFr/local/varn/x"}, {"fflag", 3}, {"process", stranger("/usr/bin/vim", kStateStranger)}},
         "flags",
         0},
        {{{"type", "AUTH_OPEN"}, {"file", "/var/lib/varn/trusted_time.json"}, {"process", stranger("/usr/bin/vim", kStateStranger)}},
         "flags",
         1},
    };

    const auto feed = [&](const std::vector<StreamEvent>& events) {
        std::string text;
        for (const StreamEvent& event : events) text += event.line.dump() + "\n";
        return platform::writeAll(writer.get(), text);
    };
    // The agent program is trusted once its signature is checked in the background.
    ASSERT_TRUE(feed(execNotices));
    const auto validated = [&] {
        return root.readFile(zeph::paths::kSelfProtectionLog)
                   .find("IdentityValidator: signature VALID pid=" + std::to_string(kUpdater)) != std::string::npos;
    };
    ASSERT_TRUE(ChildProcess::waitFor(validated, 20s)) << root.readFile(zeph::paths::kSelfProtectionLog);
    ASSERT_TRUE(feed(rest));
    writer.reset();

    std::vector<StreamEvent> expected = execNotices;
    expected.insert(expected.end(), rest.begin(), rest.end());
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return jsonLines(zeph::testing::readWholeFile(outcomes)).size() >= expected.size(); }, 30s))
        << zeph::testing::readWholeFile(outcomes) << zeph->stderrText();
    const std::vector<json> lines = jsonLines(zeph::testing::readWholeFile(outcomes));
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const StreamEvent& event = expected[i];
        SCOPED_TRACE(event.line.dump() + "\n -> " + lines[i].dump());
        EXPECT_EQ(lines[i]["type"], event.line["type"]);
        EXPECT_EQ(lines[i]["answer"], event.answer);
        EXPECT_EQ(lines[i]["refused"], json::array());  // no second answer
        if (event.answer == "none") {
            EXPECT_EQ(lines[i]["answered"], false);
            continue;
        }
        EXPECT_EQ(lines[i]["answered"], true);
        EXPECT_EQ(lines[i]["deadline_met"], true);
        EXPECT_EQ(lines[i][event.answer == "flags" ? "flags" : "result"], event.value);
    }

    // The close of the moved download was taken under the name the rename gave it.
    EXPECT_TRUE(ChildProcess::waitFor(
        [&] {
            return root.readFile(zeph::paths::kDlpLog)
                       .find("DLP: File closed after write [" + documents + "/report.txt]") != std::string::npos;
        },
        10s))
        << root.readFile(zeph::paths::kDlpLog);

    const std::string incidents[] = {
        "Blocked modify on protected path: /usr/local/varn/x (pid=7201",
        "Blocked rename on protected path: /usr/local/varn/x (pid=7202",
        "Blocked delete on protected path: /usr/local/varn/x (pid=7203",
        "Blocked signal 9 to com.varn.zeph (src_pid=7204",
        "Blocked signal 15 to com.varn.zeph (src_pid=7205",
        "USB Storage Device",
    };
    for (const std::string& incident : incidents) EXPECT_TRUE(uploaded(incident)) << incident << "\n" << generalLog();

    zeph->signal(SIGTERM);
    const ExitStatus status = zeph->wait(20s);
    EXPECT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0) << zeph->stderrText();
    // The rename's trace lines reach standard output, a file here, before the stop path exits.
    const std::string output = zeph->stdoutText();
    EXPECT_NE(output.find("rename1 " + documents + "/report.txt4096\n"), std::string::npos) << output;
    EXPECT_NE(output.find("rename2 " + documents + "/report.txt4096\n"), std::string::npos) << output;
}

}  // namespace
