// The daemon against event backends that misbehave: one that stops reading the control stream,
// one that floods it with large unsigned directives, one that takes 5 s per batch of a large
// backlog. In each, EDR switched off stops within its bound and SIGTERM then ends the daemon
// with status 0 within 10 s. Also: processes with huge command lines, and a spool of noise.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <string_view>
#include <thread>

#include "ZephEdrRig.h"
#include "edr/EventLogging.h"
#include "edr/GrpcClient.h"

namespace {

using namespace zeph_process_test;
using zeph::testing::BatchReply;
using zeph::testing::StreamStep;
namespace eventwire = zeph::testing::eventwire;

constexpr auto kStopLimit = 10s;

// A size of a process in KiB from its status ("VmRSS:", "VmHWM:"); 0 once it is gone.
long statusKb(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return 0;
}
long residentKb(pid_t pid) { return statusKb(pid, "VmRSS:"); }

// The kernel's high-water mark of a process's resident size, read every 50 ms until destroyed:
// the last read before the process ends holds its peak, short spikes between reads included.
class ResidentPeak {
public:
    explicit ResidentPeak(pid_t pid)
        : thread_([this, pid] {
              while (!done_) {
                  peak_ = std::max(peak_.load(), statusKb(pid, "VmHWM:"));
                  std::this_thread::sleep_for(50ms);
              }
          }) {}
    ~ResidentPeak() {
        done_ = true;
        thread_.join();
    }
    long kb() const { return peak_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

StreamStep stopReading() {
    StreamStep step;
    step.kind = StreamStep::Kind::StopReading;
    return step;
}

StreamStep flood(std::size_t count, std::size_t padTo) {
    StreamStep step;
    step.kind = StreamStep::Kind::Directive;
    step.directive.set_command(eventwire::RESPONSE_COMMAND_KILL);
    step.directive.set_action_id("flood");
    step.directive.set_org_id("sampleorg");
    step.directive.set_target_kind("pid");
    step.directive.set_target_ref("1");
    step.repeat = count;
    step.padTo = padTo;
    return step;
}

class ZephAgainstHostileBackend : public ZephWithEdr {
protected:
    // Switches EDR off once `reached` holds, then stops the daemon with SIGTERM. The resident
    // size is printed for the record (memory figures belong to benchmarks, and a sanitizer's
    // shadow memory would swamp them here).
    void switchOffAndStop(ChildProcess& zeph, const std::function<bool()>& reached) {
        const long atStart = residentKb(zeph.pid());
        const ResidentPeak peak(zeph.pid());
        stopWithin(zeph, reached);
        std::cout << "resident at start " << atStart / 1024 << " MB, peak " << peak.kb() / 1024 << " MB\n";
    }

    void stopWithin(ChildProcess& zeph, const std::function<bool()>& reached, bool switchOffFirst = true) {
        ASSERT_TRUE(ChildProcess::waitFor(reached, kEdrWait)) << generalLog();
        if (switchOffFirst) {
            switchEdrOff();
            ASSERT_TRUE(waitForEdrStopped()) << generalLog();
        }
        const auto began = std::chrono::steady_clock::now();
        zeph.signal(SIGTERM);
        const ExitStatus status = zeph.wait(kStopLimit);
        EXPECT_TRUE(status.exited) << "not stopped within 10 s\n" << generalLog();
        EXPECT_EQ(status.code, 0);
        std::cout << "stopped " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - began).count()
                  << " ms after SIGTERM\n";
    }

    bool logHas(const std::string& text) const { return generalLog().find(text) != std::string::npos; }
};

TEST_F(ZephAgainstHostileBackend, ABackendThatStopsReadingHoldsNeitherTheSwitchNorTheStop) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    events.setStreamScript({stopReading(), flood(150'000, 0)});
    auto zeph = startWithEdr();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    switchOffAndStop(*zeph, [&] { return logHas("sendAck: not taken by the peer within 5000 ms"); });
}

TEST_F(ZephAgainstHostileBackend, SigtermWithEdrOnIsNotHeldByABackendThatStopsReading) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    events.setStreamScript({stopReading(), flood(150'000, 0)});
    auto zeph = startWithEdr();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    stopWithin(*zeph, [&] { return events.directivesSent() >= 1'000; }, false);
}

TEST_F(ZephAgainstHostileBackend, AFloodOfLargeUnsignedDirectivesHoldsNeitherTheSwitchNorTheStop) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    events.setStreamScript({stopReading(), flood(60'000, 32 * 1024)});
    auto zeph = startWithEdr();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    switchOffAndStop(*zeph, [&] { return events.directivesSent() >= 2'000; });
}

TEST_F(ZephAgainstHostileBackend, ASlowBackendWithABacklogHoldsNeitherTheSwitchNorTheStop) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    {
        // A backlog left by an earlier run.
        GrpcClient unused;
        EventLogging spool(unused);
        std::string err;
        fs::create_directories(root.at(zeph::paths::kZephDataDir));
        ASSERT_TRUE(spool.init(root.at(zeph::paths::kEdrSpoolDb), err)) << err;
        std::vector<Edr::Event> backlog(3'000);
        for (std::size_t i = 0; i < backlog.size(); ++i) {
            backlog[i].category = 1;
            Edr::Process::Details details;
            details.pid = static_cast<std::uint32_t>(10'000 + i);
            details.cmdLine = "/usr/bin/backlog --item " + std::to_string(i);
            backlog[i].payload = details;
        }
        ASSERT_TRUE(spool.eventLogs(std::move(backlog)));
    }
    events.setBatchReply(BatchReply::delayed(5s));
    auto zeph = startWithEdr();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    switchOffAndStop(*zeph, [&] { return events.batchCount() >= 2; });
}

// Kills the children of each shell when it goes out of scope.
struct ShellChildrenReaper {
    const std::vector<std::unique_ptr<ChildProcess>>& shells;
    ~ShellChildrenReaper() {
        for (const auto& shell : shells) {
            const std::string pid = std::to_string(shell->pid());
            std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
            for (pid_t child = 0; children >> child;) ::kill(child, SIGKILL);
        }
    }
};

// Another user's shells with 1.8 MiB of arguments each: one cycle reports them all, each command
// line cut to 64 KiB and none carrying its parent's.
TEST_F(ZephAgainstHostileBackend, ProcessesWithHugeCommandLinesAreReportedWithinBounds) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    // The kernel takes at most 128 KiB per argument: fifteen of 120 KiB.
    // Two commands: the shell stays (with its arguments) rather than becoming the sleep.
    std::vector<std::string> args = {"/bin/sh", "-c", "sleep 600; true", "big"};
    for (int i = 0; i < 15; ++i) args.push_back(std::string(120 * 1024, static_cast<char>('a' + i)));
    std::vector<std::unique_ptr<ChildProcess>> shells;
    for (int i = 0; i < 160; ++i) {
        ChildProcess::Options options;
        options.args = args;
        options.uid = 65534;
        shells.push_back(std::make_unique<ChildProcess>(options));
    }
    // Killing a shell leaves its sleep behind: end each shell's children first (this guard goes
    // before the shells do), so no process of the test outlives it.
    const ShellChildrenReaper reaper{shells};
    auto zeph = startWithEdr();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    const long atStart = residentKb(zeph->pid());
    const ResidentPeak peak(zeph->pid());
    std::set<std::uint32_t> wanted;
    for (const auto& shell : shells) wanted.insert(static_cast<std::uint32_t>(shell->pid()));
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] {
            std::size_t seen = 0;
            for (const auto& event : events.events()) {
                if (!wanted.contains(event.process().pid())) continue;
                ++seen;
                EXPECT_LE(event.process().cmd_line().size(), 64u * 1024);
                EXPECT_TRUE(event.process().parent_cmd_line().empty());
            }
            return seen >= wanted.size();
        },
        kEdrWait))
        << generalLog();
    // The cycle's own drain confirms them (it may end just after they arrive).
    EXPECT_TRUE(ChildProcess::waitFor([&] { return logHas("EDR scan cycle: events sent and acknowledged"); }, kEdrWait))
        << generalLog();
    std::cout << "resident at start " << atStart / 1024 << " MB, peak " << peak.kb() / 1024 << " MB\n";
    zeph->signal(SIGTERM);
    EXPECT_EQ(zeph->wait(kStopLimit).code, 0);
}

// A spool file of random bytes is moved aside and a new one made: the first cycle's events arrive.
TEST_F(ZephAgainstHostileBackend, ASpoolOfRandomBytesIsMovedAsideAndEventsFlow) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    fs::create_directories(root.at(zeph::paths::kZephDataDir));
    {
        std::mt19937 random(68);
        std::string noise(256 * 1024, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        std::ofstream(root.at(zeph::paths::kEdrSpoolDb), std::ios::binary) << noise;
    }
    auto zeph = startWithEdr();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    ASSERT_TRUE(events.waitForEvents(1, kEdrWait)) << generalLog();
    EXPECT_NE(generalLog().find("is damaged (table creation failed: file is not a database): moved aside to ["),
              std::string::npos)
        << generalLog();
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(root.at(zeph::paths::kZephDataDir))) {
        aside += entry.path().filename().string().starts_with("edr_events.db.damaged-") ? 1 : 0;
    }
    EXPECT_EQ(aside, 1u);
    zeph->signal(SIGTERM);
    EXPECT_EQ(zeph->wait(kStopLimit).code, 0);
}

}  // namespace
