// The confirmation of an error 143 against the HTTPS stand-in: only 401 with code 286 removes,
// one call per 300 seconds, and nothing changes without a well-formed key or an answer.
#include <gtest/gtest.h>

#include <optional>

#include "BackendStandIn.h"
#include "app/itsm/data/device_removal.h"
#include "app/itsm/step_chain.h"
#include "app/service/backend_http.h"
#include "app/service/removal_confirm.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

using namespace std::chrono_literals;
using nlohmann::json;
using zeph::testing::BackendOptions;
using zeph::testing::BackendStandIn;
using zeph::testing::Reply;

namespace {

constexpr const char* kRoute = "/zephapp/user-login";

json loginBody(const std::string& key = "42_abcdefgh") {
    return json{{"os", 32}, {"hardware_value", "HW"}, {"key_value", key}, {"mac_address", "aa:bb"}};
}

class RemovalConfirmTest : public LoggerFixture {
protected:
    RemovalConfirmTest() {
        readyLogger();
        trust(standIn);
        removal.connect([this](const QString& line) { lines << line; },
                        [this] {
                            ++flags;
                            return completedFuture([] { return true; });
                        });
    }
    ~RemovalConfirmTest() override { setBackendHttpSetupForTest(std::nullopt); }

    void trust(const BackendStandIn& server) {
        BackendHttpSetup setup;
        setup.trust.extraRootsPem = zeph::testing::TestPki::shared().serverRoot().certPem();
        setup.trust.resolve = {server.curlResolveEntry()};
        setBackendHttpSetupForTest(setup);
    }

    RemovalConfirm confirm(const BackendStandIn& server) {
        const QString url = QString::fromStdString(server.url(kRoute));
        return RemovalConfirm([this] { return body(); },
                              [url](const json& sent, RemovalConfirmDone done) { postRemovalConfirm(url, sent, std::move(done)); },
                              removal, [this](const QString& line) { lines << line; }, [this] { return now; });
    }

    RemovalConfirmResult trigger(RemovalConfirm& confirmation) {
        std::optional<RemovalConfirmResult> result;
        confirmation.trigger(QStringLiteral("an ITSM route"), [&](RemovalConfirmResult r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(RemovalConfirmResult::noAnswer);
    }

    BackendStandIn standIn;
    DeviceRemoval removal;
    std::function<json()> body = [] { return loginBody(); };
    std::chrono::system_clock::time_point now{std::chrono::seconds(1700000000)};
    QStringList lines;
    int flags = 0;
};

TEST_F(RemovalConfirmTest, OnlyA401WithCode286Removes) {
    struct Row {
        Reply reply;
        RemovalConfirmResult result;
        const char* logged;
    };
    const Row rows[] = {
        {Reply::json(401, R"({"error_code":143})"), RemovalConfirmResult::notRemoved, "answered 401, error 143"},
        {Reply::json(200, R"({"error_code":286})"), RemovalConfirmResult::notRemoved, "answered 200, error 286"},
        {Reply::json(401, R"({"error_code":"286"})"), RemovalConfirmResult::notRemoved, "answered 401, error none"},
        {Reply::json(401, "not json"), RemovalConfirmResult::notRemoved, "answered 401, error none"},
        {Reply::json(401, R"({"error_code":286,"pad":")" + std::string(70 * 1024, 'x') + "\"}"), RemovalConfirmResult::notRemoved,
         "answered 401, error none"},
        {Reply::json(401, R"({"error_code":286})"), RemovalConfirmResult::removed, "answered 401, error 286"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logged);
        standIn.on("POST", kRoute, row.reply);
        RemovalConfirm confirmation = confirm(standIn);
        lines.clear();
        EXPECT_EQ(trigger(confirmation), row.result);
        EXPECT_TRUE(lines.filter(QStringLiteral("Varn: 143 from an ITSM route; the Varn login ") + row.logged).size() == 1) << lines.join(" | ");
    }
    EXPECT_EQ(flags, 1);
    EXPECT_TRUE(removal.resend());
    const auto sent = standIn.requests().back();
    EXPECT_EQ(json::parse(sent.body), loginBody());
    EXPECT_EQ(sent.header("Content-Type").value_or(""), "application/json; charset=utf-8");

    // Confirmed: no further request.
    RemovalConfirm again = confirm(standIn);
    EXPECT_EQ(trigger(again), RemovalConfirmResult::alreadyRemoved);
    EXPECT_EQ(standIn.requests().size(), 6u);
}

TEST_F(RemovalConfirmTest, OneCallPer300SecondsCountedFromTheStartOfTheLast) {
    standIn.on("POST", kRoute, Reply::json(401, R"({"error_code":143})"));
    RemovalConfirm confirmation = confirm(standIn);
    EXPECT_EQ(trigger(confirmation), RemovalConfirmResult::notRemoved);
    now += 299s;
    EXPECT_EQ(trigger(confirmation), RemovalConfirmResult::rateLimited);
    now += 1s;
    EXPECT_EQ(trigger(confirmation), RemovalConfirmResult::notRemoved);

    // A second trigger while one waits is refused at once.
    standIn.on("POST", kRoute, Reply::stalled());
    now += 300s;
    std::optional<RemovalConfirmResult> first;
    confirmation.trigger(QStringLiteral("the ITSM login"), [&](RemovalConfirmResult r) { first = r; });
    ASSERT_TRUE(waitUntil([&] { return standIn.stalledCount() == 1; }));
    now += 600s;
    EXPECT_EQ(trigger(confirmation), RemovalConfirmResult::rateLimited);
    EXPECT_TRUE(confirmation.inFlight());
    standIn.releaseStalled();
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    EXPECT_FALSE(confirmation.inFlight());
    EXPECT_EQ(standIn.requests().size(), 3u);
}

TEST_F(RemovalConfirmTest, NothingChangesWithoutAWellFormedKeyOrAnAnswer) {
    standIn.on("POST", kRoute, Reply::json(401, R"({"error_code":286})"));
    struct Row {
        const char* name;
        std::function<json()> body;
        RemovalConfirmResult result;
        const char* logged;
    };
    const Row rows[] = {
        {"malformed key", [] { return loginBody("nokey"); }, RemovalConfirmResult::keyUnreadable,
         "Varn: 143 from an ITSM route, but the key file gave no well-formed key: no confirm call, not treated as removed"},
        {"key not a text", [] { json b = loginBody(); b["key_value"] = 42; return b; }, RemovalConfirmResult::keyUnreadable,
         "but the key file gave no well-formed key"},
        {"missing key file", []() -> json { throw AppError(AppErrorKind::FileSystem, QStringLiteral("no key file")); },
         RemovalConfirmResult::noAnswer, "Varn: 143 from an ITSM route; the Varn login gave no answer (FileSystemError: no key file): nothing changed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        body = row.body;
        lines.clear();
        RemovalConfirm confirmation = confirm(standIn);
        EXPECT_EQ(trigger(confirmation), row.result);
        EXPECT_EQ(lines.filter(QLatin1String(row.logged)).size(), 1) << lines.join(" | ");
    }
    EXPECT_EQ(standIn.requests().size(), 0u);

    // A certificate that does not verify.
    BackendOptions options;
    options.serverCert = zeph::testing::TestPki::shared().foreignServerCert();
    BackendStandIn foreign(options);
    foreign.on("POST", kRoute, Reply::json(401, R"({"error_code":286})"));
    trust(foreign);
    body = [] { return loginBody(); };
    lines.clear();
    RemovalConfirm confirmation = confirm(foreign);
    EXPECT_EQ(trigger(confirmation), RemovalConfirmResult::noAnswer);
    EXPECT_EQ(lines, QStringList{"Varn: 143 from an ITSM route; the Varn login failed certificate verification: nothing changed"});
    EXPECT_EQ(flags, 0);
    EXPECT_FALSE(removal.resend());
}

}  // namespace
