/*
 * Checks that lines of JSON turn into Endpoint Security messages, and that a file or pipe of such
 * lines is replayed to whoever receives them. The line tests call the parser directly and look at
 * the message or the error it gives back. One replay test runs the whole simulated service, with
 * its input and outcome files named in environment variables; the other calls the file reader
 * itself, on its own thread and with a hand-made target. Both keep their files in a temporary
 * folder named after the process id.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <stop_token>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EsServiceRig.h"
#include "Waiting.h"
#include "platform/apps/LinuxLibProc.h"
#include "platform/es/ReplaySource.h"

namespace {

using namespace std::chrono_literals;
using platform::es::parseReplayLine;
using platform::es::Simulator;

TEST(EsReplayLine, GoodLinesBecomeMessages) {
    const auto open = parseReplayLine(
        R"({"type":"AUTH_OPEN","process":{"path":"/Applications/X.app/Contents/MacOS/X","pid":42,"team_id":"T","signing_id":"com.x","platform_binary":true},"file":{"path":"/Users/a/f.docx","size":10},"fflag":3})");
    ASSERT_TRUE(open.message) << open.error;
    // A reference into the parse result, so the result has to stay in scope while the fields are
    // read.
    const es_message_t& m = open.message->message();
    EXPECT_EQ(m.event_type, ES_EVENT_TYPE_AUTH_OPEN);
    EXPECT_EQ(m.event.open.fflag, 3);
    EXPECT_EQ(std::string(m.event.open.file->path.data), "/Users/a/f.docx");
    EXPECT_EQ(m.event.open.file->stat.st_size, 10);
    EXPECT_EQ(audit_token_to_pid(m.process->audit_token), 42);
    EXPECT_EQ(std::string(m.process->team_id.data), "T");
    EXPECT_TRUE(m.process->is_platform_binary);

    // A rename given as folder plus name: only the last component, "y", belongs in the new path's
    // filename. The NOTIFY prefix of the type also decides the action type.
    const auto rename = parseReplayLine(R"({"type":"NOTIFY_RENAME","source":"/tmp/x","dir":"/Users/a","name":"y"})");
    ASSERT_TRUE(rename.message) << rename.error;
    EXPECT_EQ(rename.message->message().action_type, ES_ACTION_TYPE_NOTIFY);
    EXPECT_EQ(std::string(rename.message->message().event.rename.destination.new_path.filename.data), "y");

    // A signal line without a target is accepted and leaves the target pointer null, so readers of
    // such a message have to test it before following it.
    const auto signal = parseReplayLine(R"({"type":"AUTH_SIGNAL","sig":9})");
    ASSERT_TRUE(signal.message) << signal.error;
    EXPECT_EQ(signal.message->message().event.signal.target, nullptr);
}

// A replayed process starts when the live process with its pid started, on the clock the process
// table reader uses, so both name one process by the same key.
TEST(EsReplayLine, AProcessTakesTheStartOfTheLiveProcessWithItsPid) {
    // The process object is spliced in as raw JSON. A failed parse gives {-1, -1}, which neither
    // fixed expectation below uses, so the case fails at the comparison as well instead of
    // following an empty result.
    const auto startOf = [](const std::string& process) {
        const auto parsed = parseReplayLine(R"({"type":"AUTH_UNLINK","target":"/f","process":)" + process + "}");
        EXPECT_TRUE(parsed.message) << parsed.error;
        return parsed.message ? parsed.message->message().process->start_time : timeval{-1, -1};
    };
    platform::LinuxLibProc table;
    // The test's own process is the one pid that is certain to be live while the test runs.
    const std::optional<timeval> own = table.proc_starttime(::getpid());
    ASSERT_TRUE(own);
    const std::string self = std::to_string(::getpid());
    // A start time in the line wins over the process table: the second row has the same live pid
    // as the first, yet expects 1700000000 s and 0 µs. The last pid, 2147483647, lies above what
    // Linux hands out, so the lookup finds nothing and the start stays zero.
    const struct {
        const char* name;
        std::string process;
        timeval started;
    } cases[] = {
        {"a live process", R"({"path":"/bin/x","pid":)" + self + "}", *own},
        {"a start time given", R"({"path":"/bin/x","pid":)" + self + R"(,"start_time":1700000000})", {1'700'000'000, 0}},
        {"a pid no process can have", R"({"path":"/bin/x","pid":2147483647})", {0, 0}},
    };
    for (const auto& c : cases) {
        const timeval started = startOf(c.process);
        EXPECT_EQ(started.tv_sec, c.started.tv_sec) << c.name;
        EXPECT_EQ(started.tv_usec, c.started.tv_usec) << c.name;
    }
}

TEST(EsReplayLine, BadLinesAreRefusedWithAReason) {
    // The list goes from text that is no object, through an absent or unsupported type, to members
    // that are absent or of the wrong kind. 99999999999 is a valid JSON number but does not fit 32
    // bits, so it has to be refused and not cut down to some other signal.
    const std::vector<std::string> bad = {
        "not json",
        "[1,2]",
        R"({"file":"/f"})",
        R"({"type":"AUTH_KEXTLOAD"})",
        R"({"type":"AUTH_OPEN"})",
        R"({"type":"AUTH_OPEN","file":7})",
        R"({"type":"AUTH_OPEN","file":"/f","fflag":"rw"})",
        R"({"type":"AUTH_SETOWNER","target":"/f","uid":1})",
        R"({"type":"AUTH_OPEN","file":"/f","process":{"pid":1}})",
        R"({"type":"AUTH_SIGNAL","sig":99999999999})",
        R"({"type":"AUTH_OPEN","file":"/f","process":{"path":"/x","start_time":"now"}})",
    };
    for (const std::string& line : bad) {
        const auto parsed = parseReplayLine(line);
        EXPECT_FALSE(parsed.message) << line;
        EXPECT_FALSE(parsed.error.empty()) << line;
    }
}

TEST(EsReplayLine, OverlongPathsAreCutAndMarked) {
    // 9 characters and 2000 more make 2009, which has to stay above kPathMax for the cut to
    // happen.
    const std::string longPath = "/Users/a/" + std::string(2000, 'p');
    const auto parsed = parseReplayLine(R"({"type":"AUTH_UNLINK","target":")" + longPath + R"("})");
    ASSERT_TRUE(parsed.message) << parsed.error;
    const es_file_t* target = parsed.message->message().event.unlink.target;
    EXPECT_EQ(target->path.length, macos::kPathMax);
    EXPECT_TRUE(target->path_truncated);
    // The head of the path is kept and the tail dropped.
    EXPECT_EQ(std::string(target->path.data, target->path.length), longPath.substr(0, macos::kPathMax));
}

// The daemon's run: the file named in the environment is replayed once the client subscribes.
TEST(EsReplay, ReplaysTheFileOnceSubscribedAndAppendsOutcomes) {
    const auto folder = std::filesystem::temp_directory_path() / ("es-replay-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto input = folder / "events.jsonl";
    const auto output = folder / "outcomes.jsonl";
    // Outcomes are appended, so a file left behind under the same pid would add to the lines
    // counted at the end.
    std::filesystem::remove(output);
    {
        std::ofstream lines(input);
        lines << R"({"type":"AUTH_OPEN","file":"/Users/a/f.docx","fflag":3})" << '\n'
              << "{broken\n"
              << '\n'
              << R"({"type":"AUTH_TELEPORT"})" << '\n'
              << R"({"type":"AUTH_UNLINK","target":"/Users/a/old.txt"})" << '\n';
    }
    ::setenv("ZEPH_ES_SIMULATOR_REPLAY", input.c_str(), 1);
    ::setenv("ZEPH_ES_SIMULATOR_OUTCOMES", output.c_str(), 1);
    std::vector<std::string> warnings;
    std::mutex warningsMutex;
    {
        platform_test::EsServiceRig rig;
        // Set after the rig's reset and before the subscription that starts the replay, so no
        // warning can come too early. The lock is there because the replay runs beside the test.
        Simulator::instance().setWarningSink([&](const std::string& text) {
            std::lock_guard lock(warningsMutex);
            warnings.push_back(text);
        });
        EXPECT_TRUE(Simulator::instance().outcomes().empty());
        rig.subscribeAll();
        // Polls until both good lines have an outcome, and gives up at the limit so that a stuck
        // replay fails the test instead of hanging it.
        const auto giveUp = std::chrono::steady_clock::now() + platform_test::kLimit;
        while (Simulator::instance().outcomes().size() < 2 && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(Simulator::instance().outcomes().size(), 2u);
        es_delete_client(rig.client);  // ends the replay, so the outcome file is complete
        EXPECT_EQ(Simulator::instance().record().replaySkippedLines, 2u);
    }
    ::unsetenv("ZEPH_ES_SIMULATOR_REPLAY");
    ::unsetenv("ZEPH_ES_SIMULATOR_OUTCOMES");
    // Read without the lock, as the replay that writes them ended with the client.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("line 2"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("line 4"), std::string::npos) << warnings[1];

    std::ifstream written(output);
    std::vector<nlohmann::json> outcomes;
    for (std::string line; std::getline(written, line);) outcomes.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(outcomes.size(), 2u);
    // The rig's default handler gave these answers: the open gets its requested flags, 3, back and
    // the unlink a plain allow. The unlink's global number is 1, directly after the open's 0, so
    // skipped lines use up no number.
    EXPECT_EQ(outcomes[0]["type"], "AUTH_OPEN");
    EXPECT_EQ(outcomes[0]["answer"], "flags");
    EXPECT_EQ(outcomes[0]["flags"], 3);
    EXPECT_EQ(outcomes[0]["answered"], true);
    EXPECT_EQ(outcomes[1]["type"], "AUTH_UNLINK");
    EXPECT_EQ(outcomes[1]["result"], "allow");
    EXPECT_EQ(outcomes[1]["global_seq"], 1);
    std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

// A pipe whose writer stays open: the replay delivers what was written, then waits for more
// until a stop request, which ends it at once.
TEST(EsReplay, AStopEndsTheWaitOnAPipeWhoseWriterStaysOpen) {
    const auto folder = std::filesystem::temp_directory_path() / ("es-replay-pipe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto fifo = folder / "events.fifo";
    // mkfifo fails on a path that already exists.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    platform_test::Observed<int> delivered;
    // Only the first callback matters here: it counts the messages and returns an empty delivery.
    platform::es::ReplayTarget target{
        [&](const es_message_t&) {
            delivered.update([](int& count) { ++count; });
            return platform::es::Delivery{};
        },
        [](const std::string&) {},
        [] {},
    };
    std::stop_source stop;
    std::promise<void> ended;
    // Opening the pipe for writing blocks until it has a reader, so the replay needs a thread of
    // its own. The promise allows a timed wait for its end, which joining a thread does not.
    std::thread replay([&] {
        platform::es::replayFile(fifo.string(), "", target, stop.get_token());
        ended.set_value();
    });
    const int writer = ::open(fifo.c_str(), O_WRONLY);  // waits for the replay's reader
    ASSERT_GE(writer, 0);
    const std::string lines = std::string(R"({"type":"AUTH_UNLINK","target":"/Users/a/1"})") + "\n" +
                              R"({"type":"AUTH_UNLINK","target":"/Users/a/2"})";  // no newline yet
    ASSERT_EQ(::write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    EXPECT_TRUE(delivered.waitFor([](int count) { return count == 1; }));

    stop.request_stop();
    // Noted before the writer closes; otherwise a replay ended by the closed pipe would pass for
    // one ended by the stop.
    const bool endedOnStop = ended.get_future().wait_for(platform_test::kLimit) == std::future_status::ready;
    ::close(writer);  // ends a replay that missed the stop, so the test does not hang
    replay.join();
    EXPECT_TRUE(endedOnStop);
    EXPECT_EQ(delivered.get(), 1);  // the unfinished line is not taken
    std::filesystem::remove_all(folder);
}

}  // namespace
