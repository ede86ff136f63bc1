#pragma once
// The real engine over a real locked folder and store, with its own session holder, switch,
// HTTPS client and campaign API. Given a backend stand-in, the client reaches it over TLS with
// the test root trusted; without one it points at a port nothing answers.

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <optional>

#include "BackendStandIn.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/data/campaign_api.h"
#include "app/itsm/data/itsm_endpoint.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/tests/fakes/wait_until.h"

// Where the stand-in listens and how to trust it.
struct RigBackend {
    int port = 9;
    std::string rootCaPem;
    std::string resolve;  // "backend.test:<port>:127.0.0.1"

    static RigBackend of(const zeph::testing::BackendStandIn& standIn) {
        return {standIn.port(), standIn.rootCaPem(), standIn.curlResolveEntry()};
    }
};

class EngineRig {
public:
    explicit EngineRig(std::optional<RigBackend> backend = std::nullopt, ItsmStoreLog storeLog = {})
        : folder_(openFolder()),
          store(folder_->directory(), folder_->files(), [](const std::exception_ptr&) {}, std::move(storeLog)),
          http(endpointFor(backend), sessions, itsmSwitch, [](const QString&) {}, setupFor(backend)),
          api(http) {}
    explicit EngineRig(const zeph::testing::BackendStandIn* standIn)
        : EngineRig(standIn ? std::optional<RigBackend>(RigBackend::of(*standIn)) : std::nullopt) {}

    ~EngineRig() {
        engine.reset();
        http.close();
    }

    // The engine, built and loaded; `turn` moves the loop (and a manual clock) until it is.
    template <class Turn>
    ItsmEngine& start(Turn turn) {
        engine = std::make_unique<ItsmEngine>(
            api, [](const QUrl&) { return completedFuture([] { return true; }); }, store, itsmSwitch);
        engine->log = {[this](const QString& line) { infos << line; }, [this](const QString& line) { warnings << line; }};
        QFuture<ItsmLoadReport> loading = engine->load();
        for (int step = 0; step < 1000 && !loading.isFinished(); ++step) turn();
        loading.waitForFinished();
        return *engine;
    }
    ItsmEngine& start() {
        return start([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
    }

    // A login of `account` ("<organisation>:<user>"), or one without account ids.
    void signIn(std::optional<std::pair<long long, long long>> account, const QString& token = QStringLiteral("token")) {
        const jsonRead::Json organisation = account ? jsonRead::Json(account->first) : jsonRead::Json(nullptr);
        const jsonRead::Json user = account ? jsonRead::Json(account->second) : jsonRead::Json(nullptr);
        sessions.setFromLogin(jsonRead::Json(token.toStdString()), ItsmSessionHolder::accountOf(organisation, user),
                              jsonRead::Json("usersessionid=s-" + token.toStdString() + "; Path=/"));
    }

    const std::shared_ptr<SecureFolder>& folder() const { return folder_; }

private:
    static std::shared_ptr<SecureFolder> openFolder() {
        QFuture<std::shared_ptr<SecureFolder>> opening = PosixSecureDir::mac().open([](const QString&) {});
        opening.waitForFinished();
        return opening.result();
    }
    static ItsmEndpoint endpointFor(const std::optional<RigBackend>& backend) {
        return ItsmEndpoint::production(QStringLiteral("backend.test"), QString(), backend ? backend->port : 9);
    }
    static ItsmHttpSetup setupFor(const std::optional<RigBackend>& backend) {
        ItsmHttpSetup setup;
        if (backend) setup.trust = HttpTrust{backend->rootCaPem, {backend->resolve}};
        return setup;
    }

    std::shared_ptr<SecureFolder> folder_;

public:
    ItsmStore store;
    ItsmSessionHolder sessions;
    ItsmSwitch itsmSwitch;
    ItsmHttpClient http;
    CampaignApi api;
    std::unique_ptr<ItsmEngine> engine;
    QStringList infos;
    QStringList warnings;
};
