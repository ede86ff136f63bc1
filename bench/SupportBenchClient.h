#pragma once
// What the support benchmarks share on the app side: the locked ITSM folder, a client signed in
// to the support stand-in child, and a 50 MB video file.

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "SupportStandInChild.h"
#include "app/constants/app_paths.h"
#include "app/itsm/data/itsm_endpoint.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/shell/data/support_api.h"

namespace support_bench {

constexpr std::int64_t kVideoBytes = 50LL * 1024 * 1024;

// The user's ITSM folder under the bench root, locked as the app locks it.
inline std::unique_ptr<PosixSecureFolder> lockFolder() {
    const auto candidate = PosixFolderSpec::macUser(app_paths::userSupportDir(), app_paths::root());
    return PosixFolderLocker(FfiPosixOps::open()).lock(candidate, [](const QString&) {});
}

// A signed-in client of the stand-in child.
struct BenchClient {
    explicit BenchClient(const SupportStandInChild::Served& served)
        : endpoint(ItsmEndpoint::production(QStringLiteral("https://backend.test"), QString(), served.port)),
          client(endpoint, sessions, gate, [](const QString&) {}, setup(served)),
          api(client) {}
    ItsmHttpSetup setup(const SupportStandInChild::Served& served) {
        sessions.setFromLogin(jsonRead::Json("token"), QStringLiteral("7:12"), jsonRead::Json("usersessionid=s; Path=/"));
        ItsmHttpSetup made;
        made.trust = HttpTrust{served.rootCaPem, {"backend.test:" + std::to_string(served.port) + ":127.0.0.1"}};
        return made;
    }
    ItsmSessionHolder sessions;
    ItsmSwitch gate;
    ItsmEndpoint endpoint;
    ItsmHttpClient client;
    SupportApi api;
};

// A 50 MB MP4 (its type boxes, then filler) in `folder`; empty when it could not be written.
inline QString writeVideo(const QString& folder) {
    const QString path = folder + "/video.mp4";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    QByteArray head = QByteArray::fromHex("00000014") + "ftypisom" + QByteArray(4, '\0') + "mp42" + QByteArray::fromHex("00000010") +
                      "moov" + QByteArray(8, '\0');
    file.write(head);
    QByteArray chunk(1 << 20, 'm');
    for (std::int64_t left = kVideoBytes - head.size(); left > 0; left -= chunk.size()) {
        file.write(chunk.left(static_cast<qsizetype>(std::min<std::int64_t>(left, chunk.size()))));
    }
    return path;
}

}  // namespace support_bench
