#include "app/host/app_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

constexpr qsizetype kMaxMessage = 256;  // one method name; anything longer is not ours

bool tellRunningInstance(const QString& socketPath, int limitMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(limitMs)) return false;
    socket.write("secondLaunch\n");
    if (!socket.waitForBytesWritten(limitMs)) return false;
    // The running instance closes once it read the line.
    socket.waitForDisconnected(limitMs);
    return true;
}

}  // namespace

AppInstance::AppInstance(QString socketPath, std::function<void(const QString& method)> onMessage)
    : socketPath_(std::move(socketPath)), onMessage_(std::move(onMessage)) {}

AppInstance::~AppInstance() {
    if (server_) server_->close();
}

AppInstance::Claim AppInstance::claim(int handOverLimitMs, const std::function<void(const QString&)>& log) {
    if (tellRunningInstance(socketPath_, handOverLimitMs)) return Claim::handedOver;
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered: what is left is a socket of an instance that ended without closing it.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
        if (log) log(QStringLiteral("App instance: cannot listen on %1: %2").arg(socketPath_, server_->errorString()));
        server_.reset();
        return Claim::first;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, this, [this, peer] { readFrom(peer); });
            readFrom(peer);
        }
    });
    return Claim::first;
}

void AppInstance::readFrom(QLocalSocket* peer) {
    while (peer->canReadLine()) {
        const QString method = QString::fromUtf8(peer->readLine(kMaxMessage)).trimmed();
        peer->disconnectFromServer();
        if (!method.isEmpty() && onMessage_) onMessage_(method);
        return;
    }
    if (peer->bytesAvailable() >= kMaxMessage) peer->abort();
}

QString appInstanceSocketPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    const QByteArray home = qgetenv("HOME");
    const QString tag = QString::fromLatin1(QCryptographicHash::hash(home, QCryptographicHash::Sha256).toHex().left(16));
    return folder + QStringLiteral("/varn-app-") + tag;
}
