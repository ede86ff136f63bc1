// The gateway stand-in as a program, for the run script: a secure web socket server on
// 127.0.0.1 with a certificate of a root it makes and writes out. It prints each connection's
// identity headers (never the bearer value, only whether it matches) and the pings it gets, and
// to the first connection it sends one OTP frame when told a page.
//
//   zeph-gateway <root-ca-out.pem> --signature-file <file> [--port <n>] [--otp-url <url> --domain <name>]
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "GatewayStandIn.h"
#include "TestPki.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: zeph-gateway <root-ca-out.pem> --signature-file <file> [--port <n>] "
                 "[--otp-url <url> --domain <name>]\n");
}

void print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QStringList args = application.arguments();
    args.removeFirst();
    if (args.isEmpty()) {
        usage();
        return 2;
    }
    const QString rootOut = args.takeFirst();
    QString signatureFile, otpUrl, domain;
    int port = 0;
    while (!args.isEmpty()) {
        const QString flag = args.takeFirst();
        if (args.isEmpty()) {
            usage();
            return 2;
        }
        const QString value = args.takeFirst();
        if (flag == QLatin1String("--signature-file")) signatureFile = value;
        else if (flag == QLatin1String("--port")) port = value.toInt();
        else if (flag == QLatin1String("--otp-url")) otpUrl = value;
        else if (flag == QLatin1String("--domain")) domain = value;
        else {
            usage();
            return 2;
        }
    }
    QFile file(signatureFile);
    if (signatureFile.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zeph-gateway: cannot read the signature file\n");
        return 2;
    }
    const QString signature = QString::fromUtf8(file.readAll()).trimmed();
    if (signature.isEmpty()) {
        std::fprintf(stderr, "zeph-gateway: the signature file is empty\n");
        return 2;
    }

    const zeph::testing::TestPki pki;
    zeph::testing::writeTextFile(rootOut.toStdString(), pki.serverRoot().certPem(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    zeph::testing::GatewayStandIn::Options options;
    options.serverCert = pki.serverCert();
    options.port = static_cast<std::uint16_t>(port);
    zeph::testing::GatewayStandIn gateway(options);
    if (!gateway.listening()) {
        std::fprintf(stderr, "zeph-gateway: cannot listen: %s\n", gateway.listenError().toUtf8().constData());
        return 1;
    }

    bool otpSent = false;
    gateway.onConnection([&](zeph::testing::GatewayStandIn::Connection& connection) {
        const auto header = [&](const char* name) {
            const auto it = connection.headers.find(QByteArray(name));
            return it == connection.headers.end() ? QStringLiteral("(none)") : QString::fromUtf8(it->second);
        };
        const bool bearerMatches = header("authorization") == QStringLiteral("Bearer ") + signature;
        print(QStringLiteral("connection: Hardware-Id %1, Org-Id %2, User-Id %3, bearer %4")
                  .arg(header("hardware-id"), header("org-id"), header("user-id"),
                       bearerMatches ? QStringLiteral("matches") : QStringLiteral("does not match")));
        if (otpSent || otpUrl.isEmpty()) return;
        otpSent = true;
        QJsonObject data{{QStringLiteral("Type"), QStringLiteral("OTP")}, {QStringLiteral("URL"), otpUrl}};
        if (!domain.isEmpty()) data.insert(QStringLiteral("domain"), domain);
        const QJsonObject frame{{QStringLiteral("signature"), signature}, {QStringLiteral("data"), data}};
        QMetaObject::invokeMethod(
            &application,
            [&gateway, frame, otpUrl] {
                if (gateway.send(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)))) {
                    print(QStringLiteral("sent: OTP frame for ") + otpUrl);
                }
            },
            Qt::QueuedConnection);
    });
    gateway.onText([](const QString& text) { print(QStringLiteral("received: ") + text); });
    print(QStringLiteral("listening on ") + gateway.url().toString());
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    std::signal(SIGINT, [](int) { std::_Exit(0); });
    return QCoreApplication::exec();
}
