/*
 * Checks how the socket path follows ZEPH_ROOT, with a scope guard that puts the variable back
 * after each case.
 */
#include "SocketPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears ZEPH_ROOT for one scope.
class RootVariable {
public:
    explicit RootVariable(const std::optional<std::string>& value) {
        // Copied into a string because the pointer from getenv may not survive the setenv below.
        if (const char* old = std::getenv("ZEPH_ROOT")) previous_ = old;
        if (value) {
            ::setenv("ZEPH_ROOT", value->c_str(), 1);
        } else {
            ::unsetenv("ZEPH_ROOT");
        }
    }
    ~RootVariable() {
        if (previous_) {
            ::setenv("ZEPH_ROOT", previous_->c_str(), 1);
        } else {
            ::unsetenv("ZEPH_ROOT");
        }
    }

private:
    // Empty means the variable was unset, which differs from being set to an empty string; the
    // destructor restores either state.
    std::optional<std::string> previous_;
};

TEST(SocketPathTest, LiesUnderTheRootFromTheEnvironment) {
    // Unset, empty and "/" all give the plain path, while "/tmp/r//" loses both slashes.
    const struct {
        std::optional<std::string> root;
        std::string expected;
    } cases[] = {
        {std::nullopt, "/private/tmp/unix_sender_socket"},
        {"", "/private/tmp/unix_sender_socket"},
        {"/", "/private/tmp/unix_sender_socket"},
        {"/tmp/r", "/tmp/r/private/tmp/unix_sender_socket"},
        {"/tmp/r//", "/tmp/r/private/tmp/unix_sender_socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root.value_or("<unset>"));
        RootVariable root(c.root);
        EXPECT_EQ(zirevire::socketPath(), c.expected);
    }
}

}  // namespace
