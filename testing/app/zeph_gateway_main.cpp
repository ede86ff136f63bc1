// The gateway stand-in as a program, for the run script: a secure web socket server on
// 127.0.0.1 with a certificate of a root it makes and writes out. It prints each connection's
// identity headers (never the bearer value, only whether it matches) and the pings it gets. To
// the first connection it sends, when told, signed OTP frames for a page (one, or a burst naming
// as many domains as asked, "<domain>-1" … "<domain>-n"), and a flood of unsigned frames of a
// given size followed by one signed frame of type "FLOOD_END", so a reader knows the flood is in.
//
//   zeph-gateway <root-ca-out.pem> --signature-file <file> [--port <n>]
//                [--otp-url <url> [--domain <name>] [--otp-count <n>]]
//                [--flood-unsigned <frames> [--flood-bytes <bytes per frame>]]
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "GatewayStandIn.h"
#include "TestPki.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: zeph-gateway <root-ca-out.pem> --signature-file <file> [--port <n>] "
                 "[--otp-url <url> [--domain <name>] [--otp-count <n>]] "
                 "[--flood-unsigned <frames> [--flood-bytes <bytes>]]\n");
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
    int otpCount = 1;
    int floodFrames = 0;
    int floodBytes = 3000;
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
        else if (flag == QLatin1String("--otp-count")) otpCount = value.toInt();
        else if (flag == QLatin1String("--flood-unsigned")) floodFrames = value.toInt();
        else if (flag == QLatin1String("--flood-bytes")) floodBytes = value.toInt();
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

    if (otpCount < 1 || floodFrames < 0 || floodBytes < 64) {
        usage();
        return 2;
    }
    const auto signedFrame = [&signature](QJsonObject data) {
        const QJsonObject frame{{QStringLiteral("signature"), signature}, {QStringLiteral("data"), data}};
        return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    };
    // The first connection gets what was asked for, once its handshake is done.
    std::vector<QString> script;
    for (int n = 1; !otpUrl.isEmpty() && n <= otpCount; ++n) {
        QJsonObject data{{QStringLiteral("Type"), QStringLiteral("OTP")}, {QStringLiteral("URL"), otpUrl}};
        const QString named = otpCount == 1 ? domain : (domain.isEmpty() ? QStringLiteral("burst") : domain) + u'-' + QString::number(n);
        if (!named.isEmpty()) data.insert(QStringLiteral("domain"), named);
        script.push_back(signedFrame(data));
    }
    if (floodFrames > 0) {
        // Unsigned: any peer can send them. The filler keeps each frame at the asked size.
        const QString head = QStringLiteral(R"({"data":{"Type":"OTP","URL":"https://127.0.0.1/flood","filler":")");
        const QString tail = QStringLiteral(R"("}})");
        const QString frame = head + QString(std::max<qsizetype>(0, floodBytes - head.size() - tail.size()), u'x') + tail;
        for (int n = 0; n < floodFrames; ++n) script.push_back(frame);
        script.push_back(signedFrame(QJsonObject{{QStringLiteral("Type"), QStringLiteral("FLOOD_END")}}));
    }
    bool scriptSent = false;
    gateway.onConnection([&](zeph::testing::GatewayStandIn::Connection& connection) {
        const auto header = [&](const char* name) {
            const auto it = connection.headers.find(QByteArray(name));
            return it == connection.headers.end() ? QStringLiteral("(none)") : QString::fromUtf8(it->second);
        };
        const bool bearerMatches = header("authorization") == QStringLiteral("Bearer ") + signature;
        print(QStringLiteral("connection: Hardware-Id %1, Org-Id %2, User-Id %3, bearer %4")
                  .arg(header("hardware-id"), header("org-id"), header("user-id"),
                       bearerMatches ? QStringLiteral("matches") : QStringLiteral("does not match")));
        if (scriptSent || script.empty()) return;
        scriptSent = true;
        QMetaObject::invokeMethod(
            &application,
            [&gateway, &script, otpUrl, otpCount, floodFrames] {
                for (const QString& frame : script) {
                    if (!gateway.send(frame)) {
                        print(QStringLiteral("not sent: the connection is gone"));
                        return;
                    }
                }
                if (!otpUrl.isEmpty()) print(QStringLiteral("sent: %1 OTP frame(s) for %2").arg(otpCount).arg(otpUrl));
                if (floodFrames > 0) print(QStringLiteral("sent: %1 unsigned frames, then FLOOD_END").arg(floodFrames));
            },
            Qt::QueuedConnection);
    });
    gateway.onText([](const QString& text) { print(QStringLiteral("received: ") + text); });
    print(QStringLiteral("listening on ") + gateway.url().toString());
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    std::signal(SIGINT, [](int) { std::_Exit(0); });
    return QCoreApplication::exec();
}
