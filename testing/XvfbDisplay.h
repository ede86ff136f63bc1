#pragma once
// A private X server for tests that need a real window system: Xvfb on a display number it
// picks itself (-displayfd), so tests running side by side never share or race for one.
// Xvfb has no compositor; a test that needs one claims the compositor selection itself.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace zeph::testing {

class XvfbDisplay {
public:
    // Starts Xvfb with one screen of `screen` ("1280x800x24"); nothing when Xvfb is missing or
    // did not report its display within `limit`.
    static std::optional<XvfbDisplay> start(const std::string& screen = "1280x800x24",
                                            std::chrono::milliseconds limit = std::chrono::seconds(20));
    ~XvfbDisplay();  // stops and reaps the server
    XvfbDisplay(XvfbDisplay&& other) noexcept;
    XvfbDisplay& operator=(XvfbDisplay&&) = delete;
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":<n>", for DISPLAY.
    const std::string& name() const { return name_; }

private:
    XvfbDisplay(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace zeph::testing
