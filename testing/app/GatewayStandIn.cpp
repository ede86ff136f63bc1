#include "GatewayStandIn.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace zeph::testing {

struct GatewayStandIn::Live {
    std::shared_ptr<Connection> record;
    QWebSocket* socket = nullptr;  // owned by the stand-in's context
};

GatewayStandIn::GatewayStandIn() : GatewayStandIn(Options{}) {}

GatewayStandIn::GatewayStandIn(Options options) : context_(std::make_unique<QObject>()) {
    const CertKey& pair = options.serverCert.certPem.empty() ? TestPki::shared().serverCert() : options.serverCert;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> chain = QSslCertificate::fromData(QByteArray::fromStdString(pair.certPem), QSsl::Pem);
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(QSslKey(QByteArray::fromStdString(pair.keyPem), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);

    server_ = new QWebSocketServer(QStringLiteral("gateway stand-in"), QWebSocketServer::SecureMode, context_.get());
    server_->setSslConfiguration(tls);
    QObject::connect(server_, &QWebSocketServer::newConnection, context_.get(), [this] { accept(); });
    server_->listen(QHostAddress::LocalHost, options.port);
}

GatewayStandIn::~GatewayStandIn() {
    for (const auto& live : live_) {
        if (live->socket != nullptr) QObject::disconnect(live->socket, nullptr, context_.get(), nullptr);
    }
    server_->close();
}

bool GatewayStandIn::listening() const { return server_->isListening(); }
QString GatewayStandIn::listenError() const { return server_->errorString(); }
std::uint16_t GatewayStandIn::port() const { return server_->serverPort(); }

QUrl GatewayStandIn::url() const { return QUrl(QStringLiteral("wss://127.0.0.1:%1/ws").arg(port())); }

void GatewayStandIn::accept() {
    while (server_->hasPendingConnections()) {
        QWebSocket* socket = server_->nextPendingConnection();
        socket->setParent(context_.get());
        auto live = std::make_unique<Live>();
        live->record = std::make_shared<Connection>();
        live->socket = socket;
        const QNetworkRequest request = socket->request();
        for (const QByteArray& name : request.rawHeaderList()) {
            live->record->headers[name.toLower()] = request.rawHeader(name);
        }
        std::shared_ptr<Connection> record = live->record;
        Live* raw = live.get();
        QObject::connect(socket, &QWebSocket::textMessageReceived, context_.get(),
                         [this, record](const QString& text) {
                             record->received << text;
                             if (textListener_) textListener_(text);
                         });
        QObject::connect(socket, &QWebSocket::disconnected, context_.get(), [record, raw] {
            record->open = false;
            raw->socket->deleteLater();
            raw->socket = nullptr;
        });
        connections_.push_back(record);
        live_.push_back(std::move(live));
        if (connectionListener_) connectionListener_(*record);
    }
}

std::size_t GatewayStandIn::openConnections() const {
    std::size_t open = 0;
    for (const auto& connection : connections_) open += connection->open ? 1 : 0;
    return open;
}

GatewayStandIn::Live* GatewayStandIn::newestOpen() const {
    for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
        if ((*it)->socket != nullptr && (*it)->record->open) return it->get();
    }
    return nullptr;
}

bool GatewayStandIn::send(const QString& text) {
    Live* live = newestOpen();
    if (live == nullptr) return false;
    live->socket->sendTextMessage(text);
    live->socket->flush();
    return true;
}

bool GatewayStandIn::closeNewest() {
    Live* live = newestOpen();
    if (live == nullptr) return false;
    live->socket->close();
    return true;
}

bool GatewayStandIn::dropNewest() {
    Live* live = newestOpen();
    if (live == nullptr) return false;
    live->record->open = false;
    QObject::disconnect(live->socket, nullptr, context_.get(), nullptr);
    live->socket->abort();
    live->socket->deleteLater();
    live->socket = nullptr;
    return true;
}

bool GatewayStandIn::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

}  // namespace zeph::testing
