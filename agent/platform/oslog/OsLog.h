#pragma once
// Stand-in for the unified OS log: the few calls the daemon makes, with the platform's names and
// type values. On this build a message goes to syslog (ident = the subsystem, the category in the
// text), to the file named by ZEPH_BOOTSTRAP_LOG_FILE when that is set (so whole-process tests
// can read it), and to an in-process capture while a test holds one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum os_log_type_t : std::uint8_t {
    OS_LOG_TYPE_DEFAULT = 0x00,
    OS_LOG_TYPE_INFO = 0x01,
    OS_LOG_TYPE_DEBUG = 0x02,
    OS_LOG_TYPE_ERROR = 0x10,
    OS_LOG_TYPE_FAULT = 0x11,
};

struct os_log_s;
// A handle lives for the whole process; the caller never releases it.
using os_log_t = os_log_s*;

os_log_t os_log_create(const char* subsystem, const char* category);
bool os_log_type_enabled(os_log_t log, os_log_type_t type);

// printf-style; a privacy annotation after '%' ("%{public}s") is accepted and ignored.
void os_log_with_type(os_log_t log, os_log_type_t type, const char* format, ...);

namespace zeph::platform::oslog {

struct CapturedLine {
    std::string subsystem;
    std::string category;
    os_log_type_t type = OS_LOG_TYPE_DEFAULT;
    std::string message;

    bool isError() const { return type == OS_LOG_TYPE_ERROR || type == OS_LOG_TYPE_FAULT; }
};

// While alive, records every OS-log message of the process (for tests). One at a time: a newer
// capture replaces an older one until it ends.
class OsLogCapture {
public:
    OsLogCapture();
    ~OsLogCapture();
    OsLogCapture(const OsLogCapture&) = delete;
    OsLogCapture& operator=(const OsLogCapture&) = delete;

    std::vector<CapturedLine> lines() const;

    struct Store;

private:
    std::shared_ptr<Store> store_;
};

}  // namespace zeph::platform::oslog
