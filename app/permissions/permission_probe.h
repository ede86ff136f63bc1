#pragma once
// The part of the permission checks that runs system tools: whether the agent's configuration
// profile is installed, and opening a file or a settings page for the user. The host installs
// its probe at start-up; tests install fakes.

#include <QString>

#include <functional>
#include <optional>

class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    // Answers on the main loop; false on any failure.
    virtual void profileInstalled(std::function<void(bool)> done) = 0;
    // Asks the system to open `target` (a file or a URL); the error text when that failed.
    virtual void open(const QString& target, std::function<void(std::optional<QString>)> done) = 0;
};

// The process's probe: the host's, or one that finds nothing and opens nothing.
PermissionProbe& permissionProbe();
void setPermissionProbe(PermissionProbe* probe);  // not owned; nullptr restores the default
