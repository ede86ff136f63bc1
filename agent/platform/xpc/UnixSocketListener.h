#pragma once
// The XPC listener stand-in: a Unix-domain stream socket under the path root. Every peer is
// checked before the delegate sees it; a refused peer is closed unread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/xpc/PeerCheck.h"
#include "platform/xpc/UnixSocketConnection.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcFrame.h"

namespace platform::xpc {

// The daemon's Mach service.
inline constexpr std::string_view kVarnSecurityXpcService = "com.varn.security.xpc";

class UnixSocketListener final : public XpcListener {
public:
    UnixSocketListener(std::string socketPath, PeerPolicy policy, std::size_t maxFrameBytes = kMaxFrameBytes);
    ~UnixSocketListener() override;
    UnixSocketListener(const UnixSocketListener&) = delete;
    UnixSocketListener& operator=(const UnixSocketListener&) = delete;

    void setDelegate(Delegate delegate) override;
    // Binds the socket (replacing a stale socket file, never another kind of file), makes it
    // connectable for every local user (the peer check is the gate) and starts accepting.
    bool resume() override;

    const std::string& socketPath() const { return socketPath_; }

private:
    struct Served {
        std::shared_ptr<UnixSocketConnection> connection;
        std::jthread thread;
    };

    bool bindAndListen();
    void acceptLoop(std::stop_token stop);
    void acceptOne(int socketFd);
    void reapFinished();
    bool pause(std::chrono::milliseconds period);

    const std::string socketPath_;
    const PeerPolicy policy_;
    const std::size_t maxFrameBytes_;

    std::mutex mutex_;
    Delegate delegate_;
    bool resumed_ = false;
    bool bound_ = false;
    int listenFd_ = -1;
    int wakeFd_ = -1;             // written once to stop the accept loop
    std::vector<Served> served_;  // touched only by the accept thread, then by the destructor
    std::jthread acceptThread_;
};

// The socket path that stands for a Mach service; empty for a service this build does not offer.
std::string socketPathForMachService(std::string_view machServiceName);

// A listener for one of the daemon's Mach services that admits only the installed tray app;
// nothing for an unknown service.
std::unique_ptr<XpcListener> makeMachServiceListener(std::string_view machServiceName);

}  // namespace platform::xpc
