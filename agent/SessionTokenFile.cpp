#include "SessionTokenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileReplace.h"
#include "coreUtility/JsonFile.h"
#include "log.h"

namespace sessionTokenFile {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

}  // namespace

bool writeAtomically(const std::string& path, const std::string& content, std::string& error) {
    return fileReplace::replaceFileContent(path, content, error, kOwnerOnly);
}

void tightenPermissions(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777 & ~kOwnerOnly) != 0) {
        if (::fchmod(fd, kOwnerOnly) == 0) {
            LOG_INFO(LOGGER, "Tightened the permissions of [{}] to 0600", path);
        } else {
            LOG_ERROR(LOGGER, "Couldn't tighten the permissions of [{}]: {}", path, std::strerror(errno));
        }
    }
    ::close(fd);
}

ReadFailure read(const std::string& path, nlohmann::json& out, std::string& reason) {
    coreUtility::JsonFileFailure failure;
    if (coreUtility::parseJsonFile(path, out, failure)) return ReadFailure::None;
    if (failure.step == coreUtility::JsonFileFailure::Step::Open) {
        reason = failure.detail;
        return failure.missing ? ReadFailure::Missing : ReadFailure::Unreadable;
    }
    // The parser's words could still describe the byte it stopped at; its position is enough.
    reason = failure.byte > 0 ? "not valid JSON (parsing stopped at byte " + std::to_string(failure.byte) + ")"
                              : failure.detail;
    return ReadFailure::Invalid;
}

nlohmann::json readForUpdate(const std::string& path) {
    nlohmann::json stored;
    std::string reason;
    switch (read(path, stored, reason)) {
        case ReadFailure::None:
            if (stored.is_object()) return stored;
            break;
        case ReadFailure::Missing:
            break;
        case ReadFailure::Unreadable:
            LOG_ERROR(LOGGER, "Failed to open file for reading: {} ({})", path, reason);
            break;
        case ReadFailure::Invalid:
            LOG_ERROR(LOGGER, "Error reading JSON to file: {}: {}", path, reason);
            break;
    }
    return nlohmann::json::object();
}

}  // namespace sessionTokenFile
