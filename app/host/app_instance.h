#pragma once
// One app per user: the first instance listens on a local socket in a folder only its user can
// use; a later one tells it "secondLaunch" and ends. What arrives reaches the app's inbound
// handler of "varn/app_instance".
//
// The later start hands over only to a listener that is this same program run by this same
// user; any other listener is not told anything, and the later start runs on with a warning.

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>

// The process at the other end of a connected local socket.
struct SocketPeer {
    uid_t uid = 0;
    QString program;  // its executable, resolved; "" when unknown
};

// Reads the peer of a connected socket descriptor; nothing when the system does not tell.
using PeerReader = std::function<std::optional<SocketPeer>(int fd)>;
std::optional<SocketPeer> readSocketPeer(int fd);

class AppInstance final : public QObject {
public:
    enum class Claim {
        first,       // this process is the app (listening, or without the guard)
        handedOver,  // another instance of this program runs and was told "secondLaunch"
    };

    // `socketPath`: the listening socket's file. `onMessage` gets each method a later instance
    // sends. `program`: the executable a running instance must be (this process's by default).
    AppInstance(QString socketPath, std::function<void(const QString& method)> onMessage, QString program = {},
                PeerReader readPeer = readSocketPeer);
    ~AppInstance() override;

    // Waits at most `handOverLimitMs` for a running instance to take the message. When none
    // answers (none runs, or a stale socket was left), this one listens; a failure to listen
    // is logged through `log` and the app runs without the guard. A listener that is not this
    // program of this user is logged and left alone, and this instance runs without the guard.
    Claim claim(int handOverLimitMs = 2000, const std::function<void(const QString&)>& log = {});

private:
    enum class HandOver { done, noneListening, strangerListening };
    HandOver tellRunningInstance(int limitMs, const std::function<void(const QString&)>& log);
    void readFrom(class QLocalSocket* peer);

    QString socketPath_;
    std::function<void(const QString&)> onMessage_;
    QString program_;
    PeerReader readPeer_;
    std::unique_ptr<QLocalServer> server_;
};

// Makes sure `folder` is this user's private folder: created with mode 0700 when missing;
// refused when it is not a plain folder, is another user's, or others may use it. Nothing when
// usable, else why not.
std::optional<QString> privateFolderRefusal(const QString& folder);

// The socket's folder: XDG_RUNTIME_DIR when set, else "varn-app-<uid>" in the temporary folder.
QString appInstanceFolder();
// The socket's name in `folder`, one for each home and installed program (tests and the run
// script run apps of several sandbox homes and bundles side by side as one user; a copy of the
// bundle elsewhere is another app).
QString appInstanceSocketPath(const QString& folder, const QByteArray& home, const QString& program);
// This process's socket (HOME and the running program), or nothing with the reason in `why`
// when its folder is not private: then the app runs without the guard.
std::optional<QString> appInstanceSocketPath(QString& why);
