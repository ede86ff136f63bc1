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

// The machine's: stat(2) of /dev/console and the user database (getpwuid_r, getpwnam_r). Under
// a relocated root (tests, the run script) the console and the user database are the root's own:
// its /dev/console and its /etc/passwd; a root without them has no console user.
class SystemConsoleUser final : public ConsoleUser {
public:
    // `rootPrefix`: "" for the machine's.
    explicit SystemConsoleUser(std::string rootPrefix = {}) : rootPrefix_(std::move(rootPrefix)) {}

    std::optional<uid_t> consoleOwner() override;
    std::optional<UserEntry> userById(uid_t uid) override;
    std::optional<UserEntry> userByName(const std::string& name) override;

private:
    std::string rootPrefix_;
};

// The machine's instance.
ConsoleUser& systemConsoleUser();

}  // namespace platform
