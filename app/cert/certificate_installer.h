#pragma once
// Installing the root certificate is the daemon's work (on the user's click in setup); the app
// only asks whether it is in place and, at shutdown, runs the platform's uninstall step.

#include <functional>
#include <memory>

class CertificateInstaller {
public:
    using Done = std::function<void(bool)>;

    virtual ~CertificateInstaller() = default;
    // Each answer arrives once, on the main loop, possibly after the installer is gone.
    virtual void isInstalled(Done done) = 0;
    virtual void uninstall(Done done) = 0;
};

class InstallCAFactory {
public:
    // This platform's installer, new on every call.
    static std::shared_ptr<CertificateInstaller> getInstaller();
};
