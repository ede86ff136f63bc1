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
inline constexpr int kSigIll = 4;
inline constexpr int kSigTrap = 5;
inline constexpr int kSigAbrt = 6;
inline constexpr int kSigEmt = 7;
inline constexpr int kSigFpe = 8;
inline constexpr int kSigKill = 9;
inline constexpr int kSigBus = 10;
inline constexpr int kSigSegv = 11;
inline constexpr int kSigSys = 12;
inline constexpr int kSigPipe = 13;
inline constexpr int kSigAlrm = 14;
inline constexpr int kSigTerm = 15;
inline constexpr int kSigUrg = 16;
inline constexpr int kSigStop = 17;
inline constexpr int kSigTstp = 18;
inline constexpr int kSigCont = 19;
inline constexpr int kSigChld = 20;
inline constexpr int kSigTtin = 21;
inline constexpr int kSigTtou = 22;
inline constexpr int kSigIo = 23;
inline constexpr int kSigXcpu = 24;
inline constexpr int kSigXfsz = 25;
inline constexpr int kSigVtalrm = 26;
inline constexpr int kSigProf = 27;
inline constexpr int kSigWinch = 28;
inline constexpr int kSigInfo = 29;
inline constexpr int kSigUsr1 = 30;
inline constexpr int kSigUsr2 = 31;

// Bits of an open's `fflag`.
inline constexpr std::int32_t kFRead = 0x1;
inline constexpr std::int32_t kFWrite = 0x2;
inline constexpr std::int32_t kOTrunc = 0x400;  // the open empties the file

// An open that can change the file's content: for writing, or emptying it whatever else it asks.
inline constexpr bool opensForChange(std::int32_t fflag) { return (fflag & (kFWrite | kOTrunc)) != 0; }

// Bit of a mount's `f_flags`.
inline constexpr std::uint32_t kMntRdOnly = 0x1;

// The longest path the target system hands over, terminating zero included.
inline constexpr std::size_t kPathMax = 1024;

}  // namespace macos
