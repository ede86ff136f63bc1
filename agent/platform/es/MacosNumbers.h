#pragma once
// The target system's numbers for signals, open flags and mount flags. Several differ from the
// Linux ones (SIGSTOP is 17 there, 19 here; SIGUSR1 30 against 10), and Linux headers define
// some of the names as macros, so they live in namespace `macos` under k-names. Code above the
// stand-ins compares what an event carries with these, never with <csignal>'s macros:
//     if (message->event.signal.sig == macos::kSigKill) ...
//     if (open.fflag & macos::kFWrite) ...

#include <cstddef>
#include <cstdint>

namespace macos {

inline constexpr int kSigHup = 1;
inline constexpr int kSigInt = 2;
inline constexpr int kSigQuit = 3;
inline constexpr int kSigKill = 9;
inline constexpr int kSigTerm = 15;
inline constexpr int kSigStop = 17;
inline constexpr int kSigUsr1 = 30;

// Bits of an open's `fflag`.
inline constexpr std::int32_t kFRead = 0x1;
inline constexpr std::int32_t kFWrite = 0x2;

// Bit of a mount's `f_flags`.
inline constexpr std::uint32_t kMntRdOnly = 0x1;

// The longest path the target system hands over, terminating zero included.
inline constexpr std::size_t kPathMax = 1024;

}  // namespace macos
