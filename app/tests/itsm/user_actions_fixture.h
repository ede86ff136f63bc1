#pragma once
// The real engine with a launcher the test scripts, signed in, on a manual clock, its reports
// going through the outbox to the backend stand-in's respond route over TLS.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/step_chain.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "app/tests/itsm/campaign_samples.h"
#include "app/tests/itsm/engine_rig.h"
#include "CampaignBackend.h"

namespace user_actions {

using namespace campaign_samples;
using namespace std::chrono_literals;
using nlohmann::json;

// 2025-01-31T08:05:09Z
inline const TickSource::Clock::time_point kStart{std::chrono::seconds(1738310709)};
inline const Instant kT0 = std::chrono::floor<std::chrono::microseconds>(kStart);

// A respond answer: every item ok, quiz submissions and finishes answered with `grade` (and
// `extra` members beside it).
inline zeph::testing::CampaignBackend::RespondHook grading(Json grade, Json extra = Json::object()) {
    return [grade, extra](int, const json& items) -> std::optional<zeph::testing::Reply> {
        json results = json::array();
        for (std::size_t i = 0; i < items.size(); ++i) {
            json result{{"index", i}, {"status", 200}, {"result", "ok"}};
            const std::string outcome = items[i].value("outcome", std::string());
            if (outcome == "quiz_submitted" || outcome == "quiz_finished") {
                if (!grade.is_null()) result["quiz"] = grade;
                result.update(extra);
            }
            results.push_back(result);
        }
        return zeph::testing::Reply::json(200, json{{"results", results}}.dump());
    };
}

class UserActionsTest : public ::testing::Test {
public:
    UserActionsTest() { start(); }
    ~UserActionsTest() override {
        rig.reset();
        ItsmConfig::setSettingsSource({});
    }

    // Builds and loads an engine over the rig's store (again after `restart`).
    void start() {
        rig->engine = std::make_unique<ItsmEngine>(
            rig->api,
            [this](const QUrl& uri) {
                opened.push_back(uri);
                return launch(uri);
            },
            rig->store, rig->itsmSwitch);
        engine = rig->engine.get();
        engine->log = {[this](const QString& line) { infos << line; }, [this](const QString& line) { warnings << line; }};
        engine->onProblem = [this](const QString& text) { problems << text; };
        QFuture<ItsmLoadReport> loading = engine->load();
        ASSERT_TRUE(waitUntil([&] { return loading.isFinished(); }));
        rig->signIn(std::pair{7LL, 12LL});
        rig->store.state().enabled = true;
    }

    // Quits the app (the state written, the engine gone) and starts it again on the same folder.
    void restart(std::chrono::milliseconds away) {
        QFuture<void> stopping = engine->shutdown();
        ASSERT_TRUE(waitUntil([&] { return stopping.isFinished(); }));
        rig.reset();
        clock.advance(away);
        rig = std::make_unique<EngineRig>(&standIn);
        start();
    }

    void put(const CampaignRecord& made) {
        rig->store.state().campaigns.put(made);
        rig->store.state().enabled = true;
    }
    CampaignRecord& held(const QString& id) { return *engine->_recordOf(id); }

    // Moves the clock and lets the loop finish what the timers started.
    void step(std::chrono::milliseconds by) {
        clock.advance(by);
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    }
    // Lets the drains run until none is left.
    bool settle() {
        return waitUntil([this] {
            for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
            return !engine->_draining;
        });
    }

    // The items of every respond request, in order (repeats included).
    std::vector<json> respondCalls() const {
        std::vector<json> calls;
        for (const std::string& body : backend.respondBodies()) calls.push_back(json::parse(body).at("items"));
        return calls;
    }
    // The items the stand-in received for a campaign, in order.
    std::vector<json> itemsFor(const std::string& id) const {
        std::vector<json> found;
        for (const json& call : respondCalls()) {
            for (const json& item : call) {
                if (item.value("campaign_id", std::string()) == id) found.push_back(item);
            }
        }
        return found;
    }
    std::vector<std::string> outcomesFor(const std::string& id) const {
        std::vector<std::string> outcomes;
        for (const json& item : itemsFor(id)) outcomes.push_back(item.value("outcome", std::string()));
        return outcomes;
    }
    // The reports queued for a campaign and not yet settled.
    std::vector<ItsmReport> queued(const QString& id) const {
        std::vector<ItsmReport> reports;
        for (const OutboxEntry& entry : rig->store.state().outbox) {
            if (entry.campaignId == id) reports.push_back(entry.report);
        }
        return reports;
    }

    AppTestRoot root;
    ManualTickSource clock{kStart};
    zeph::testing::BackendStandIn standIn;
    zeph::testing::CampaignBackend backend{standIn};
    std::unique_ptr<EngineRig> rig = std::make_unique<EngineRig>(&standIn);
    ItsmEngine* engine = nullptr;
    std::vector<QUrl> opened;
    std::function<QFuture<bool>(const QUrl&)> launch = [](const QUrl&) { return completedFuture([] { return true; }); };
    QStringList infos;
    QStringList warnings;
    QStringList problems;
    // Tables that put a new rendering under the same id give it a new rev, as the feed would.
    std::int64_t revision = 1;
};

}  // namespace user_actions
