#pragma once
// One app per user: the first instance listens on a local socket in the user's runtime folder;
// a later one tells it "secondLaunch" and ends. What arrives reaches the app's inbound handler
// of "varn/app_instance".

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class AppInstance final : public QObject {
public:
    enum class Claim {
        first,       // this process is the app; it now listens
        handedOver,  // another instance runs and was told "secondLaunch"
    };

    // `socketPath`: the listening socket's file. `onMessage` gets each method a later instance sends.
    AppInstance(QString socketPath, std::function<void(const QString& method)> onMessage);
    ~AppInstance() override;

    // Waits at most `handOverLimitMs` for a running instance to take the message. When none
    // answers (none runs, or a stale socket was left), this one listens; a failure to listen
    // is logged through `log` and the app runs without the guard.
    Claim claim(int handOverLimitMs = 2000, const std::function<void(const QString&)>& log = {});

private:
    void readFrom(class QLocalSocket* peer);

    QString socketPath_;
    std::function<void(const QString&)> onMessage_;
    std::unique_ptr<QLocalServer> server_;
};

// The socket's place: the user's runtime folder, one name for each home (tests and the run
// script run apps of several sandbox homes side by side as one user).
QString appInstanceSocketPath();
