#include "coreUtility/JsonFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/io/FileDescriptor.h"

namespace coreUtility {

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& out, std::string& error) {
    platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return false;
    }
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        error = "too large (" + std::to_string(info.st_size) + " bytes, at most " + std::to_string(maxBytes) + ")";
        return false;
    }
    std::string content;
    content.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        // A file that grows while it is read is read up to one byte past the cap, to notice it.
        if (filled == content.size()) {
            if (content.size() > maxBytes) {
                error = "too large (more than " + std::to_string(maxBytes) + " bytes)";
                return false;
            }
            content.resize(std::min(maxBytes + 1, std::max<std::size_t>(content.size() * 2, 4096)));
        }
        const ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maxBytes) {
        error = "too large (more than " + std::to_string(maxBytes) + " bytes)";
        return false;
    }
    content.resize(filled);
    out = std::move(content);
    return true;
}

bool parseJsonFile(const std::string& path, nlohmann::json& out, JsonFileFailure& failure,
                   const boundedJson::Limits& limits) {
    std::string text;
    std::string error;
    if (!readRegularFile(path, limits.maxBytes, text, error)) {
        struct stat info {};
        const bool missing = ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
        failure = {JsonFileFailure::Step::Open, error, 0, missing};
        return false;
    }
    boundedJson::Refusal refusal;
    if (!boundedJson::parse(text, limits, out, refusal)) {
        failure = {JsonFileFailure::Step::Parse, refusal.detail, refusal.byte};
        return false;
    }
    return true;
}

bool getJsonFromFile(const std::string& path, nlohmann::json& out, std::string& error) {
    JsonFileFailure failure;
    if (parseJsonFile(path, out, failure)) return true;
    error = failure.step == JsonFileFailure::Step::Open
                ? "Couldn't open the file [" + path + "] for reading. Error: " + failure.detail
                : "Exception occured while parsing file [" + path + "]. Error: " + failure.detail;
    return false;
}

bool getJsonStrFromFile(const std::string& path, std::string& out, std::string& error) {
    std::string reason;
    if (readRegularFile(path, boundedJson::kFileMaxBytes, out, reason)) return true;
    error = "Couldn't open the file for reading! file: " + path + " (" + reason + ")";
    return false;
}

}  // namespace coreUtility
