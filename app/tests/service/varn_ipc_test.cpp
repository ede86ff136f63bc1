// The app's daemon calls through the real bridge against a scripted daemon end, and the
// incident report's time limit.
#include <gtest/gtest.h>

#include <optional>

#include "app/native/host_channel.h"
#include "app/service/incident_service.h"
#include "app/service/varn_ipc.h"
#include "app/service/xpc_diag.h"
#include "app/tests/fakes/linked_daemon.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Blocks until the callback has filled the slot, then returns a copy of it. On a timeout the
// expectation fails but the test goes on with a default-built outcome, so callers can read the
// result without checking the slot first.
template <typename T>
IpcOutcome<T> await(std::optional<IpcOutcome<T>>& slot) {
    EXPECT_TRUE(waitUntil([&] { return slot.has_value(); }));
    return slot.value_or(IpcOutcome<T>{});
}

// Serves the VarnIpc functions whose one parameter is the callback. The returned optional is
// engaged even after a timeout, because await falls back to a default outcome; a missing answer
// therefore shows as await's failed expectation.
std::optional<IpcOutcome<bool>> callBool(void (*request)(VarnIpc::BoolDone)) {
    std::optional<IpcOutcome<bool>> slot;
    request([&](IpcOutcome<bool> outcome) { slot = std::move(outcome); });
    return await(slot);
}

// Shared setup: each test scripts the far end through link.daemon, calls VarnIpc or a service on
// top of it, and then checks both the outcome and what the daemon end received.
class VarnIpcTest : public LoggerFixture {
protected:
    // The members are built before this body runs, so the link already exists when the settings
    // are written and the logger is readied.
    VarnIpcTest() {
        writeSettings();
        readyLogger();
    }
    LinkedDaemon link;
};

struct BoolRow {
    const char* selector;
    json reply;  // as the daemon end answers; a text is an error reply; null is none
    std::optional<bool> expected;
};

TEST_F(VarnIpcTest, ABoolRequestReadsAnAbsentAnswerAndAPlatformErrorAsFalse) {
    ASSERT_TRUE(link.linked());
    const BoolRow rows[] = {
        {"flushDNSWithReply:", json::array({true}), true},
        {"flushDNSWithReply:", json::array({false}), false},
        {"flushDNSWithReply:", nullptr, false},
        {"flushDNSWithReply:", "daemon refused", false},
    };
    for (const BoolRow& row : rows) {
        SCOPED_TRACE(row.reply.dump());
        // Only a text goes through fail(). The null row is handed to answer() like the arrays and
        // must come out as false, not as an empty value.
        if (row.reply.is_string()) {
            link.daemon.fail(row.selector, row.reply.get<std::string>());
        } else {
            link.daemon.answer(row.selector, row.reply);
        }
        const std::optional<IpcOutcome<bool>> outcome = callBool(&VarnIpc::flushDns);
        ASSERT_TRUE(outcome);
        // A refusal by the daemon leaves error empty and puts false in value, so a caller cannot
        // tell it from a plain false.
        EXPECT_FALSE(outcome->error);
        EXPECT_EQ(outcome->value, row.expected);
    }
}

TEST_F(VarnIpcTest, EachCallSendsItsArgumentsToTheDaemon) {
    ASSERT_TRUE(link.linked());
    for (const char* selector : {"setUninstallFlag:reply:", "setAccessTokenWithToken:cookie:username:reply:",
                                 "reportIncidentWithPolicy:destination:reply:"}) {
        link.daemon.answer(selector, json::array({true}));
    }
    // This reply has a second element beside the flag; the call's value must still be the leading
    // true.
    link.daemon.answer("installCAWithReply:", json::array({true, "done"}));
    std::optional<IpcOutcome<bool>> token, incident;
    // Both calls are made before either is awaited, so two requests can be outstanding and each
    // answer has to find its own callback.
    VarnIpc::setAccessToken("tok", "c=1", "ann", [&](IpcOutcome<bool> o) { token = std::move(o); });
    VarnIpc::reportIncident("P", "D", [&](IpcOutcome<bool> o) { incident = std::move(o); });
    EXPECT_EQ(await(token).value, true);
    EXPECT_EQ(await(incident).value, true);
    EXPECT_EQ(callBool(&VarnIpc::setUninstallFlag)->value, true);
    EXPECT_EQ(callBool(&VarnIpc::installCA)->value, true);

    // Requests are expected in call order: the two made together first, then the two made through
    // callBool.
    const std::vector<json> sent = link.daemon.requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0]["args"], json::array({"tok", "c=1", "ann"}));
    EXPECT_EQ(sent[1]["args"], json::array({"P", "D"}));
    // The test passes no flag to setUninstallFlag, so this true is supplied by VarnIpc itself.
    EXPECT_EQ(sent[2]["args"], json::array({true}));
    EXPECT_EQ(sent[3]["method"], "installCAWithReply:");
}

TEST_F(VarnIpcTest, HardwareInfoIsAMapOrNothingOnAPlatformError) {
    ASSERT_TRUE(link.linked());
    link.daemon.answer("getHardwareInfoWithReply:", json::array({"HW", "aa:bb"}));
    std::optional<IpcOutcome<std::optional<QVariantMap>>> first, second;
    VarnIpc::getHardwareInfo([&](auto outcome) { first = std::move(outcome); });
    const auto info = await(first);
    // Two layers are checked: the outer optional says the call produced a value, the inner one
    // whether there is a map in it.
    ASSERT_TRUE(info.value && *info.value);
    EXPECT_EQ(info.value->value().value("hw_id"), QVariant("HW"));

    link.daemon.fail("getHardwareInfoWithReply:", "no identity");
    VarnIpc::getHardwareInfo([&](auto outcome) { second = std::move(outcome); });
    const auto none = await(second);
    EXPECT_FALSE(none.error);
    // After the platform error the outer layer is still filled and only the map is absent, which
    // is how "nothing" differs from a raised error.
    ASSERT_TRUE(none.value);
    EXPECT_FALSE(*none.value);
}

TEST_F(VarnIpcTest, WithoutANativeSideABoolRequestRaisesToItsCaller) {
    // A registry with no handlers replaces the linked one. Unlike a platform error, this failure
    // lands in error and leaves value empty.
    HostChannels empty;
    setHostChannels(&empty);
    const std::optional<IpcOutcome<bool>> outcome = callBool(&VarnIpc::flushDns);
    ASSERT_TRUE(outcome && outcome->error);
    EXPECT_EQ(outcome->error->kind(), AppErrorKind::MissingNativeSide);
    EXPECT_FALSE(outcome->value);
    std::optional<IpcOutcome<std::optional<QVariantMap>>> info;
    VarnIpc::getHardwareInfo([&](auto o) { info = std::move(o); });
    EXPECT_TRUE(await(info).error);
}

TEST_F(VarnIpcTest, APushIsPrintedAsItsCommandAndSizeNeverItsText) {
    QStringList printed;
    setXpcDiagSink([&](const QString& line) { printed << line; });
    std::vector<QVariantMap> pushes;
    auto subscription = VarnIpc::notifications({[&](const QVariantMap& push) { pushes.push_back(push); }, {}, {}});
    ASSERT_TRUE(link.linked());
    link.daemon.push({{"selector", "updateAppJson:"}, {"args", {R"({"secret_rule":"s3"})"}}});
    // The test sends one push but waits for two, and its own is the one at index 1; another
    // arrives ahead of it.
    ASSERT_TRUE(waitUntil([&] { return pushes.size() == 2; }));
    // The sink writes to the local list, so it is taken out before the list is examined.
    setXpcDiagSink({});

    EXPECT_EQ(pushes[1].value("message"), QVariant(R"({"secret_rule":"s3"})"));
    ASSERT_EQ(printed.size(), 3);
    EXPECT_TRUE(printed[0].startsWith("XPC-DIAG [varn_ipc] notifications(): opening EventChannel broadcast stream @ "));
    // The size covers more than the message, whose text is only 20 characters long.
    EXPECT_TRUE(printed[2].endsWith(R"(: command "update_app_json", 103 bytes)")) << printed[2];
    EXPECT_FALSE(printed[2].contains("secret_rule")) << printed[2];
}

TEST_F(VarnIpcTest, AnIncidentTheDaemonDoesNotCollectInEightSecondsIsLeftBehind) {
    ASSERT_TRUE(link.linked());
    link.daemon.stayQuiet("reportIncidentWithPolicy:destination:reply:");
    IncidentService service(*logger);
    bool finished = false;
    service.report("Full Disk Access permission removed", "detail", [&] { finished = true; });
    // The clock is moved only once the daemon end holds the request, so the limit is measured
    // against a report that was really sent.
    ASSERT_TRUE(waitUntil([&] { return link.daemon.requests().size() == 1; }));
    // 7999 ms and then 1 ms meet the limit of 8000 ms exactly, showing that completion comes
    // neither early nor late.
    clock.advance(7999ms);
    EXPECT_FALSE(finished);
    clock.advance(1ms);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(console.filter("IncidentService: incident not collected by backend within timeout").size() == 1) << console.join("\n").toStdString();
    EXPECT_EQ(console.filter("reporting incident: policy=[Full Disk Access permission removed] destination=[detail]").size(), 1);
}

TEST_F(VarnIpcTest, AnIncidentThatFailsIsLoggedAsAnError) {
    HostChannels empty;
    setHostChannels(&empty);
    IncidentService service(*logger);
    bool finished = false;
    service.report("P", "D", [&] { finished = true; });
    // There is no wait here: without a native side the report fails, and its callback runs, inside
    // report() itself.
    EXPECT_TRUE(finished);
    EXPECT_EQ(console.filter("IncidentService: failed to report incident:").size(), 1) << console.join("\n").toStdString();
    // Ten seconds is past the eight second limit, so a time limit still running after the failure
    // would add a second, contradictory line.
    clock.advance(10s);
    EXPECT_EQ(console.filter("not collected").size(), 0);
}

}  // namespace
