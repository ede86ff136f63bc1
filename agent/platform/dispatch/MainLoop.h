#pragma once
// The end of start-up: the main thread hands itself over for good, as with dispatch_main. The
// daemon's work then runs on its queues and threads until the process ends.

namespace platform {

[[noreturn]] void runMainLoopForever();

}  // namespace platform
