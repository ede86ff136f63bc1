#pragma once
// The Mac's installer: installed means trusted by the native check; removing the certificate is
// left to the agent's own uninstall, so `uninstall` changes nothing and answers true.

#include "app/cert/certificate_installer.h"

class MacCertificateInstaller final : public CertificateInstaller {
public:
    void isInstalled(Done done) override;
    void uninstall(Done done) override;
};
