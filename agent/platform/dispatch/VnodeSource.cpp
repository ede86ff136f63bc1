/*
 * Turns inotify events on an open descriptor into dispatch-style vnode events delivered on a
 * serial queue. After create and the handler setters, resume starts a thread that polls the
 * inotify descriptor and an eventfd, translates what it read and queues a task for each batch that
 * matches the mask. cancel wakes that thread through the eventfd, joins it and queues the cancel
 * handler. Queued tasks hold the shared handler block rather than the source, so they can run
 * after the source is gone.
 */
#include "platform/dispatch/VnodeSource.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/signal/AlternateSignalStack.h"

namespace platform {

struct VnodeSource::Shared {
    std::mutex mutex;
    EventHandler eventHandler;
    CancelHandler cancelHandler;
    bool cancelled = false;
};

std::unique_ptr<VnodeSource> VnodeSource::create(int fd, unsigned long mask, SerialQueue& queue) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) return nullptr;
    const int inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd < 0) return nullptr;
    // The descriptor's own entry in /proc names the open file itself, even after it lost its name.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::inotify_add_watch(inotifyFd, self.c_str(), IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        ::close(inotifyFd);
        return nullptr;
    }
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        ::close(inotifyFd);
        return nullptr;
    }
    std::unique_ptr<VnodeSource> source(new VnodeSource(fd, mask, queue, inotifyFd, stopFd));
    source->lastSize_ = static_cast<long long>(info.st_size);
    return source;
}

VnodeSource::VnodeSource(int fd, unsigned long mask, SerialQueue& queue, int inotifyFd, int stopFd)
    : fd_(fd), mask_(mask), queue_(queue), inotifyFd_(inotifyFd), stopFd_(stopFd), shared_(std::make_shared<Shared>()) {}

VnodeSource::~VnodeSource() {
    cancel();
    ::close(inotifyFd_);
    ::close(stopFd_);
}

void VnodeSource::setEventHandler(EventHandler handler) {
    std::lock_guard lock(shared_->mutex);
    shared_->eventHandler = std::move(handler);
}

void VnodeSource::setCancelHandler(CancelHandler handler) {
    std::lock_guard lock(shared_->mutex);
    shared_->cancelHandler = std::move(handler);
}

void VnodeSource::resume() {
    std::lock_guard control(controlMutex_);
    if (resumed_ || cancelled_) return;
    resumed_ = true;
    watcher_ = std::thread([this] { watch(); });
}

void VnodeSource::cancel() {
    std::lock_guard control(controlMutex_);
    // Later calls stop here, so the cancel handler is queued once, even when the destructor
    // follows an explicit cancel.
    if (cancelled_) return;
    cancelled_ = true;
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        // Adding 1 to the eventfd counter makes it readable, which ends the watcher's unbounded
        // poll.
        [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
        // The watching thread never waits for the queue, so joining it from a handler is safe.
        watcher_.join();
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->cancelled = true;
    }
    // The serial queue runs this after event tasks queued earlier, and the watcher is already
    // joined, so the cancel handler can close the watched descriptor without that thread still
    // using it. Moving one handler out and clearing the other releases what they captured.
    queue_.async([shared = shared_] {
        CancelHandler handler;
        {
            std::lock_guard lock(shared->mutex);
            handler = std::move(shared->cancelHandler);
            shared->eventHandler = nullptr;
        }
        if (handler) handler();
    });
}

void VnodeSource::watch() {
    const AlternateSignalStack crashStack;
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stop is checked first, so inotify events still pending at cancellation are left unread.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        unsigned int seen = 0;
        // Drains the non-blocking descriptor until read has nothing left, merging the masks:
        // several writes in a row can become a single handler call.
        for (;;) {
            const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
            if (length <= 0) break;
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                seen |= event->mask;
                // Records vary in length: a name of event->len bytes follows the header, so the
                // step must include it.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        const unsigned long events = translate(seen) & mask_;
        if (events == 0) continue;
        queue_.async([shared = shared_, events] {
            EventHandler handler;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->cancelled) return;
                handler = shared->eventHandler;
            }
            if (handler) handler(events);
        });
    }
}

unsigned long VnodeSource::translate(unsigned int inotifyMask) {
    unsigned long events = 0;
    struct stat info {};
    const bool known = ::fstat(fd_, &info) == 0;
    if (inotifyMask & IN_MODIFY) {
        events |= DISPATCH_VNODE_WRITE;
        // Growth is judged against the size at the previous batch: going from 100 to 150 bytes
        // gives WRITE and EXTEND, then a cut to 40 gives WRITE alone and 40 becomes the new base.
        if (known && static_cast<long long>(info.st_size) > lastSize_) events |= DISPATCH_VNODE_EXTEND;
    }
    if (known) lastSize_ = static_cast<long long>(info.st_size);
    // While the descriptor is open, unlinking the file shows only as a change of its link count.
    if ((inotifyMask & IN_DELETE_SELF) || ((inotifyMask & IN_ATTRIB) && known && info.st_nlink == 0)) {
        events |= DISPATCH_VNODE_DELETE;
    }
    if (inotifyMask & IN_MOVE_SELF) events |= DISPATCH_VNODE_RENAME;
    return events;
}

}  // namespace platform
