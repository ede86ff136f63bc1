#pragma once
// The one rule for a SQLite store file found damaged (not a database, corrupt, or not a file at
// all): it is moved aside with its side files as "<path>.damaged-<local time>", kept there for
// inspection, and the caller makes a fresh store at the path. A busy or locked store is no damage.

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace coreUtility {

// Damage that a fresh file mends.
inline bool isStoreDamage(int sqliteCode) {
    const int primary = sqliteCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Something other than a regular file at the store's path (a folder, a link, a device): no
// database can be opened there. Nothing at all is no damage.
inline bool isOtherThanRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// SQLite's side files of a store, which belong with it.
inline constexpr std::array<std::string_view, 3> kStoreSideFiles{"-wal", "-shm", "-journal"};

// "<path>.damaged-<local time>", with a number added when that name is taken.
inline std::string damagedAsideName(const std::string& path) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".damaged-" + std::string(stamp, length);
    std::string name = base;
    std::error_code ignored;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(name, ignored)); ++n) {
        name = base + "-" + std::to_string(n);
    }
    return name;
}

struct MovedAside {
    bool moved = false;
    std::string aside;  // where the store went
    std::string error;  // why it could not be moved
};

// Moves the store, then its side files, aside. A connection the caller still holds on it may be
// closed afterwards (SQLite deletes the side files by name on close), and no other may be open.
inline MovedAside moveDamagedStoreAside(const std::string& path) {
    MovedAside result;
    result.aside = damagedAsideName(path);
    std::error_code failure;
    std::filesystem::rename(path, result.aside, failure);
    if (failure) {
        result.error = failure.message();
        return result;
    }
    for (std::string_view side : kStoreSideFiles) {
        const std::string sidePath = path + std::string(side);
        std::error_code ignored;
        if (std::filesystem::exists(std::filesystem::symlink_status(sidePath, ignored))) {
            std::filesystem::rename(sidePath, result.aside + std::string(side), ignored);
        }
    }
    result.moved = true;
    return result;
}

}  // namespace coreUtility
