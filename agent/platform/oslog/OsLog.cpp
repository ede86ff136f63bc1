/*
 * Implements the os_log calls on top of syslog. os_log_with_type formats a message once and hands
 * the text to three places in turn: syslog, a mirror file named by an environment variable, and
 * the active capture, if there is one. Handles live in a list that only grows, guarded by its own
 * mutex. A capture shares ownership of its store with a thread that is recording, so the capture
 * may end while that thread still writes.
 */
#include "platform/oslog/OsLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

struct os_log_s {
    std::string subsystem;
    std::string category;
};

namespace zeph::platform::oslog {

struct OsLogCapture::Store {
    mutable std::mutex mutex;
    std::vector<CapturedLine> lines;
};

namespace {

std::mutex& handlesMutex() {
    static std::mutex m;
    return m;
}

// Handles never move or die, like the platform's: a deque keeps element addresses stable.
std::deque<os_log_s>& handles() {
    static std::deque<os_log_s> h;
    return h;
}

std::mutex& captureMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<OsLogCapture::Store>& activeCapture() {
    static std::shared_ptr<OsLogCapture::Store> store;
    return store;
}

// Drops the privacy annotation of each conversion ("%{public}s" -> "%s").
std::string withoutPrivacyAnnotations(const char* format) {
    std::string out;
    // For "%{public}s" the '%' is copied, p jumps to the '}' and the loop's own step moves on to
    // the 's'. Without a closing brace the text is kept as it stands.
    for (const char* p = format; *p != '\0'; ++p) {
        out.push_back(*p);
        if (*p == '%' && p[1] == '{') {
            const char* close = p + 2;
            while (*close != '\0' && *close != '}') ++close;
            if (*close == '}') p = close;
        }
    }
    return out;
}

std::string formatMessage(const char* format, va_list args) {
    const std::string plain = withoutPrivacyAnnotations(format);
    va_list measure;
    // The first vsnprintf uses up its argument list, so measuring needs a copy. "hello" measures
    // 5; the buffer takes 6 for the terminating null and is cut back to 5.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, plain.c_str(), measure);
    va_end(measure);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), plain.c_str(), args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

const char* typeWord(os_log_type_t type) {
    switch (type) {
        case OS_LOG_TYPE_ERROR:
        case OS_LOG_TYPE_FAULT:
            return "error";
        case OS_LOG_TYPE_INFO:
            return "info";
        case OS_LOG_TYPE_DEBUG:
            return "debug";
        default:
            return "default";
    }
}

void writeToSyslog(const os_log_s& log, os_log_type_t type, const std::string& message) {
    // openlog keeps the ident pointer, so it must outlive every later syslog call.
    static const std::string ident = log.subsystem;
    static std::once_flag opened;
    // The subsystem of the first message logged becomes the ident for the whole process; after
    // that, handles are told apart in syslog by the category in the text.
    std::call_once(opened, [] { ::openlog(ident.c_str(), LOG_PID, LOG_DAEMON); });
    const int priority = (type == OS_LOG_TYPE_ERROR || type == OS_LOG_TYPE_FAULT) ? LOG_ERR : LOG_NOTICE;
    ::syslog(priority, "[%s] %s", log.category.c_str(), message.c_str());
}

// One write per line with O_APPEND, so lines from several threads or processes never interleave.
void appendToMirrorFile(os_log_type_t type, const std::string& message) {
    const char* path = std::getenv("ZEPH_BOOTSTRAP_LOG_FILE");
    // The variable is read again for each message; unset or empty turns the mirror off.
    if (path == nullptr || *path == '\0') return;
    std::string line = std::string(typeWord(type)) + ": " + message;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';  // one message, one line
    }
    line.push_back('\n');
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return;
    const ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

void recordInCapture(const os_log_s& log, os_log_type_t type, const std::string& message) {
    std::shared_ptr<OsLogCapture::Store> store;
    {
        std::lock_guard lock(captureMutex());
        // The shared copy keeps the store alive if the capture ends now, and this function never
        // holds the two mutexes together.
        store = activeCapture();
    }
    if (!store) return;
    std::lock_guard lock(store->mutex);
    store->lines.push_back(CapturedLine{log.subsystem, log.category, type, message});
}

}  // namespace

OsLogCapture::OsLogCapture() : store_(std::make_shared<Store>()) {
    std::lock_guard lock(captureMutex());
    activeCapture() = store_;
}

OsLogCapture::~OsLogCapture() {
    std::lock_guard lock(captureMutex());
    // Cleared only by the capture that is still active: if B has replaced A, ending A leaves B
    // recording. Ending B does not bring A back.
    if (activeCapture() == store_) activeCapture().reset();
}

std::vector<CapturedLine> OsLogCapture::lines() const {
    std::lock_guard lock(store_->mutex);
    return store_->lines;
}

}  // namespace zeph::platform::oslog

os_log_t os_log_create(const char* subsystem, const char* category) {
    std::lock_guard lock(zeph::platform::oslog::handlesMutex());
    auto& all = zeph::platform::oslog::handles();
    // Null names become empty strings, since a std::string must not be built from null. A repeated
    // pair gets a new handle, not the earlier one.
    all.push_back(os_log_s{subsystem ? subsystem : "", category ? category : ""});
    return &all.back();
}

bool os_log_type_enabled(os_log_t log, os_log_type_t type) {
    // As on the platform by default: info and debug messages are not kept.
    return log != nullptr && type != OS_LOG_TYPE_INFO && type != OS_LOG_TYPE_DEBUG;
}

void os_log_with_type(os_log_t log, os_log_type_t type, const char* format, ...) {
    // Tested before formatting, so a dropped info or debug message costs no formatting and reaches
    // none of the three outputs.
    if (log == nullptr || format == nullptr || !os_log_type_enabled(log, type)) return;
    va_list args;
    va_start(args, format);
    const std::string message = zeph::platform::oslog::formatMessage(format, args);
    va_end(args);
    zeph::platform::oslog::writeToSyslog(*log, type, message);
    zeph::platform::oslog::appendToMirrorFile(type, message);
    zeph::platform::oslog::recordInCapture(*log, type, message);
}
