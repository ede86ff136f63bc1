// The feature-flag watcher's and the EDR collector's thread objects, stop flag and wake-up (declared
// in ProcessTables.h). A library of their own: the daemon core, the feature switches and the EDR
// engine all use them, and none of those should have to link the others for that.
#include "Zeph/ProcessTables.h"

std::atomic<bool> g_dlpWatcherStop{false};
std::mutex g_dlpWatcherMtx;
std::condition_variable g_dlpWatcherCv;
std::thread g_dlpWatcherThread;
std::thread g_edrCollectorThread;
