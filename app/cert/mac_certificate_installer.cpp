/*
 * Passes the installed question to the native trust check, while `uninstall` calls `done` before
 * it returns.
 */
#include "app/cert/mac_certificate_installer.h"

#include "app/cert/root_ca_native.h"

void MacCertificateInstaller::isInstalled(Done done) { RootCaNative::isTrusted(std::move(done)); }

void MacCertificateInstaller::uninstall(Done done) { done(true); }

std::shared_ptr<CertificateInstaller> InstallCAFactory::getInstaller() { return std::make_shared<MacCertificateInstaller>(); }
