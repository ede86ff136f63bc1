#pragma once
// Switches file DLP on and off and keeps the DLP policy engine loaded from the policy document.
// The endpoint feature flag calls initializeFileDLP / stopFileDLP; the minute job and the command
// loop call AppFileDLP::applyPolicy.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "coreUtility/QueueThreadSafe.h"
#include "notifier/ReportRecords.h"

// First successful call: makes the label store's folder and sets the scanner up. Every call:
// starts scanning and reloads the policy. False (logged and reported) when DLP does not run.
bool initializeFileDLP();
// Pauses scanning; the label store and the policy stay as they are.
void stopFileDLP();

// DLP incident records of blocked file opens. After the first successful set-up one thread hands
// each to the notice sink, so the queue does not grow.
extern coreUtility::QueueThreadSafe<ReportingInfo>& g_reportingQueue;

class AppFileDLP {
public:
    static AppFileDLP& getInstance();

    // Reloads the policy engine from a copy of the current policy document.
    void applyPolicy();

    bool AppFileDLPStart(const std::string& unused);
    // Forwards g_reportingQueue for ever.
    static void sendingReport();

    // Linux stand-ins of descriptor and process paths: null or empty when there is no link.
    static char* get_file_path_from_fd(int fd, char* buffer, std::size_t length);
    static std::string getPathFromFd(int fd);
    static std::string get_process_executable_path(pid_t pid);

private:
    AppFileDLP();
};

// Whether the path's extension names a plain-text type (source code counts).
bool is_plain_text_file(const std::string& path);
