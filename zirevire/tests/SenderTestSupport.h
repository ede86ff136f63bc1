#pragma once
// Test helpers for the socket sender: capturing standard output, a real socket client, and
// signals aimed at the thread under test.

#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zirevire::testing {

// Redirects file descriptor 1 to a temporary file while alive; text() ends the capture.
class CapturedStdout {
public:
    CapturedStdout();
    ~CapturedStdout();
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    // Restores standard output (once) and returns everything written meanwhile.
    std::string text();

private:
    void restore();

    int savedFd_ = -1;
    int captureFd_ = -1;
    std::string captured_;
};

// Splits output into its lines; the last line must end with a newline to count.
std::vector<std::string> linesOf(const std::string& text);

// Connects to a Unix socket path from its own thread, retrying until the server listens
// (bounded), then either reads to end of stream or hangs up at once.
class SocketClient {
public:
    enum class Mode { ReadToEnd, HangUpAtOnce };
    struct Result {
        bool connected = false;
        bool reachedEnd = false;  // end of stream seen before the time limit
        std::string received;
    };

    SocketClient(std::string path, Mode mode);
    ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    Result finish();  // waits for the client thread

private:
    void run();

    std::string path_;
    Mode mode_;
    Result result_;
    std::thread thread_;
};

// Sends `signal` to one thread every `periodMs` until destroyed.
class PeriodicSignal {
public:
    PeriodicSignal(pthread_t target, int signal, int periodMs);
    ~PeriodicSignal();
    PeriodicSignal(const PeriodicSignal&) = delete;
    PeriodicSignal& operator=(const PeriodicSignal&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Connects a client to a listening socket path at once; -1 on failure.
int connectTo(const std::string& path);

// Creates a listening Unix stream socket at `path`; -1 on failure.
int listenAt(const std::string& path);

}  // namespace zirevire::testing
