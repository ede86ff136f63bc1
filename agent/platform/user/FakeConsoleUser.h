/*
 * Answers the ConsoleUser queries from values held in memory, with one mutex guarding both the
 * owner and the users so they can be changed while another thread asks.
 */
#pragma once
// A console owner and a user database that a test sets.

#include <mutex>
#include <vector>

#include "platform/user/ConsoleUser.h"

namespace platform {

class FakeConsoleUser final : public ConsoleUser {
public:
    std::optional<uid_t> consoleOwner() override {
        std::lock_guard lock(mutex_);
        return owner_;
    }
    std::optional<UserEntry> userById(uid_t uid) override {
        std::lock_guard lock(mutex_);
        // Entries are searched in the order they were added, so the first of two with the same uid
        // wins.
        for (const auto& user : users_) {
            if (user.uid == uid) return user;
        }
        return std::nullopt;
    }
    std::optional<UserEntry> userByName(const std::string& name) override {
        std::lock_guard lock(mutex_);
        for (const auto& user : users_) {
            if (user.name == name) return user;
        }
        return std::nullopt;
    }

    void setConsoleOwner(std::optional<uid_t> owner) {
        std::lock_guard lock(mutex_);
        owner_ = owner;
    }
    void addUser(UserEntry user) {
        std::lock_guard lock(mutex_);
        users_.push_back(std::move(user));
    }

private:
    std::mutex mutex_;
    // Empty until set, which reads as a console that cannot be examined.
    std::optional<uid_t> owner_;
    std::vector<UserEntry> users_;
};

}  // namespace platform
