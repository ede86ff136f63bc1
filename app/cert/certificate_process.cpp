/*
 * Runs a periodic certificate check from ticker messages and starts the uninstall step at
 * shutdown. A tick passes through `onMainPort` to `handleInstallCertificate`, which asks a new
 * installer, and the answer ends in `checked`. Two guards protect late callbacks: `alive_` tells
 * whether the object still exists, and `portGeneration_` whether the message belongs to the
 * current ticker.
 */
#include "app/cert/certificate_process.h"

#include "app/service/app_logger.h"
#include "app/service/describe_error.h"

namespace {
const QString kPrefix = QStringLiteral("CertificateProcessIsolate: ");
}  // namespace

CertificateProcess& CertificateProcess::instance() {
    static CertificateProcess process(AppLogger::instance());
    return process;
}

CertificateProcess::CertificateProcess(AppLogger& logger, InstallerSource installers)
    : logger_(logger), installers_(std::move(installers)) {}

// Destroying `alive_` expires the weak pointers held by callbacks still waiting, which then return
// without touching the object.
CertificateProcess::~CertificateProcess() = default;

void CertificateProcess::setupCertificateProcessIsolate() {
    if (ticker_) return;
    try {
        // Raised before the handlers copy it, so they match only the ticker started here.
        const unsigned generation = ++portGeneration_;
        const std::weak_ptr<bool> alive = alive_;
        IsolateSetup setup;
        setup.mainPort = [this, alive, generation](const PortMessage& message) {
            // `alive` has to be tested first: `portGeneration_` is itself a member and must not be
            // read once the object is gone.
            if (!alive.expired() && generation == portGeneration_) onMainPort(message);
        };
        setup.controlPort = [this, alive, generation](const PortMessage& message) {
            if (alive.expired() || generation != portGeneration_) return;
            logger_.logInfo(kPrefix + QStringLiteral("Control message: ") + message.text);
        };
        setup.intervalSeconds = kIntervalSeconds;
        // If this throws, `ticker_` stays null and a later call can try again.
        ticker_ = Ticker::spawn(setup, Ticker::Mode::Periodic, QStringLiteral("CertificateProcessIsolate"));
    } catch (const std::exception& error) {
        logger_.logError(kPrefix + QStringLiteral("Failed to setup isolate: ") + describeError(error));
    }
}

void CertificateProcess::onMainPort(const PortMessage& message) {
    // A message that carries a port is the ticker's greeting; any other message counts as a tick.
    if (message.port) {
        logger_.logInfo(kPrefix + QStringLiteral("Isolate communication established"));
        return;
    }
    // The tick's own failure ends here, on the main loop's side of the port.
    try {
        handleInstallCertificate();
    } catch (...) {
        logger_.logError(kPrefix + QStringLiteral("Certificate check failed: ") + describeError(std::current_exception()));
    }
}

void CertificateProcess::handleInstallCertificate() {
    if (busy_) return;
    // Set before the question is asked, because an installer may answer before `isInstalled`
    // returns; set afterwards, the flag would stay on and block every later check.
    busy_ = true;
    logger_.logInfo(kPrefix + QStringLiteral("Checking certificate......."));
    try {
        const std::weak_ptr<bool> alive = alive_;
        installers_()->isInstalled([this, alive](bool installed) {
            if (!alive.expired()) checked(installed);
        });
    } catch (...) {
        // No answer will come to clear the flag, so it is cleared here before the error goes on to
        // the caller.
        busy_ = false;
        throw;
    }
}

void CertificateProcess::checked(bool installed) {
    if (installed) {
        logger_.logInfo(kPrefix + QStringLiteral("Certificate is already installed."));
    } else {
        logger_.logInfo(kPrefix + QStringLiteral("Certificate not installed yet; the Setup window installs it on user "
                                                 "action (no background install on macOS)."));
    }
    // Ends the check, whichever answer came; until this runs, new ticks are dropped.
    busy_ = false;
}

void CertificateProcess::dispose() {
    // Makes messages already on their way from the old ticker stale, so none of them starts a
    // check during the uninstall step.
    ++portGeneration_;
    ticker_.reset();
    handleUninstallCertificate();
}

void CertificateProcess::handleUninstallCertificate() {
    // Nobody waits for this step: its failure ends here.
    try {
        logger_.logInfo(kPrefix + QStringLiteral("Uninstalling certificate......."));
        // The callback holds this pointer, so the installer is still there for the second call
        // when the answer comes late. This path leaves `busy_` alone and can overlap a running
        // check.
        std::shared_ptr<CertificateInstaller> installer = installers_();
        const std::weak_ptr<bool> alive = alive_;
        installer->isInstalled([this, alive, installer](bool installed) {
            if (alive.expired()) return;
            if (!installed) {
                logger_.logInfo(kPrefix + QStringLiteral("Certificate is alrady uninstalled."));
                return;
            }
            logger_.logInfo(kPrefix + QStringLiteral("Certificate is installed. Uninstalling..."));
            // The answer can arrive after the outer `try` has been left, so this call needs its
            // own.
            try {
                installer->uninstall([this, alive](bool removed) {
                    if (!alive.expired()) uninstallAnswered(removed);
                });
            } catch (...) {
                logger_.logError(kPrefix + QStringLiteral("Uninstallation failed: ") + describeError(std::current_exception()));
            }
        });
    } catch (...) {
        logger_.logError(kPrefix + QStringLiteral("Uninstallation failed: ") + describeError(std::current_exception()));
    }
}

void CertificateProcess::uninstallAnswered(bool removed) {
    if (removed) {
        logger_.logInfo(kPrefix + QStringLiteral("Uninstallation successful"));
    } else {
        // The installers answer only yes or no: no reason to add.
        logger_.logError(kPrefix + QStringLiteral("Uninstallation failed: "));
    }
}
