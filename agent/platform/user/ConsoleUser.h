#pragma once
// Who owns the console, and the user database: the facts the daemon needs to find the signed-in
// user of the machine's screen.

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

struct UserEntry {
    std::string name;
    uid_t uid = 0;
};

class ConsoleUser {
public:
    virtual ~ConsoleUser() = default;
    // The owner uid of /dev/console; nothing when it cannot be read.
    virtual std::optional<uid_t> consoleOwner() = 0;
    virtual std::optional<UserEntry> userById(uid_t uid) = 0;
    virtual std::optional<UserEntry> userByName(const std::string& name) = 0;
};

// The machine's: stat(2) of /dev/console and the user database (getpwuid_r, getpwnam_r).
class SystemConsoleUser final : public ConsoleUser {
public:
    std::optional<uid_t> consoleOwner() override;
    std::optional<UserEntry> userById(uid_t uid) override;
    std::optional<UserEntry> userByName(const std::string& name) override;
};

// The daemon's instance.
ConsoleUser& systemConsoleUser();

}  // namespace platform
