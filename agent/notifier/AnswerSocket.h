#pragma once
// The legacy Unix-socket answer path: for each payload a listening socket is made at a fixed
// path, one client that passes the peer check receives the payload and one NUL byte, and the
// socket is closed. Payloads are served one after another on a thread of their own, so the
// notify thread never waits for a client that may never come.

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "notifier/DropOldestQueue.h"

namespace notifier_app {

// True when the connected client may receive the payload; the client's socket is given.
using AnswerPeerCheck = std::function<bool(int clientFd)>;

// The peer check of the XPC service: the installed tray app only.
AnswerPeerCheck installedAppPeerCheck();

class AnswerSocket {
public:
    AnswerSocket(std::string socketPath, AnswerPeerCheck peerCheck, std::size_t queueCapacity = 16);
    ~AnswerSocket();  // stops waiting for clients; a payload not yet served is dropped
    AnswerSocket(const AnswerSocket&) = delete;
    AnswerSocket& operator=(const AnswerSocket&) = delete;

    // Queues a payload for the serving thread; returns at once.
    void post(std::string payload);

    // Serves one payload on the calling thread: returns once a client that passes the check has
    // been sent it, a step failed, or stop() was called.
    void serveOne(const std::string& payload);

    // Ends a wait for a client in serveOne and the serving thread.
    void stop();

private:
    void run();
    // Waits for a connection on `listenFd`; nothing once stopped.
    std::optional<int> acceptClient(int listenFd);

    const std::string socketPath_;
    const AnswerPeerCheck peerCheck_;
    notifier_queue::DropOldestQueue<std::string> payloads_;
    int wakeFds_[2] = {-1, -1};  // a byte on the write end ends every wait
    std::thread server_;
};

}  // namespace notifier_app
