#pragma once
// What the daemon's pushes set in motion in the app's other parts: sign-in, secure access and
// the protection policy holder. Tests install recording ones.

#include <QString>
#include <QVariant>

class DaemonPushActions {
public:
    virtual ~DaemonPushActions() = default;

    // Sign-in: a clean sign-in from the start.
    virtual void freshLogin();

    // Secure access.
    virtual void noteOrgFeature(const QString& word);
    virtual bool secureAccessEnabled() const;
    virtual void enableSecureAccess();
    virtual void disableSecureAccess();

    // The protection policy holder: a one-line account of a policy document for logs (never the
    // document itself), and a document as received with its length in characters.
    virtual QString describePolicy(const QString& document) const;
    virtual void receivePolicy(const QVariant& document, qsizetype length);
};

// The process's actions: the entries above, unless a test installed others (not owned).
DaemonPushActions& daemonPushActions();
void setDaemonPushActions(DaemonPushActions* replacement);
