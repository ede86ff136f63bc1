#pragma once
// The secure-access gateway as tests see it: a web socket server in secure mode on 127.0.0.1
// (a free port unless told one) with a certificate of the test PKI. It records each connection's
// handshake headers and the text frames it receives (the app's pings), sends scripted frames,
// and closes or drops a connection on demand. It lives on the thread that made it and works
// while that thread's event loop turns.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "TestPki.h"

class QWebSocket;
class QWebSocketServer;

namespace zeph::testing {

class GatewayStandIn {
public:
    struct Options {
        CertKey serverCert;     // empty: TestPki::shared().serverCert() (127.0.0.1, localhost)
        std::uint16_t port = 0;  // 0: a free one
    };

    struct Connection {
        std::map<QByteArray, QByteArray> headers;  // names lower-cased
        QStringList received;                      // text frames, in arrival order
        bool open = true;
    };

    GatewayStandIn();
    explicit GatewayStandIn(Options options);
    ~GatewayStandIn();
    GatewayStandIn(const GatewayStandIn&) = delete;
    GatewayStandIn& operator=(const GatewayStandIn&) = delete;

    bool listening() const;
    QString listenError() const;
    std::uint16_t port() const;
    QUrl url() const;  // "wss://127.0.0.1:<port>/ws"

    // Every connection that completed its handshake, in order.
    const std::vector<std::shared_ptr<Connection>>& connections() const { return connections_; }
    std::size_t openConnections() const;
    // Called with each new connection once its handshake is done.
    void onConnection(std::function<void(Connection&)> listener) { connectionListener_ = std::move(listener); }
    // Called with each text frame received, after it is recorded.
    void onText(std::function<void(const QString&)> listener) { textListener_ = std::move(listener); }

    // On the newest open connection; false when there is none.
    bool send(const QString& text);
    bool closeNewest();  // a close frame, then the TCP end
    bool dropNewest();   // the TCP connection ends without a close frame

    // Turns the event loop until the condition holds or the limit passes.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    struct Live;
    Live* newestOpen() const;
    void accept();

    std::unique_ptr<QObject> context_;
    QWebSocketServer* server_ = nullptr;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::unique_ptr<Live>> live_;
    std::function<void(Connection&)> connectionListener_;
    std::function<void(const QString&)> textListener_;
};

}  // namespace zeph::testing
