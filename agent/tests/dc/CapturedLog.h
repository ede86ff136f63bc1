#pragma once
// Puts a synchronous in-memory logger behind one of the daemon's logger handles for the life of
// the object, so a test reads the exact lines a part wrote ("[level] message").

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zeph::testing {

class CapturedLog {
public:
    explicit CapturedLog(std::shared_ptr<spdlog::logger>& handle) : handle_(handle), previous_(handle) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_pattern("[%l] %v");
        auto logger = std::make_shared<spdlog::logger>("captured", std::move(sink));
        logger->set_level(spdlog::level::trace);
        handle_ = std::move(logger);
    }
    ~CapturedLog() { handle_ = previous_; }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const {
        std::istringstream text(stream_.str());
        std::vector<std::string> result;
        for (std::string line; std::getline(text, line);) result.push_back(line);
        return result;
    }

    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    // Lines that contain `part` anywhere.
    std::size_t count(const std::string& part) const {
        const auto all = lines();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    void clear() { stream_.str({}); }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger>& handle_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace zeph::testing
