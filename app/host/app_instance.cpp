#include "app/host/app_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr qsizetype kMaxMessage = 256;  // one method name; anything longer is not ours

QString systemError(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

QString thisProgram() { return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath(); }

}  // namespace

std::optional<SocketPeer> readSocketPeer(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return std::nullopt;
    }
    SocketPeer peer;
    peer.uid = credentials.uid;
    peer.program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(credentials.pid)).canonicalFilePath();
    return peer;
}

AppInstance::AppInstance(QString socketPath, std::function<void(const QString& method)> onMessage, QString program,
                         PeerReader readPeer)
    : socketPath_(std::move(socketPath)),
      onMessage_(std::move(onMessage)),
      program_(program.isEmpty() ? thisProgram() : std::move(program)),
      readPeer_(std::move(readPeer)) {}

AppInstance::~AppInstance() {
    if (server_) server_->close();
}

AppInstance::HandOver AppInstance::tellRunningInstance(int limitMs, const std::function<void(const QString&)>& log) {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(limitMs)) return HandOver::noneListening;
    // Only this program of this user is told anything: whoever else listens there gets nothing.
    const std::optional<SocketPeer> peer = readPeer_ ? readPeer_(static_cast<int>(socket.socketDescriptor())) : std::nullopt;
    QString refusal;
    if (!peer) {
        refusal = QStringLiteral("its process is unknown");
    } else if (peer->uid != ::geteuid()) {
        refusal = QStringLiteral("it runs as user %1").arg(peer->uid);
    } else if (peer->program.isEmpty() || peer->program != program_) {
        refusal = QStringLiteral("it is another program (%1)").arg(peer->program.isEmpty() ? QStringLiteral("unknown") : peer->program);
    }
    if (!refusal.isEmpty()) {
        socket.abort();
        if (log) log(QStringLiteral("App instance: the listener on %1 is not this app (%2); starting without the single-instance guard").arg(socketPath_, refusal));
        return HandOver::strangerListening;
    }
    socket.write("secondLaunch\n");
    if (!socket.waitForBytesWritten(limitMs)) return HandOver::noneListening;
    // The running instance closes once it read the line.
    socket.waitForDisconnected(limitMs);
    return HandOver::done;
}

AppInstance::Claim AppInstance::claim(int handOverLimitMs, const std::function<void(const QString&)>& log) {
    switch (tellRunningInstance(handOverLimitMs, log)) {
        case HandOver::done: return Claim::handedOver;
        case HandOver::strangerListening: return Claim::first;  // its socket stays as it is
        case HandOver::noneListening: break;
    }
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

std::optional<QString> privateFolderRefusal(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    if (path.isEmpty() || !path.startsWith('/')) return QStringLiteral("%1 is not an absolute path").arg(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        return QStringLiteral("cannot create %1: %2").arg(folder, systemError(errno));
    }
    struct stat status{};
    if (::lstat(path.constData(), &status) != 0) return QStringLiteral("cannot read %1: %2").arg(folder, systemError(errno));
    if (!S_ISDIR(status.st_mode)) return QStringLiteral("%1 is not a folder").arg(folder);
    if (status.st_uid != ::geteuid()) return QStringLiteral("%1 belongs to user %2").arg(folder).arg(status.st_uid);
    if ((status.st_mode & 077) != 0) {
        return QStringLiteral("%1 is open to other users (mode %2)").arg(folder).arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return std::nullopt;
}

QString appInstanceFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return runtime;
    return QDir::tempPath() + QStringLiteral("/varn-app-%1").arg(::geteuid());
}

QString appInstanceSocketPath(const QString& folder, const QByteArray& home, const QString& program) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(home);
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(program.toUtf8());
    return folder + QStringLiteral("/varn-app-") + QString::fromLatin1(hash.result().toHex().left(16));
}

std::optional<QString> appInstanceSocketPath(QString& why) {
    const QString folder = appInstanceFolder();
    if (const auto refusal = privateFolderRefusal(folder)) {
        why = *refusal;
        return std::nullopt;
    }
    return appInstanceSocketPath(folder, qgetenv("HOME"), thisProgram());
}
