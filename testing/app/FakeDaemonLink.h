#pragma once
// The daemon's end of the app link for tests without root: a Unix-socket server on the shared
// frame codec that answers requests as scripted, sends pushes and raw bytes, drops the client,
// stops listening and listens again. One client at a time; its own thread does all socket work.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/xpc/XpcFrame.h"

class FakeDaemonLink {
public:
    // Listens at `socketPath` (replacing a stale socket file).
    explicit FakeDaemonLink(std::string socketPath);
    ~FakeDaemonLink();
    FakeDaemonLink(const FakeDaemonLink&) = delete;
    FakeDaemonLink& operator=(const FakeDaemonLink&) = delete;

    const std::string& path() const { return path_; }

    // How requests with `selector` are answered: {"id","reply"}, {"id","error"}, or never. An
    // unscripted selector gets the error "unknown method", but for the ping, which is answered.
    void answer(const std::string& selector, nlohmann::json reply);
    void fail(const std::string& selector, const std::string& error);
    void stayQuiet(const std::string& selector);

    // Sends {"event": event}, or bytes as they are, to the current client; returns before the
    // bytes are written (in order with every later command).
    void push(const nlohmann::json& event);
    void sendRaw(std::string bytes);
    // `body` as it is (any bytes, valid JSON or not) behind its length: one frame for `sendRaw`.
    static std::string framed(const std::string& body);
    // Closes the current client's connection.
    void dropClient();
    // Closes every new client at once, as the daemon does with a peer it does not admit.
    void refuseClients(bool refuse) { refusing_ = refuse; }
    // Stops listening and drops the client (the daemon is gone); `listen` starts again.
    void stopListening();
    void listen();

    // Clients accepted so far (each may have gone again).
    int connections() const;
    bool waitForConnections(int count, std::chrono::milliseconds limit) const;
    bool waitUntilNoClient(std::chrono::milliseconds limit) const;
    // Requests received so far but pings, each {"method","args"}.
    std::vector<nlohmann::json> requests() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

private:
    struct Script {
        enum class Kind { Reply, Error, Quiet } kind;
        nlohmann::json value;
    };

    void run();
    void enqueue(std::function<void()> command);  // runs on the server thread
    void post(std::function<void()> command);     // the same, and waits for it
    void openListener();
    void closeClient();
    void readClient();
    void write(const std::string& bytes);

    const std::string path_;
    int wake_[2] = {-1, -1};
    int listenFd_ = -1;  // server thread only
    int clientFd_ = -1;  // server thread only
    std::optional<platform::xpc::FrameDecoder> decoder_;  // server thread only

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::function<void()>> commands_;
    std::map<std::string, Script> scripts_;
    std::vector<nlohmann::json> requests_;
    int connections_ = 0;
    bool clientConnected_ = false;
    bool stopping_ = false;
    std::atomic<bool> refusing_{false};
    std::thread thread_;
};
