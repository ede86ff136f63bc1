/*
 * Starts and pauses file scanning, reloads the policy engine, and forwards queued incident records
 * to the notice sink. The first start configures the FileMonitor singleton, initializes it and
 * launches the forwarder thread; later starts skip that and only resume scanning and reload the
 * policy. Records travel from g_reportingQueue through that one detached thread to the sink. The
 * remaining functions stand apart from this: they read paths from /proc links and judge a file
 * name by its extension.
 */
#include "dlp/appFileDLP.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

#include "dlp/DlpPolicyEngine.h"
#include "dlp/FileMonitor.h"
#include "globalConfigs.h"
#include "log.h"
#include "notifier.h"
#include "notifier/NoticeSink.h"
#include "paths/ZephPaths.h"
#include "platform/io/MakeFolder.h"

// Never destroyed: the forwarder waits on it for ever and the process exits without joining it,
// and destroying a condition variable with a waiter blocks the exit.
coreUtility::QueueThreadSafe<ReportingInfo>& g_reportingQueue = *new coreUtility::QueueThreadSafe<ReportingInfo>();

namespace {

// One forwarder for the life of the process, detached: exit does not wait on its blocking pop.
void startReportForwarder() {
    // Both initializeFileDLP and AppFileDLPStart come here, and a second thread would compete for
    // the same queue, so only the first call launches one.
    static std::once_flag started;
    std::call_once(started, [] { std::thread(&AppFileDLP::sendingReport).detach(); });
}

void setUpFileMonitor(FileMonitor& monitor) {
    const std::string folder = zeph::paths::resolve(zeph::paths::kFileLabelDbDir);
    std::string ignored;
    // The mode passed here concerns a new folder; the chown and chmod that follow also bring an
    // existing one to root ownership and 0755.
    platform::makeFolder(folder, 0755, ignored);
    // Results ignored: a folder that cannot be made shows up as the store failing to open.
    (void)::chown(folder.c_str(), 0, 0);
    (void)::chmod(folder.c_str(), 0755);

    // The paths must be set before init(), which the caller runs right after this. Skip rules and
    // pre-scan settings come from the same JSON file.
    monitor.setInitialScanPaths({zeph::paths::resolve("/Users/")});
    monitor.setDatabasePath(zeph::paths::resolve(zeph::paths::kFileLabelDb));
    const std::string dbJson = zeph::paths::resolve(zeph::paths::kDbJson);
    monitor.setSkipPath(dbJson);
    monitor.setPreScanConfigPath(dbJson);
}

}  // namespace

bool initializeFileDLP() {
    static std::atomic<bool> fileDlpSetupDone{false};
    std::string error;
    try {
        FileMonitor& monitor = FileMonitor::getInstance();
        if (!fileDlpSetupDone) {
            setUpFileMonitor(monitor);
            if (!monitor.init(error)) {
                LOG_ERROR(LOGGER, "Failed to initialize File Monitor: {}", error);
                notifier::notifyToSentry("[DLP] File Monitor init failed: " + error);
                return false;
            }
            // Set only after init() succeeded, so a failed set-up is tried in full again on the
            // next call, while a later failure of startScanning does not repeat it.
            fileDlpSetupDone = true;
            startReportForwarder();
        }
        if (monitor.startScanning(error)) {
            // On first use getInstance() already loads the policy in its constructor; this call is
            // what refreshes it when scanning resumes later.
            AppFileDLP::getInstance().applyPolicy();
            LOG_INFO(LOGGER, "File DLP started/resumed successfully");
            return true;
        }
        LOG_ERROR(LOGGER, "File Monitor startScanning failed: {}", error);
        notifier::notifyToSentry("[DLP] File Monitor startScanning failed: " + error);
        return false;
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Failed to start File DLP: {}", e.what());
        notifier::notifyToSentry(std::string("[DLP] initializeFileDLP exception: ") + e.what());
        return false;
    }
}

// The set-up flag stays set, so the next initializeFileDLP only restarts scanning. Exceptions end
// here, logged and reported, and do not reach the caller.
void stopFileDLP() {
    try {
        FileMonitor::getInstance().stopScanning();
        LOG_INFO(LOGGER, "File DLP paused (scanning stopped)");
    } catch (const std::exception& e) {
        LOG_ERROR(LOGGER, "Exception while stopping File DLP: {}", e.what());
        notifier::notifyToSentry(std::string("[DLP] stopFileDLP exception: ") + e.what());
    }
}

AppFileDLP& AppFileDLP::getInstance() {
    static AppFileDLP instance;
    return instance;
}

// Whoever asks for the instance first gets an engine that has already been through a reload.
AppFileDLP::AppFileDLP() { applyPolicy(); }

void AppFileDLP::applyPolicy() {
    qorv::dlp_engine::DlpPolicyEngine::instance().reload(GlobalConfigs::getInstance()->getJsonConfigRef());
}

bool AppFileDLP::AppFileDLPStart(const std::string& /*unused*/) {
    applyPolicy();
    startReportForwarder();
    return true;
}

void AppFileDLP::sendingReport() {
    for (;;) {
        ReportingInfo record = g_reportingQueue.pop_and_front();
        // An exception leaving a detached thread's function would terminate the process. Here it
        // costs one record, which is not queued again, and the loop goes on to the next.
        try {
            noticeSink().report(std::move(record));
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER, "DLP report forwarding failed: {}", e.what());
        } catch (...) {
            LOG_ERROR(LOGGER, "DLP report forwarding failed: {}", "unknown exception");
        }
    }
}

char* AppFileDLP::get_file_path_from_fd(int fd, char* buffer, std::size_t length) {
    if (buffer == nullptr || length == 0) return nullptr;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminator, so one byte is held back for it: a buffer of 10 takes at most
    // 9 bytes of the path.
    const ssize_t got = ::readlink(link.c_str(), buffer, length - 1);
    if (got < 0) return nullptr;
    buffer[got] = '\0';
    return buffer;
}

// For a pipe or socket the link holds a label such as "pipe:[1234]" rather than a path, and that
// text is returned as it is.
std::string AppFileDLP::getPathFromFd(int fd) {
    std::array<char, 4096> buffer{};
    const char* path = get_file_path_from_fd(fd, buffer.data(), buffer.size());
    return path == nullptr ? std::string() : std::string(path);
}

std::string AppFileDLP::get_process_executable_path(pid_t pid) {
    std::array<char, 4096> buffer{};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t got = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (got < 0) return {};
    // Built from the returned length, so this buffer needs no terminator. The link cannot be read
    // once the process is gone, which gives an empty string.
    return std::string(buffer.data(), static_cast<std::size_t>(got));
}

bool is_plain_text_file(const std::string& path) {
    // Extensions of types that conform to plain text: text, logs, Markdown and source code.
    static constexpr std::string_view kPlainTextExtensions[] = {
        "txt", "text", "log", "md", "markdown", "c", "h", "cc", "cp", "cpp", "cxx", "c++", "hh", "hpp", "hxx",
        "m", "mm", "swift", "java", "js", "py", "rb", "pl", "pm", "php", "sh", "bash", "zsh", "csh", "ksh",
        "go", "rs", "s", "asm", "f", "for", "f90", "pas", "ada", "lua", "tcl", "applescript"};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // The dot must lie in the last component and have something after it: "/src.d/readme" and
    // "notes." have no extension, while "/home/.txt" counts as "txt".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return false;
    std::string extension = path.substr(dot + 1);
    // "Main.CPP" is looked up as "cpp". The lambda takes unsigned char because std::tolower is
    // undefined for negative values, which bytes of non-ASCII names can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(std::begin(kPlainTextExtensions), std::end(kPlainTextExtensions), extension) !=
           std::end(kPlainTextExtensions);
}
