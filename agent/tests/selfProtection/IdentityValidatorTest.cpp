#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FileText.h"
#include "EsProcessRecord.h"
#include "LogLines.h"
#include "TempRoot.h"
#include "dlp/Sha256OfFile.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/apps/FakeLibProc.h"
#include "platform/apps/LinuxLibProc.h"
#include "platform/apps/ProcTable.h"
#include "platform/codesign/LinuxCodeSigning.h"
#include "platform/codesign/FakeCodeSigning.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "selfProtection/AgentTeamId.h"
#include "selfProtection/IdentityValidator.h"
#include "selfProtection/ProtectionStateManager.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sp_test::EsProcessRecord;
using VarnIdentity::IdentityValidator;

constexpr int kSelfPid = 100;
constexpr std::uint32_t kValidAndSigned = CS_VALID | CS_SIGNED;

// Validation tasks wait here until the test runs them.
class HeldTasks {
public:
    VarnIdentity::SubmitTask submit() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            return true;
        };
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    void runAll() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
};

// Real executables in a temporary root, signed in the fake's table by their digest.
class IdentityTest : public ::testing::Test {
protected:
    static std::unique_ptr<ProtectionStateManager> makeState(const zeph::testing::TempRoot& root) {
        fs::create_directories(root.at("/private/tmp"));
        return std::make_unique<ProtectionStateManager>(root.at(zeph::paths::kProtectionStateFile));
    }

    std::string program(const std::string& name, const std::string& content = "program") const {
        return root.writeFile("/opt/" + name, content + " " + name);
    }

    static nlohmann::json signedEntry(const std::string& path, const std::string& identifier, const std::string& team,
                                      const std::string& leafUnit) {
        return {{"identifier", identifier},
                {"teamIdentifier", team},
                {"sha256", sha256OfFile(path)},
                {"certificates", {{{"commonName", "Developer ID Application: " + team}, {"organizationalUnit", {leafUnit}}}}}};
    }

    CallerIdentity entryOf(const ProcessKey& process) const {
        CallerIdentity identity;
        EXPECT_TRUE(state->lookupIdentity(process, identity)) << process.pid;
        return identity;
    }
    bool known(const ProcessKey& process) const {
        CallerIdentity ignored;
        return state->lookupIdentity(process, ignored);
    }

    zeph::testing::TempRoot root;
    std::unique_ptr<ProtectionStateManager> state = makeState(root);
    zeph::testing::LogLines log{LOGGER_SP, zeph::testing::kMessageOnly};
    const std::string agent = program("zeph");
    const std::string updater = program("updater");
    const std::string tool = program("tool");
    const std::string foreignSigned = program("foreign");
    const std::string altered = program("altered");
    platform::FakeCodeSigning signing{nlohmann::json{
        {agent, signedEntry(agent, "com.varn.security", kAgentTeamId, kAgentTeamId)},
        {updater, signedEntry(updater, "com.varn.updater", kAgentTeamId, kAgentTeamId)},
        {tool, signedEntry(tool, "com.other.tool", "OTHERTEAM1", "OTHERTEAM1")},
        {foreignSigned, signedEntry(foreignSigned, "com.varn.security", kAgentTeamId, "OTHERTEAM1")},
        {altered, {{"identifier", "com.other.altered"}, {"teamIdentifier", "OTHERTEAM1"}, {"sha256", std::string(64, '0')}}},
    }.dump()};
    platform::FakeLibProc libProc;
    HeldTasks tasks;
    IdentityValidator validator{*state, signing, libProc, tasks.submit(), kSelfPid};
};

TEST_F(IdentityTest, ExecRegistersTheKernelsIdentityAtOnce) {
    const struct {
        const char* name;
        std::uint32_t flags;
        std::string signingId;
        std::string teamId;
        bool validated;
    } cases[] = {
        {"valid and signed", kValidAndSigned, "com.other.tool", "OTHERTEAM1", true},
        {"valid only", CS_VALID, "com.other.tool", "OTHERTEAM1", false},
        {"signed only", CS_SIGNED, "com.other.tool", "OTHERTEAM1", false},
        {"neither", 0, "com.other.tool", "OTHERTEAM1", false},
        {"no identifiers", kValidAndSigned, "", "", true},
    };
    int pid = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EsProcessRecord record(++pid, 501, tool, c.flags, c.signingId, c.teamId);
        validator.onExec(pid, &record.process);
        const CallerIdentity identity = entryOf({pid});
        EXPECT_EQ(identity.teamId, c.teamId);
        EXPECT_EQ(identity.signingId, c.signingId);
        EXPECT_EQ(identity.executablePath, tool);
        EXPECT_EQ(identity.validated, c.validated);
    }
    EXPECT_EQ(tasks.size(), std::size(cases));

    EsProcessRecord noExecutable(600, 501, "", kValidAndSigned);
    noExecutable.process.executable = nullptr;
    validator.onExec(600, &noExecutable.process);
    EXPECT_EQ(entryOf({600}).executablePath, "");
    EXPECT_EQ(tasks.size(), std::size(cases));  // nothing to check without a path

    validator.onExec(601, nullptr);
    EXPECT_FALSE(known({601}));
}

TEST_F(IdentityTest, AStaticCheckUpgradesAndNeverDowngrades) {
    EsProcessRecord unconfirmed(700, 501, tool, CS_VALID, "com.other.tool", "OTHERTEAM1");
    EsProcessRecord kernelValidated(701, 501, altered, kValidAndSigned, "com.other.altered", "OTHERTEAM1");
    const std::string gone = root.at("/opt/gone");
    EsProcessRecord noFile(702, 501, gone, kValidAndSigned, "com.other.gone", "OTHERTEAM1");
    validator.onExec(700, &unconfirmed.process);
    validator.onExec(701, &kernelValidated.process);
    validator.onExec(702, &noFile.process);
    EXPECT_FALSE(entryOf({700}).validated);
    tasks.runAll();

    EXPECT_TRUE(entryOf({700}).validated);
    EXPECT_TRUE(entryOf({701}).validated);  // a failed check takes nothing back
    EXPECT_TRUE(entryOf({702}).validated);
    EXPECT_TRUE(log.has("IdentityValidator: signature VALID pid=700 team=OTHERTEAM1 bundle=com.other.tool"));
    EXPECT_TRUE(log.has("IdentityValidator: signature INVALID pid=701 team=OTHERTEAM1 bundle=com.other.altered path=" +
                        altered + " status=-67061"));
    EXPECT_TRUE(log.has("IdentityValidator: SecStaticCodeCreateWithPath failed pid=702 path=" + gone + " status=-67068"));
    for (const auto& check : signing.staticChecks()) EXPECT_EQ(check.flags, 0x19u) << check.path;
}

TEST_F(IdentityTest, AnAgentIdentityIsUpgradedOnlyByTheAgentsOwnSignature) {
    const struct {
        const char* name;
        std::string path;
        std::string signingId;
        std::string teamId;
        bool upgraded;
        bool requirementAsked;
    } cases[] = {
        {"the agent's signature", agent, "com.varn.security", kAgentTeamId, true, true},
        {"leaf of another team", foreignSigned, "com.varn.security", kAgentTeamId, false, true},
        {"the agent's signature for another program", updater, "com.varn.security", kAgentTeamId, false, true},
        {"another team's valid signature", tool, "com.other.tool", "OTHERTEAM1", true, false},
    };
    int pid = 800;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EsProcessRecord record(++pid, 0, c.path, CS_VALID, c.signingId, c.teamId);
        validator.onExec(pid, &record.process);
        tasks.runAll();
        EXPECT_EQ(entryOf({pid}).validated, c.upgraded);
        const auto checks = signing.staticChecks();
        ASSERT_FALSE(checks.empty());
        EXPECT_EQ(checks.back().requirement,
                  c.requirementAsked ? std::optional<std::string>(agentSigningRequirement()) : std::nullopt);
        if (!c.upgraded) {
            EXPECT_EQ(log.count("signature INVALID pid=" + std::to_string(pid)), 1u);
        }
    }
    EXPECT_TRUE(state->isAuthorizedProcess({801}));
    EXPECT_FALSE(state->isAuthorizedProcess({802}));
    EXPECT_FALSE(state->isAuthorizedProcess({803}));
}

TEST_F(IdentityTest, ALateResultNeverRecreatesOrRewritesAnEntry) {
    EsProcessRecord first(900, 501, tool, 0, "com.other.tool", "OTHERTEAM1");
    validator.onExec(900, &first.process);
    validator.onExit({900});
    tasks.runAll();
    EXPECT_FALSE(known({900}));

    // The pid was reused by another program before the first one's result came.
    validator.onExec(901, &first.process);
    EsProcessRecord reuse(901, 501, altered, 0, "com.other.altered", "OTHERTEAM1");
    validator.onExec(901, &reuse.process);
    tasks.runAll();
    EXPECT_EQ(entryOf({901}).executablePath, altered);
    EXPECT_FALSE(entryOf({901}).validated);

    validator.onExit({902});  // unknown pid: nothing happens
    EXPECT_FALSE(known({902}));
}

TEST_F(IdentityTest, BootstrapSeedsEveryReadableProcessButItsOwn) {
    libProc.addProcess(kSelfPid, agent);
    libProc.addProcess(0, std::string("/kernel"));
    libProc.addProcess(1000, agent);
    libProc.addProcess(1001, std::nullopt);  // gone, or not ours to read
    libProc.addProcess(1002, tool);
    signing.addProcess(1000, agent);  // 1002's signing information cannot be read

    validator.bootstrapExistingProcesses();
    EXPECT_TRUE(log.has("IdentityValidator: bootstrapped 2 live processes"));
    EXPECT_FALSE(known({kSelfPid}));
    EXPECT_FALSE(known({0}));
    EXPECT_FALSE(known({1001}));
    const CallerIdentity seeded = entryOf({1000});
    EXPECT_EQ(seeded.teamId, kAgentTeamId);
    EXPECT_EQ(seeded.signingId, "com.varn.security");
    EXPECT_FALSE(seeded.validated);
    EXPECT_EQ(entryOf({1002}).signingId, "");
    EXPECT_EQ(entryOf({1002}).executablePath, tool);

    tasks.runAll();
    EXPECT_TRUE(state->isAuthorizedProcess({1000}));
    EXPECT_TRUE(entryOf({1002}).validated);  // the file's signature holds; its team is not the agent's
}

TEST_F(IdentityTest, AProcessFoundRunningIsJudgedByItsRunningImageNotTheFileNowAtItsPath) {
    // What each process started from, kept as the kernel keeps a running image.
    const std::string originalUpdater = root.writeFile("/images/updater-original", "program updater");
    const std::string tamperedTool = root.writeFile("/images/tool-tampered", "not the signed tool");
    libProc.addProcess(1100, updater);
    libProc.addProcess(1101, tool);
    signing.addProcess(1100, updater);
    signing.addProcess(1101, tool);
    signing.setRunningImage(1100, originalUpdater);  // signed when started; its file was replaced since
    signing.setRunningImage(1101, tamperedTool);     // started from other bytes; the signed file put back
    root.writeFile("/opt/updater", "replaced after the start");

    validator.bootstrapExistingProcesses();
    tasks.runAll();
    EXPECT_TRUE(state->isAuthorizedProcess({1100}));
    EXPECT_FALSE(entryOf({1101}).validated);
    EXPECT_TRUE(log.has("IdentityValidator: signature INVALID pid=1101 team=OTHERTEAM1 bundle=com.other.tool path=" + tool +
                        " status=-67061"));
    for (const auto& check : signing.staticChecks()) EXPECT_TRUE(check.runningIn.has_value()) << check.path;
}

TEST_F(IdentityTest, BootstrapStopsWhenTheProcessListCannotBeRead) {
    libProc.addProcess(1000, agent);
    libProc.failSizing(EPERM);
    validator.bootstrapExistingProcesses();
    EXPECT_TRUE(log.has("IdentityValidator: proc_listallpids sizing failed errno=1"));

    platform::FakeLibProc fetchFails;
    fetchFails.addProcess(1000, agent);
    fetchFails.failFetch(ENOMEM);
    IdentityValidator other{*state, signing, fetchFails, tasks.submit(), kSelfPid};
    other.bootstrapExistingProcesses();
    EXPECT_TRUE(log.has("IdentityValidator: proc_listallpids fetch failed errno=12"));
    EXPECT_FALSE(known({1000}));
    EXPECT_EQ(log.count("bootstrapped"), 0u);
}

// The key of a live process as the process table gives it.
ProcessKey liveKey(pid_t pid) {
    const std::optional<timeval> started = platform::processStartTime(pid);
    EXPECT_TRUE(started) << pid;
    return ProcessKey::of(pid, started.value_or(timeval{}));
}

bool runsFrom(pid_t pid, const std::string& program) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program;
}

TEST_F(IdentityTest, BootstrapOverProcSeedsAChildThisTestStartedUnderItsStartTime) {
    zeph::testing::ChildProcess child({.args = {"/bin/sleep", "30"}});
    const std::string sleepPath = fs::canonical("/bin/sleep").string();
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return runsFrom(child.pid(), sleepPath); }, 5s));
    platform::LinuxLibProc proc;
    IdentityValidator overProc{*state, signing, proc, tasks.submit(), static_cast<int>(::getpid())};
    overProc.bootstrapExistingProcesses();

    const ProcessKey seeded = liveKey(child.pid());
    EXPECT_NE(seeded.startMicroseconds, 0);
    EXPECT_EQ(entryOf(seeded).executablePath, sleepPath);
    EXPECT_FALSE(known({child.pid()}));  // another start time is another process
    EXPECT_FALSE(known({seeded.pid, seeded.startMicroseconds + 10'000}));
    EXPECT_FALSE(known(liveKey(::getpid())));
    EXPECT_EQ(log.count("IdentityValidator: bootstrapped "), 1u);
}

// Real programs on the real process table and the Linux signing stand-in: a process found running
// is judged by the program it started from, whatever lies at its path by the time of the check.
// How the validator hears of the two children: found running at its start, or told of their exec.
enum class HeardBy { Bootstrap, Exec };

class RunningImageTest : public IdentityTest {
protected:
    void judgeProgramsReplacedAfterTheStart(HeardBy heardBy);
};

void RunningImageTest::judgeProgramsReplacedAfterTheStart(HeardBy heardBy) {
    const std::string sleepBytes = zeph::testing::readWholeFile(fs::canonical("/bin/sleep").string());
    const auto install = [&](const std::string& name, const std::string& bytes) {
        const std::string path = root.writeFile("/opt/running/" + name, bytes);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    // Signed, started, then replaced by other bytes.
    const std::string signedThenReplaced = install("updater", sleepBytes);
    // Started from altered bytes, then the signed program put back.
    const std::string alteredThenSigned = install("helper", sleepBytes + "tampered");
    const std::string signedHelper = root.writeFile("/signed/helper", sleepBytes);
    const nlohmann::json table{
        {signedThenReplaced, signedEntry(signedThenReplaced, "com.varn.updater", kAgentTeamId, kAgentTeamId)},
        {alteredThenSigned, signedEntry(signedHelper, "com.varn.security", kAgentTeamId, kAgentTeamId)},
    };
    ::chmod(root.writeFile(zeph::paths::kCodeSigningTable, table.dump()).c_str(), 0644);

    zeph::testing::ChildProcess updater({.args = {signedThenReplaced, "30"}});
    zeph::testing::ChildProcess helper({.args = {alteredThenSigned, "30"}});
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor(
        [&] { return runsFrom(updater.pid(), signedThenReplaced) && runsFrom(helper.pid(), alteredThenSigned); }, 5s));
    // A running program cannot be written; it is replaced as an update would replace it.
    fs::remove(signedThenReplaced);
    install("updater", "replaced after the start");
    fs::remove(alteredThenSigned);
    install("helper", sleepBytes);

    platform::LinuxLibProc proc;
    platform::LinuxCodeSigning linuxSigning;
    IdentityValidator overProc{*state, linuxSigning, proc, tasks.submit(), static_cast<int>(::getpid())};
    if (heardBy == HeardBy::Bootstrap) {
        overProc.bootstrapExistingProcesses();
    } else {
        EsProcessRecord updaterExec(updater.pid(), 0, signedThenReplaced, CS_VALID, "com.varn.updater", kAgentTeamId);
        EsProcessRecord helperExec(helper.pid(), 0, alteredThenSigned, CS_VALID, "com.varn.security", kAgentTeamId);
        for (EsProcessRecord* exec : {&updaterExec, &helperExec}) {
            const pid_t pid = audit_token_to_pid(exec->process.audit_token);
            exec->process.start_time = platform::processStartTime(pid).value_or(timeval{});
            overProc.onExec(pid, &exec->process);
        }
    }
    tasks.runAll();

    EXPECT_TRUE(state->isAuthorizedProcess(liveKey(updater.pid())));
    const CallerIdentity helperEntry = entryOf(liveKey(helper.pid()));
    EXPECT_EQ(helperEntry.signingId, "com.varn.security");  // what the table says of its path
    EXPECT_FALSE(helperEntry.validated);
    EXPECT_FALSE(state->isAuthorizedProcess(liveKey(helper.pid())));
    EXPECT_EQ(log.count("IdentityValidator: signature VALID pid=" + std::to_string(updater.pid()) + " "), 1u);
    EXPECT_EQ(log.count("IdentityValidator: signature INVALID pid=" + std::to_string(helper.pid()) + " "), 1u);
}

TEST_F(RunningImageTest, AChildWhoseProgramWasReplacedAfterItStartedIsJudgedByItsRunningImage) {
    if (::geteuid() != 0) GTEST_SKIP() << "the signing table must belong to root";
    judgeProgramsReplacedAfterTheStart(HeardBy::Bootstrap);
}

// The check after an exec runs later, on the validation queue: by then the file may be another.
TEST_F(RunningImageTest, AnExecIsJudgedByTheImageThatRunsNotTheFileAtItsPathByTheTimeOfTheCheck) {
    if (::geteuid() != 0) GTEST_SKIP() << "the signing table must belong to root";
    judgeProgramsReplacedAfterTheStart(HeardBy::Exec);
}

TEST_F(IdentityTest, TokensWithoutLengthOrDataAreEmpty) {
    EXPECT_EQ(VarnIdentity::tokenToString({0, "x"}), "");
    EXPECT_EQ(VarnIdentity::tokenToString({3, nullptr}), "");
    EXPECT_EQ(VarnIdentity::tokenToString({3, "abcdef"}), "abc");
}

// Execs and exits on one thread while the checks run on the concurrent queue.
TEST_F(IdentityTest, ChecksOnTheConcurrentQueueRaceExecsAndExitsSafely) {
    constexpr int kProcesses = 200;
    {
        platform::ConcurrentQueue queue("com.varn.zephsecurity.identity.validate", {.workers = 4, .maxBacklog = 4096});
        IdentityValidator concurrent{*state, signing, libProc,
                                     [&](std::function<void()> task) { return queue.async(std::move(task)); }, kSelfPid};
        EsProcessRecord record(0, 501, tool, 0, "com.other.tool", "OTHERTEAM1");
        for (int pid = 2000; pid < 2000 + kProcesses; ++pid) {
            concurrent.onExec(pid, &record.process);
            if (pid % 2 == 0) concurrent.onExit({pid});
        }
        ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return signing.staticChecks().size() == kProcesses; }, 10s));
        EXPECT_EQ(queue.overflowCount(), 0u);
    }
    for (int pid = 2000; pid < 2000 + kProcesses; ++pid) {
        if (pid % 2 == 0) {
            EXPECT_FALSE(known({pid})) << pid;
        } else {
            EXPECT_TRUE(entryOf({pid}).validated) << pid;
        }
    }
}

}  // namespace
