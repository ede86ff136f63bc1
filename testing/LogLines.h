#pragma once
// Puts a synchronous, thread-safe capturing logger behind one of the daemon's logger handles for
// the life of the object, so a test can wait (boundedly) for a line a worker thread writes.
// Install it before the code under test exists and let it go after that code is gone.

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zeph::testing {

// Forms of a captured line: "[<level>] <message>" (the default), or the message alone.
inline constexpr const char* kLevelAndMessage = "[%l] %v";
inline constexpr const char* kMessageOnly = "%v";

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() const {
        std::lock_guard lock(linesMutex_);
        return lines_;
    }

    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds limit) const {
        std::unique_lock lock(linesMutex_);
        return changed_.wait_for(lock, limit, [&] { return predicate(lines_); });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t text;
        formatter_->format(message, text);
        std::string line = fmt::to_string(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        {
            std::lock_guard lock(linesMutex_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }
    void flush_() override {}

private:
    mutable std::mutex linesMutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

class LogLines {
public:
    explicit LogLines(std::shared_ptr<spdlog::logger>& handle, const std::string& lineForm = kLevelAndMessage)
        : handle_(handle), previous_(handle) {
        sink_ = std::make_shared<CaptureSink>();
        sink_->set_pattern(lineForm);
        auto logger = std::make_shared<spdlog::logger>("test-capture", sink_);
        logger->set_level(spdlog::level::trace);
        handle_ = std::move(logger);
    }
    ~LogLines() { handle_ = previous_; }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> lines() const { return sink_->lines(); }

    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    std::size_t count(const std::string& part) const { return countIn(lines(), part); }

    // Waits until `times` lines contain `part`.
    bool waitFor(const std::string& part, std::size_t times = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return sink_->waitFor([&](const std::vector<std::string>& all) { return countIn(all, part) >= times; }, limit);
    }

private:
    static std::size_t countIn(const std::vector<std::string>& all, const std::string& part) {
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    std::shared_ptr<spdlog::logger>& handle_;
    std::shared_ptr<spdlog::logger> previous_;
    std::shared_ptr<CaptureSink> sink_;
};

}  // namespace zeph::testing
