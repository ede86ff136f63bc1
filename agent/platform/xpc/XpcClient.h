#pragma once
// The app's end of the XPC stand-in: connects to the daemon's socket, makes sure the daemon is
// the one listening (its process runs as root), calls methods and collects the daemon's pushes.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/xpc/XpcFrame.h"

namespace platform::xpc {

class XpcClient {
public:
    struct Options {
        std::string socketPath;
        uid_t daemonUid = 0;  // the user the listening process must run as
        std::size_t maxFrameBytes = kMaxFrameBytes;
    };

    // The daemon's answer to one call: its reply, or the error it sent instead.
    struct Answer {
        std::optional<nlohmann::json> reply;
        std::string error;
    };

    // Nothing (and `error` says why) when the socket cannot be reached or its listener is not the
    // daemon.
    static std::unique_ptr<XpcClient> connect(const Options& options, std::string* error = nullptr);

    ~XpcClient();  // closes and joins the reader
    XpcClient(const XpcClient&) = delete;
    XpcClient& operator=(const XpcClient&) = delete;

    // Calls `method` and waits at most `limit` for its answer; nothing when none came in time or
    // the connection ended.
    std::optional<Answer> call(std::string_view method, nlohmann::json args, std::chrono::milliseconds limit);

    // The next push ({"selector", "args"}) in arrival order, waiting at most `limit`.
    std::optional<nlohmann::json> nextEvent(std::chrono::milliseconds limit);

    // True once the daemon closed the connection (or it failed), waiting at most `limit`.
    bool waitUntilClosed(std::chrono::milliseconds limit);
    bool connected() const;

    // Ends the connection from this side.
    void close();

private:
    XpcClient(int socketFd, std::size_t maxFrameBytes);
    void readLoop();

    const int fd_;
    const std::size_t maxFrameBytes_;
    std::mutex writeMutex_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    std::int64_t nextId_ = 1;
    std::map<std::int64_t, std::optional<Answer>> waiting_;  // calls without their answer yet
    std::deque<nlohmann::json> events_;
    std::jthread reader_;
};

}  // namespace platform::xpc
