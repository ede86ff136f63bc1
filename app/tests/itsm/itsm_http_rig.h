/*
 * Runs the real HTTP client against a local HTTPS server and turns each outcome into a plain value
 * that a test can compare. A test scripts replies on standIn, calls makeClient, then send, which
 * waits for the future and sorts its result or exception into an Ended. The client shares the
 * fixture's sessions and gate and reports removals and log lines into its lists, so a test can
 * check the state around a request as well as its answer. makeClient must run before send, because
 * client is empty until then.
 */
#pragma once
// The ITSM client's test rig: the HTTPS stand-in on loopback as https://backend.test, a signed-in
// session, the process's switch reset around each test, settings of the test's own, a resolver
// the test scripts, and the end of a request read back as one value.

#include <gtest/gtest.h>

#include <QFuture>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "BackendStandIn.h"
#include "app/config/itsm_config.h"
#include "app/itsm/data/itsm_endpoint.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

using namespace std::chrono_literals;
using Json = jsonRead::Json;
using zeph::testing::BackendStandIn;
using zeph::testing::Reply;

inline constexpr const char* kFeed = "/zephapp/campaigns";
inline constexpr const char* kRespond = "/zephapp/campaigns/respond";
inline constexpr const char* kToken = "secret-token-0123";
inline constexpr const char* kSessionId = "session-value-4567";

// A resolver that answers what the test says and counts its lookups.
class ScriptedResolver final : public ItsmResolver {
public:
    void lookup(const QString& host, std::function<void(Answer)> done) override {
        hosts << host;
        // Copied at the time of the call, so a test that changes answer afterwards does not alter
        // a lookup already under way.
        Answer reply = answer;
        // Queued, so done runs from the event loop and never inside lookup itself. Destroying the
        // resolver destroys context and drops a call still waiting.
        QMetaObject::invokeMethod(
            &context, [done = std::move(done), reply] { done(reply); }, Qt::QueuedConnection);
    }
    Answer answer;
    QStringList hosts;

private:
    QObject context;
};

// What a request ended in.
struct Ended {
    // wait() fills exactly one of these four members.
    std::optional<ItsmHttpResponse> response;
    std::optional<ItsmHttpException> failure;
    bool cancelled = false;
    std::exception_ptr other;
};

class ItsmHttpTest : public LoggerFixture {
protected:
    ItsmHttpTest() {
        ItsmConfig::setSettingsSource([this] { return settings; });
        signIn();
    }
    ~ItsmHttpTest() override {
        // The client goes first because it writes to lines and removals, which are declared after
        // it and would otherwise be destroyed before it.
        client.reset();
        ItsmConfig::setSettingsSource({});
    }

    // Walks the dots and assigns at the last part: "http.connect_timeout_s" sets
    // settings["http"]["connect_timeout_s"] and leaves the other keys under "http" alone.
    void set(const std::string& dotted, Json value) {
        Json* at = &settings;
        std::size_t start = 0;
        for (std::size_t dot; (dot = dotted.find('.', start)) != std::string::npos; start = dot + 1) {
            at = &(*at)[dotted.substr(start, dot - start)];
        }
        (*at)[dotted.substr(start)] = std::move(value);
    }

    void signIn() {
        ASSERT_TRUE(sessions.setFromLogin(Json(kToken), QStringLiteral("7:12"),
                                          Json(std::string("usersessionid=") + kSessionId + "; Path=/")));
    }

    // A client for https://backend.test at `port`, trusting `rootPem` (the stand-in's by default).
    ItsmHttpClient& makeClient(std::optional<int> port = std::nullopt, QString fallback = {},
                               std::optional<std::string> rootPem = std::nullopt, bool pinName = true) {
        const int target = port.value_or(standIn.port());
        endpoint = ItsmEndpoint::production(QStringLiteral("https://backend.test"), fallback, target);
        ItsmHttpSetup setup;
        HttpTrust trust;
        trust.extraRootsPem = rootPem.value_or(standIn.rootCaPem());
        // The entry maps name and port straight to loopback. Tests of the resolver and the
        // fallback address turn it off, or no lookup would be needed.
        if (pinName) trust.resolve = {"backend.test:" + std::to_string(target) + ":127.0.0.1"};
        setup.trust = trust;
        setup.resolver = resolver;
        setup.log = [this](const QString& line) { lines << line; };
        // Replaces any earlier client, so its reachability counts start again from zero.
        client = std::make_unique<ItsmHttpClient>(*endpoint, sessions, gate,
                                                  [this](const QString& path) { removals << path; }, setup);
        return *client;
    }

    Ended wait(QFuture<ItsmHttpResponse> future) {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 30s));
        Ended ended;
        try {
            ended.response = future.result();
        } catch (const ItsmHttpException& failure) {
            ended.failure = failure;
        } catch (const ItsmHttpCancelled&) {
            ended.cancelled = true;
        } catch (...) {
            // Anything unexpected is kept rather than rethrown, so the test fails on its own
            // assertion with the text "other".
            ended.other = std::current_exception();
        }
        return ended;
    }

    Ended send(const QString& method, const QString& route, ItsmHttpOptions options = {}) {
        return wait(client->send(method, route, std::move(options)));
    }

    static QString failureText(const Ended& ended) {
        if (ended.failure) return ended.failure->toString();
        if (ended.cancelled) return QStringLiteral("ItsmHttpCancelled");
        if (ended.response) return QStringLiteral("status %1").arg(ended.response->status);
        return QStringLiteral("other");
    }

    // The settings source returns a copy of this at each read, so a later set() shows in the next
    // read.
    Json settings = Json::object();
    BackendStandIn standIn;
    std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
    ItsmSessionHolder sessions;
    ItsmSwitch gate;
    std::optional<ItsmEndpoint> endpoint;
    std::unique_ptr<ItsmHttpClient> client;
    QStringList removals;
    QStringList lines;  // the client's log lines
};

