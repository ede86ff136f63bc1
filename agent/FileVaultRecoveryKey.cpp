#include "FileVaultRecoveryKey.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/io/FileDescriptor.h"
#include "platform/io/WriteAll.h"

namespace {

constexpr off_t kSizeWhenUnknown = 4096;

}  // namespace

std::optional<std::string> parseRecoveryKey(std::string_view plistText) {
    static const RE2 pattern(R"((?i)<key>\s*RecoveryKey\s*</key>\s*<string>\s*([^<]+?)\s*</string>)");
    std::string key;
    if (!RE2::PartialMatch(plistText, pattern, &key)) return std::nullopt;
    return key;
}

bool wipeAndRemove(const std::string& path) {
    // Zeros go into the file itself (no truncation, no new file), so every name of it reads zeros.
    platform::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.valid()) {
        struct stat info {};
        off_t size = (::fstat(file.get(), &info) == 0) ? info.st_size : 0;
        if (size <= 0) size = kSizeWhenUnknown;
        const std::string zeros(4096, '\0');
        for (off_t left = size; left > 0;) {
            const auto chunk = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(zeros.size())));
            if (!platform::writeAll(file.get(), std::string_view(zeros.data(), chunk))) break;
            left -= static_cast<off_t>(chunk);
        }
        ::fsync(file.get());
    }
    return ::unlink(path.c_str()) == 0;
}
