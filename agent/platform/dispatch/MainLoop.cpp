/*
 * Parks the calling thread; the loop sends it back to waiting after spurious wakeups.
 */
#include "platform/dispatch/MainLoop.h"

#include <condition_variable>
#include <mutex>

namespace platform {

void runMainLoopForever() {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    for (;;) never.wait(lock);
}

}  // namespace platform
