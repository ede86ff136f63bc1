#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

#include "../varn/RecordedReporting.h"
#include "LoggerFixture.h"
#include "paths/ZephPaths.h"

namespace {

using zeph::testing::LoggerFixture;
namespace paths = zeph::paths;

struct AreaLog {
    std::shared_ptr<spdlog::logger>* handle;
    const char* registryName;
    std::string_view file;
    std::string banner;  // without its closing line break
};

// In start-up order, after the events log.
const std::vector<AreaLog>& areaLogs() {
    static const std::vector<AreaLog> logs = {
        {&LOGGER, "ZephLoggerName", paths::kGeneralLog,
         "...........................ZEPH Info............................."},
        {&LOGGER_AC, "AppControlLoggerName", paths::kAppControlLog,
         "...........................AppControl InfoDemo............................."},
        {&LOGGER_DLP, "DlpLoggerName", paths::kDlpLog,
         "...........................Dlp InfoDemo............................."},
        {&LOGGER_DC, "DeviceControlLoggerName", paths::kDeviceControlLog,
         "...........................DeviceControl InfoDemo............................."},
        {&LOGGER_SP, "SelfProtectionLoggerName", paths::kSelfProtectionLog,
         "...........................SelfProtection InfoDemo............................."},
    };
    return logs;
}

// Length of the start of `line` that has `shape`, where '#' is one digit, '*' one or more digits
// and every other character stands for itself; npos when it does not.
std::size_t shapedPrefix(const std::string& line, std::string_view shape) {
    std::size_t at = 0;
    for (const char expected : shape) {
        if (expected == '#' || expected == '*') {
            const std::size_t from = at;
            while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) &&
                   (expected == '*' || at == from)) {
                ++at;
            }
            if (at == from) return std::string::npos;
        } else {
            if (at >= line.size() || line[at] != expected) return std::string::npos;
            ++at;
        }
    }
    return at;
}

// "[%d-%m-%Y %X:%e msSinceLastMsg: %o] [thread %t] [%l] [%s:%#] " then the message.
bool hasAreaPattern(const std::string& line, const std::string& level, const std::string& source,
                    const std::string& message) {
    const std::string shape =
        "[##-##-#### ##:##:##:### msSinceLastMsg: *] [thread *] [" + level + "] [" + source + ":" + "*] ";
    const std::size_t prefix = shapedPrefix(line, shape);
    return prefix != std::string::npos && line.substr(prefix) == message;
}

bool hasAreaPrefixThen(const std::string& line, const std::string& message) {
    return hasAreaPattern(line, "info", "log.cpp", message);
}

std::vector<std::pair<bool, std::string>> osLogLines(const zeph::platform::oslog::OsLogCapture& capture) {
    std::vector<std::pair<bool, std::string>> lines;
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.subsystem, "VarnSecure");
        EXPECT_EQ(line.category, "bootstrap");
        lines.emplace_back(line.isError(), line.message);
    }
    return lines;
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST_F(LoggerFixture, StartUpWritesEveryLogWithItsBannerAndPattern) {
    ASSERT_TRUE(initializeLoggingSystems());
    ASSERT_TRUE(flushAllLoggers(std::chrono::seconds(10)));

    EXPECT_EQ(root.readFile(paths::kEventsLog), "{\"key\":\"value\"} \nnull \n");
    EXPECT_EQ(spdlog::get("EventsLoggerName"), EVENTS_LOGGER);

    for (const AreaLog& log : areaLogs()) {
        SCOPED_TRACE(log.registryName);
        ASSERT_TRUE(*log.handle);
        EXPECT_EQ(spdlog::get(log.registryName), *log.handle);
        const auto lines = linesOf(log.file);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(hasAreaPrefixThen(lines[0], log.banner)) << lines[0];
        EXPECT_EQ(lines[1], " ");  // the banner's own line break, then the pattern's blank
    }
    const auto general = linesOf(paths::kGeneralLog);
    ASSERT_EQ(general.size(), 3u);
    EXPECT_TRUE(hasAreaPrefixThen(general[2], "All logging systems initialized successfully ")) << general[2];
    EXPECT_TRUE(osLog.lines().empty());
}

TEST_F(LoggerFixture, LinesOfTheAreaPatternCarryLevelSourceAndTrailingBlank) {
    ASSERT_TRUE(logInit());
    LOG_ERROR(LOGGER, "disk {} is {}", "sda", "full");
    const int line = __LINE__ - 1;
    ASSERT_TRUE(flushAllLoggers(std::chrono::seconds(10)));
    const auto lines = linesOf(paths::kGeneralLog);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(hasAreaPattern(lines[2], "error", "LoggersTest.cpp", "disk sda is full ")) << lines[2];
    EXPECT_NE(lines[2].find("[LoggersTest.cpp:" + std::to_string(line) + "]"), std::string::npos) << lines[2];
}

TEST_F(LoggerFixture, LogFilesAreCreatedOwnerWriteGroupReadWhateverTheUmask) {
    const mode_t previous = ::umask(0);
    ASSERT_TRUE(initializeLoggingSystems());
    ::umask(previous);
    ASSERT_TRUE(flushAllLoggers(std::chrono::seconds(10)));
    EXPECT_EQ(modeOf(root.at(paths::kEventsLog)), 0640u);
    for (const AreaLog& log : areaLogs()) EXPECT_EQ(modeOf(root.at(log.file)), 0640u) << log.file;
}

TEST_F(LoggerFixture, RotatedFilesKeepTheModeAndTheirNumber) {
    const mode_t previous = ::umask(077);
    std::shared_ptr<spdlog::logger> events;
    const std::string file = root.at(paths::kEventsLog);
    ASSERT_TRUE(logInitForEvents(events, "SmallEvents", file, false, 64, 2));
    for (int i = 0; i < 20; ++i) LOG_INFO(events, "{{\"n\":{}}}", i);
    ASSERT_TRUE(flushAllLoggers(std::chrono::seconds(10)));
    ::umask(previous);

    const std::string first = root.at("/Library/Logs/VarnSecure/zeph_logs/eventsLog.1.log");
    const std::string second = root.at("/Library/Logs/VarnSecure/zeph_logs/eventsLog.2.log");
    EXPECT_FALSE(std::filesystem::exists(root.at("/Library/Logs/VarnSecure/zeph_logs/eventsLog.3.log")));
    for (const std::string& path : {file, first, second}) EXPECT_EQ(modeOf(path), 0640u) << path;
    EXPECT_EQ(linesOf(paths::kEventsLog).back(), "{\"n\":19} ");
}

TEST_F(LoggerFixture, ARestartAppendsToTheExistingFile) {
    ASSERT_TRUE(initializeLoggingSystems());
    resetLoggers();
    ASSERT_TRUE(initializeLoggingSystems());
    ASSERT_TRUE(flushAllLoggers(std::chrono::seconds(10)));
    EXPECT_EQ(root.readFile(paths::kEventsLog), "{\"key\":\"value\"} \nnull \n{\"key\":\"value\"} \nnull \n");
    EXPECT_EQ(linesOf(paths::kGeneralLog).size(), 6u);
}

class LoggerFailureTest : public LoggerFixture {
protected:
    void SetUp() override {
        reports = std::make_shared<varn::RecordedEvents>();
        ASSERT_EQ(varn_test::startRecordedReporting(reports), 0);
    }
    void TearDown() override {
        varn_test::stopRecordedReporting();
        LoggerFixture::TearDown();
    }

    std::vector<std::string> reportTexts() const {
        std::vector<std::string> texts;
        for (const auto& event : reports->all()) {
            EXPECT_EQ(event.level, varn::Level::Error);
            EXPECT_EQ(event.logger, "backend");
            texts.push_back(event.message);
        }
        return texts;
    }

    std::shared_ptr<varn::RecordedEvents> reports;
};

TEST_F(LoggerFailureTest, AnUnwritableLogFolderStopsAtTheEventsLogger) {
    // Tests run as root, so a file standing where the folder belongs is what makes it unwritable.
    root.writeFile("/Library/Logs/VarnSecure/zeph_logs", "not a folder");

    EXPECT_FALSE(initializeLoggingSystems());

    const auto lines = osLogLines(osLog);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].first);
    EXPECT_EQ(lines[0].second.rfind("Log init failed for 'EventsLoggerName': ", 0), 0u) << lines[0].second;
    EXPECT_NE(lines[0].second.find("eventsLog.log"), std::string::npos) << lines[0].second;
    EXPECT_EQ(lines[1], std::make_pair(true, std::string("initializeLoggingSystems: event logging failed to initialize")));

    EXPECT_EQ(reportTexts(), (std::vector<std::string>{"[logging][backend] " + lines[0].second,
                                                       "[logging][backend] event logging failed to initialize"}));
    EXPECT_FALSE(EVENTS_LOGGER);
    for (const AreaLog& log : areaLogs()) EXPECT_FALSE(*log.handle) << log.registryName;
}

TEST_F(LoggerFailureTest, AFailedAreaLoggerStopsTheLaterOnes) {
    for (std::size_t failing = 0; failing < areaLogs().size(); ++failing) {
        const AreaLog& broken = areaLogs()[failing];
        SCOPED_TRACE(broken.registryName);
        // A folder where the file belongs cannot be opened for writing.
        std::filesystem::create_directories(root.at(broken.file));

        EXPECT_FALSE(initializeLoggingSystems());

        EXPECT_TRUE(EVENTS_LOGGER);
        for (std::size_t i = 0; i < areaLogs().size(); ++i) {
            EXPECT_EQ(static_cast<bool>(*areaLogs()[i].handle), i < failing) << areaLogs()[i].registryName;
            if (i > failing) {
                EXPECT_FALSE(std::filesystem::exists(root.at(areaLogs()[i].file)));
            }
        }
        const auto lines = osLogLines(osLog);
        ASSERT_GE(lines.size(), 2u);
        const auto& cause = lines[lines.size() - 2];
        EXPECT_EQ(cause.second.rfind("Log init failed for '" + std::string(broken.registryName) + "': ", 0), 0u)
            << cause.second;
        EXPECT_EQ(lines.back(),
                  std::make_pair(true, std::string("initializeLoggingSystems: one or more ZEPH loggers failed to initialize")));
        EXPECT_EQ(reportTexts().back(), "[logging][backend] one or more ZEPH loggers failed to initialize");

        resetLoggers();
        std::filesystem::remove_all(root.at(paths::kLogDir));
    }
}

TEST_F(LoggerFixture, ARegistryNameServesOnlyOnce) {
    ASSERT_TRUE(logInit());
    const auto first = LOGGER;
    EXPECT_FALSE(logInit());
    const auto lines = osLogLines(osLog);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::make_pair(true, std::string("Log init failed for 'ZephLoggerName': logger with name "
                                                         "'ZephLoggerName' already exists")));
    EXPECT_EQ(LOGGER, first);
}

TEST_F(LoggerFixture, EventsLoggingWritesTaggedLinesAndNothingWithoutTheLogger) {
    eventsLogging(1, "dropped", "no logger yet");
    ASSERT_TRUE(initializeLoggingSystems());
    eventsLogging(7, "USB", "blocked {not a format}");
    ASSERT_TRUE(flushAllLoggers(std::chrono::seconds(10)));
    EXPECT_EQ(linesOf(paths::kEventsLog).back(), "[TagId:7] [USB] [blocked {not a format}] ");
}

// Holds the single logging worker inside a sink until released, standing in for a disk that
// does not keep up.
class StalledWorker {
public:
    StalledWorker() {
        auto sink = std::make_shared<GateSink>(state_);
        logger_ = makeQueuedLogger("", sink);
        logger_->info("hold");
        std::unique_lock lock(state_->mutex);
        entered_ = state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->entered; });
    }
    ~StalledWorker() { release(); }

    bool holding() const { return entered_; }
    void release() {
        {
            std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    };
    class GateSink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        explicit GateSink(std::shared_ptr<State> state) : state_(std::move(state)) {}

    protected:
        void sink_it_(const spdlog::details::log_msg&) override {
            std::unique_lock lock(state_->mutex);
            state_->entered = true;
            state_->changed.notify_all();
            state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->open; });
        }
        void flush_() override {}

    private:
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<spdlog::logger> logger_;
    bool entered_ = false;
};

TEST_F(LoggerFixture, ABurstBeyondTheQueueDropsTheOldestLinesWithoutBlockingTheWriter) {
    std::shared_ptr<spdlog::logger> events;
    ASSERT_TRUE(logInitForEvents(events, "BurstEvents", root.at(paths::kEventsLog), false, 500ULL << 20, 4));
    ASSERT_TRUE(flushAllLoggers(std::chrono::seconds(10)));
    const std::uint64_t overrunsBefore = logQueueOverruns();

    constexpr int kBurst = 40000;
    StalledWorker stalled;
    ASSERT_TRUE(stalled.holding());
    auto writer = std::async(std::launch::async, [&] {
        for (int i = 0; i < kBurst; ++i) LOG_DEBUG(events, "{}", i);
    });
    const bool writerFinished = writer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    stalled.release();
    ASSERT_TRUE(writerFinished) << "a writer blocked on the full queue";
    ASSERT_TRUE(flushAllLoggers(std::chrono::seconds(30)));

    auto lines = linesOf(paths::kEventsLog);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "{\"key\":\"value\"} ");
    lines.erase(lines.begin());
    ASSERT_GT(lines.size(), 32000u);
    EXPECT_LE(lines.size(), 32768u);
    EXPECT_GE(std::stoi(lines.front()), kBurst - 32768);  // the oldest lines went
    EXPECT_EQ(lines.back(), std::to_string(kBurst - 1) + " ");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ASSERT_LT(std::stoi(lines[i - 1]), std::stoi(lines[i])) << "lines out of order at " << i;
    }
    EXPECT_GE(logQueueOverruns() - overrunsBefore, static_cast<std::uint64_t>(kBurst - 32768));
}

}  // namespace
