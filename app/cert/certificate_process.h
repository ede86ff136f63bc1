#pragma once
// Every 5 seconds the app logs whether the root certificate is in place (the setup screen does
// the installing), and at shutdown it runs the platform's uninstall step. The ticker only sends
// ticks; each check runs on the main loop, one at a time: ticks that arrive while a check
// waits for its answer are dropped.

#include <QString>

#include <functional>
#include <memory>

#include "app/cert/certificate_installer.h"
#include "app/process/ticker.h"

class AppLogger;

class CertificateProcess {
public:
    static constexpr int kIntervalSeconds = 5;
    using InstallerSource = std::function<std::shared_ptr<CertificateInstaller>()>;

    static CertificateProcess& instance();
    explicit CertificateProcess(AppLogger& logger, InstallerSource installers = &InstallCAFactory::getInstaller);
    ~CertificateProcess();
    CertificateProcess(const CertificateProcess&) = delete;
    CertificateProcess& operator=(const CertificateProcess&) = delete;

    // Starts the ticker (nothing when one runs); a failure is logged and the app goes on without.
    void setupCertificateProcessIsolate();
    // One check, unless one is running. A failing check clears the busy flag and is raised.
    void handleInstallCertificate();
    // The cleanup step: stops the ticker, then starts the uninstall step without waiting for it.
    void dispose();
    void handleUninstallCertificate();

    bool ticking() const { return ticker_ != nullptr; }
    bool busy() const { return busy_; }

private:
    void onMainPort(const PortMessage& message);
    void checked(bool installed);
    void uninstallAnswered(bool removed);

    AppLogger& logger_;
    InstallerSource installers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // answers check it
    std::unique_ptr<Ticker> ticker_;
    unsigned portGeneration_ = 0;  // messages to closed ports carry an older one
    bool busy_ = false;
};
