#pragma once
// A vnode dispatch source: watches one open file and delivers what happened to it, as a mask of
// DISPATCH_VNODE_* bits, to a handler on a serial queue. The descriptor stays the caller's; the
// usual pattern closes it in the cancel handler.
//
// The bits carry the platform's numbers. This Linux build watches the descriptor's file with
// inotify: a write is WRITE (plus EXTEND when the file grew), the file losing its last name is
// DELETE, a move is RENAME.

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/SerialQueue.h"

inline constexpr unsigned long DISPATCH_VNODE_DELETE = 0x1;
inline constexpr unsigned long DISPATCH_VNODE_WRITE = 0x2;
inline constexpr unsigned long DISPATCH_VNODE_EXTEND = 0x4;
inline constexpr unsigned long DISPATCH_VNODE_RENAME = 0x20;

namespace platform {

class VnodeSource {
public:
    using EventHandler = std::function<void(unsigned long eventMask)>;
    using CancelHandler = std::function<void()>;

    // A source for the events in `mask` on the file open as `fd`, delivering on `queue` (which
    // must outlive the source); nullptr when the file cannot be watched.
    static std::unique_ptr<VnodeSource> create(int fd, unsigned long mask, SerialQueue& queue);

    ~VnodeSource();  // cancels
    VnodeSource(const VnodeSource&) = delete;
    VnodeSource& operator=(const VnodeSource&) = delete;

    void setEventHandler(EventHandler handler);
    void setCancelHandler(CancelHandler handler);

    // Starts delivery; a second call does nothing.
    void resume();

    // Stops delivery for good: events still waiting on the queue are dropped and the cancel
    // handler is queued behind them. Safe from the event handler itself, and repeatable.
    void cancel();

private:
    struct Shared;
    VnodeSource(int fd, unsigned long mask, SerialQueue& queue, int inotifyFd, int stopFd);
    void watch();
    unsigned long translate(unsigned int inotifyMask);

    const int fd_;
    const unsigned long mask_;
    SerialQueue& queue_;
    const int inotifyFd_;
    const int stopFd_;  // eventfd that ends the watching thread
    long long lastSize_ = 0;
    std::shared_ptr<Shared> shared_;
    std::mutex controlMutex_;  // resume and cancel may come from different threads
    std::thread watcher_;
    bool resumed_ = false;
    bool cancelled_ = false;
};

}  // namespace platform
