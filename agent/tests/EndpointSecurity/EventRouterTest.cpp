// The router's frame and its process-event handlers, on recorded services.
#include "EndpointSecurity/EventRouter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "EndpointSecurity/EndpointSecurityClient.h"
#include "LogLines.h"
#include "RecordingRouterServices.h"
#include "log.h"
#include "platform/es/EsMessageBuilder.h"

namespace {

using platform::es::EsMessageBuilder;
using platform::es::MessageStorage;
using platform::es::ProcessBuilder;
using router_test::RecordingRouterServices;
using router_test::Throw;
using zeph::testing::LogLines;

// Both bits together stand for a valid signature. The exemption cases also pass CS_SIGNED alone,
// to show that the agent's team id does not count when CS_VALID is missing.
constexpr std::uint32_t kAgentSigned = CS_VALID | CS_SIGNED;

// Optional ids are set on the image only when given, so leaving one out is different from passing
// an empty string. The fixed pid 900 matters as well: the exit test stores an identity under 900
// and expects it to be found for an image made here without a pid of its own.
ProcessBuilder program(std::string path, std::optional<std::string> signingId = std::nullopt,
                       std::optional<std::string> teamId = std::nullopt, bool platformBinary = false) {
    ProcessBuilder image(std::move(path));
    image.pid(900).platformBinary(platformBinary);
    if (signingId) image.signingId(*signingId);
    if (teamId) image.teamId(*teamId);
    return image;
}

// The team id is the part that tests vary. No argument gives the agent's own team, std::nullopt
// leaves the team unset, and "" sets an empty one; the signal table uses all three forms.
ProcessBuilder agentDaemon(std::optional<std::string> teamId = "V4RNTEAM01") {
    return program("/Library/Application Support/VarnSecure/zeph", "com.varn.zeph", std::move(teamId))
        .pid(77)
        .codesigningFlags(kAgentSigned);
}

// The storage is a named local so that the message stays alive for the whole handler call. It is
// gone once this returns, so work that a handler puts on the background queue must hold its own
// copies; the Bluetooth tests run that work only after this function has ended.
es_auth_result_t routeOn(const EsMessageBuilder& builder, RouterServices& services) {
    const MessageStorage storage = builder.build();
    return auth_event_handler(&storage.message(), services);
}

// A message of each subscribed type that a router asking its services would examine or deny.
std::vector<EsMessageBuilder> deniableOfEverySubscribedType() {
    // One path under the agent's own folder serves all the file operations below.
    const char* guarded = "/Library/Application Support/VarnSecure/app.json";
    // Gives a fresh builder on each call, because the same launch is needed twice: once as an
    // authorisation request and once as a notification.
    const auto fdesetupDisable = [] {
        return EsMessageBuilder::exec(program("/usr/bin/fdesetup")).args({"fdesetup", "disable"});
    };
    // Needs at least one entry for each type in kSubscribedEvents. The client test compares the
    // set of types it routed with that list, so a new subscription without an entry here makes it
    // fail.
    return {
        fdesetupDisable(),
        fdesetupDisable().asNotification(),
        EsMessageBuilder::open("/Library/FileVaultLockAgent/x").flags(macos::kFWrite),
        EsMessageBuilder::mount("/dev/disk4s1", "/Volumes/U"),
        EsMessageBuilder::renameToExisting(guarded, "/tmp/x"),
        EsMessageBuilder::renameToExisting(guarded, "/tmp/x").asNotification(),
        EsMessageBuilder::signal(macos::kSigKill).signalTarget(agentDaemon()),
        EsMessageBuilder::unlink(guarded),
        EsMessageBuilder::close(guarded, true),
        EsMessageBuilder::exit(0),
        EsMessageBuilder::truncate(guarded),
        EsMessageBuilder::link(guarded, "/tmp", "x"),
        EsMessageBuilder::createExisting(guarded),
        EsMessageBuilder::setattrlist(guarded),
        EsMessageBuilder::setextattr(guarded, "com.example.tag"),
        EsMessageBuilder::setflags(guarded, 2),
        EsMessageBuilder::setmode(guarded, 0777),
        EsMessageBuilder::setowner(guarded, 501, 20),
        EsMessageBuilder::clone(guarded, "/tmp", "x"),
        EsMessageBuilder::exchangedata(guarded, "/tmp/x"),
        EsMessageBuilder::setacl(guarded),
        EsMessageBuilder::iokitOpen("AppleUSBHostDeviceUserClient"),
    };
}

// Holds the services and one log capture for each logger. Tests that loop over a table make their
// own local services for each case, so that recorded calls do not carry over, while these captures
// go on collecting lines from the whole loop.
class EventRouter : public ::testing::Test {
protected:
    es_auth_result_t route(const EsMessageBuilder& builder) { return routeOn(builder, services); }
    RecordingRouterServices services;
    LogLines main{LOGGER};
    LogLines dc{LOGGER_DC};
    LogLines ac{LOGGER_AC};
    LogLines sp{LOGGER_SP};
    LogLines dlp{LOGGER_DLP};
};

// Tests the check that comes before any handler: when the acting process is itself an Endpoint
// Security client, the answer is allow, with no service asked and nothing written to the main log.
TEST_F(EventRouter, AnEndpointSecurityClientPassesEveryTypeUnexamined) {
    std::set<es_event_type_t> routed;
    for (EsMessageBuilder& m : deniableOfEverySubscribedType()) {
        // Replaces only the acting process; the event body stays one that would otherwise be
        // examined.
        m.process(ProcessBuilder("/usr/libexec/other-security-agent").pid(12).esClient());
        // Both switches are set towards denial, so an allow cannot be put down to a lenient
        // service.
        services.selfProtectionDenies = true;
        services.protectionOn = true;
        EXPECT_EQ(route(m), ES_AUTH_RESULT_ALLOW) << m.type();
        routed.insert(m.type());
    }
    // Equality works in both directions: a subscribed type missing from the list fails, and so
    // does a listed type that is not subscribed.
    EXPECT_EQ(routed, std::set<es_event_type_t>(std::begin(kSubscribedEvents), std::end(kSubscribedEvents)));
    EXPECT_TRUE(services.calls.empty());
    EXPECT_TRUE(main.lines().empty());
}

TEST_F(EventRouter, TypesAboveTheTableAndTypesWithoutAHandlerTakeTheSilentDefault) {
    // Every subscribed type has a handler; every other number has none.
    std::vector<std::uint32_t> types = {163u, 200u, 0xFFFFFFFFu};
    // The bound is inclusive, so the last slot of the table is tried too. Types found in
    // kSubscribedEvents are skipped, which leaves the gaps inside the table.
    for (std::uint32_t type = 0; type <= kLastRoutedEventType; ++type) {
        if (std::ranges::find(kSubscribedEvents, static_cast<es_event_type_t>(type)) == std::end(kSubscribedEvents)) {
            types.push_back(type);
        }
    }
    for (std::uint32_t type : types) {
        // A body a handler would examine, were one reached.
        MessageStorage m = EsMessageBuilder::open("/Library/FileVaultLockAgent/x").flags(macos::kFWrite).build();
        // The type is overwritten after the build, so the body is still that of an open and no
        // longer matches its type. That is harmless only as long as the default answers without
        // reading the body.
        m.message().event_type = static_cast<es_event_type_t>(type);
        EXPECT_EQ(auth_event_handler(&m.message(), services), ES_AUTH_RESULT_ALLOW) << type;
    }
    // An allow alone would not prove the default was taken, since a handler may allow too. No
    // service calls and five empty logs rule that out.
    EXPECT_TRUE(services.calls.empty());
    for (const LogLines* logs : {&main, &dc, &ac, &sp, &dlp}) EXPECT_TRUE(logs->lines().empty());
    // A null message must be answered before its event type is read.
    EXPECT_EQ(auth_event_handler(nullptr, services), ES_AUTH_RESULT_ALLOW);
}

// Covers the outermost catch of the router. The signal handler is used because a throw from
// protectionEnabled passes straight through it, so the exception reaches the frame around the
// handlers.
TEST_F(EventRouter, AnExceptionOfAnyKindLeavingAHandlerIsLoggedReportedAndAllowed) {
    for (Throw kind : {Throw::BadAlloc, Throw::Json, Throw::Standard, Throw::NonStandard}) {
        RecordingRouterServices local;
        local.throwIn["protectionEnabled"] = kind;  // not guarded inside the signal handler
        const auto m = EsMessageBuilder::signal(macos::kSigKill).signalTarget(agentDaemon());
        EXPECT_EQ(routeOn(m, local), ES_AUTH_RESULT_ALLOW);
        // The services are new for each kind, so one report here means exactly one for each
        // exception.
        ASSERT_EQ(local.sentryReports.size(), 1u);
        // rfind with start position 0 can match only at the beginning, which makes this a prefix
        // test. The rest of the text depends on the kind thrown; 7 is the type number of the
        // signal event.
        EXPECT_EQ(local.sentryReports[0].rfind("auth_event_handler: exception for event type 7: ", 0), 0u);
    }
    // The capture belongs to the fixture and spans all four rounds, so it holds one line for each
    // kind.
    EXPECT_EQ(main.count("[error] auth_event_handler: exception for event type 7: "), 4u);
    // An exception outside std::exception has no text of its own, so a fixed phrase takes its
    // place. The standard kind shows its what() text instead.
    EXPECT_TRUE(main.has("[error] auth_event_handler: exception for event type 7: unknown exception; answered allow"));
    EXPECT_TRUE(main.has("[error] auth_event_handler: exception for event type 7: scripted failure; answered allow"));
}

// Two failures are nested: the handler throws, and then the report about it throws as well. The
// second is not a std::exception, so a catch limited to that type around the report would let it
// escape.
TEST_F(EventRouter, AFailingErrorReportStillAnswersAllow) {
    services.throwIn["protectionEnabled"] = Throw::Standard;
    services.throwIn["notifyToSentry"] = Throw::NonStandard;
    EXPECT_EQ(route(EsMessageBuilder::signal(macos::kSigKill).signalTarget(agentDaemon())), ES_AUTH_RESULT_ALLOW);
}

// --- AUTH_EXEC -------------------------------------------------------------------------------

TEST_F(EventRouter, FdesetupDisableIsDeniedWithTheFileVaultLineAndNothingElse) {
    // The image is a platform binary outside the applications folders, which application control
    // exempts. A denial therefore shows that the FileVault guard runs before that exemption.
    const auto m = EsMessageBuilder::exec(program("/usr/bin/fdesetup", "com.apple.fdesetup", std::nullopt, true))
                       .args({"fdesetup", "disable"})
                       .process(ProcessBuilder("/bin/zsh").pid(321));
    EXPECT_EQ(route(m), ES_AUTH_RESULT_DENY);
    // Both fields describe the acting process and not the new image: pid 321 rather than 900, and
    // the user field holds the path /bin/zsh.
    EXPECT_EQ(main.lines(),
              std::vector<std::string>{"[info] FILEVAULT BLOCKED: fdesetup disable attempted \u2014 pid=[321] user=[/bin/zsh]"});
    // The guard decides from the message alone, so no report, notice or rule lookup takes place.
    EXPECT_TRUE(services.calls.empty());
}

TEST_F(EventRouter, OtherFdesetupRunsPassTheGuard) {
    struct Case {
        const char* path;
        std::vector<std::string> arguments;
        // Tells apart two ways to be allowed: false means exempt before any rule was asked, true
        // means the rules were asked and none blocked.
        bool askedAppControl;
    };
    const Case cases[] = {
        {"/usr/bin/fdesetup", {"fdesetup", "status"}, false},  // exempt platform binary
        {"/usr/bin/fdesetup", {"fdesetup", "disabled"}, false},
        {"/usr/bin/fdesetup", {"fdesetup", "DISABLE"}, false},
        {"/tmp/fdesetup", {"fdesetup", "disable"}, true},  // not platform: examined, allowed by no rule
    };
    for (const Case& c : cases) {
        RecordingRouterServices local;
        // The path is turned into a std::string because == on two character pointers would compare
        // addresses. Only the genuine path is marked as a platform binary, so the copy in /tmp
        // loses the exemption.
        const auto m = EsMessageBuilder::exec(program(c.path, "com.apple.fdesetup", std::nullopt,
                                                      std::string(c.path) == "/usr/bin/fdesetup"))
                           .args(c.arguments);
        EXPECT_EQ(routeOn(m, local), ES_AUTH_RESULT_ALLOW) << c.path;
        EXPECT_EQ(local.called("appControlAction"), c.askedAppControl) << c.path;
    }
    EXPECT_EQ(main.count("FILEVAULT BLOCKED"), 0u);
}

// Follows a blocked launch in two stages. The handler answers deny and queues the rest; running
// the queue then shows the notice and sends the report. This keeps slow work off the thread that
// has to answer the event in time.
TEST_F(EventRouter, BluetoothBlockDeniesAtOnceAndReportsOffTheQueueNoticeFirst) {
    services.bluetoothAction = ACTION_BLOCK;
    services.bluetoothRule = "ExceptionId:bt-7";
    const std::string path = "/System/Library/CoreServices/Bluetooth File Exchange.app/Contents/MacOS/Bluetooth File Exchange";
    // Once more a platform binary that application control would exempt, so the Bluetooth check
    // has to come first.
    EXPECT_EQ(route(EsMessageBuilder::exec(program(path, "com.apple.BluetoothFileExchange", std::nullopt, true))),
              ES_AUTH_RESULT_DENY);

    EXPECT_EQ(dc.lines(), (std::vector<std::string>{
                              "[info] INFO: Bluetooth File Exchange is found in path and path is not empty [2050]",
                              "[info] INFO: Successful operation for Bluetooth block [2055]"}));
    // Compares the whole main log at the moment of the answer, so a trace line written by the
    // deferred work would already fail here.
    EXPECT_EQ(main.lines(), (std::vector<std::string>{
                                "[info] [DBG-BT-TRACE] BT-A block entered | bluetoothExecutablePath=[" + path +
                                    "] matchedRule=[ExceptionId:bt-7]",
                                "[info] [DBG-BT-TRACE] BT-B deferring notify()+report off the ES delivery thread",
                                "[info] [DBG-BT-TRACE] BT-F about to return ES_AUTH_RESULT_DENY from Bluetooth block"}));
    // Nothing is told or recorded before the answer.
    EXPECT_TRUE(services.notices.empty());
    EXPECT_TRUE(services.sentReports.empty());
    // The Bluetooth denial is final; application control is not asked afterwards.
    EXPECT_FALSE(services.called("appControlAction"));

    // Drops the calls made while answering, so the order checked below is that of the deferred
    // work alone.
    services.calls.clear();
    EXPECT_EQ(services.runBackground(), 0);
    EXPECT_EQ(services.notices, std::vector<std::string>{"notice 4"});
    ASSERT_EQ(services.sentReports.size(), 1u);
    // A missing notify would give end() and fail the comparison. A missing reportAndSend would
    // give end() too and pass, which is why the report count is asserted beforehand.
    const auto notifyAt = std::find(services.calls.begin(), services.calls.end(), "notify");
    const auto reportAt = std::find(services.calls.begin(), services.calls.end(), "reportAndSend");
    EXPECT_LT(notifyAt, reportAt);
    const ReportingInfo& r = services.sentReports[0];
    // The report names the rule that matched, as set in bluetoothRule above.
    EXPECT_EQ(r.policy, "ExceptionId:bt-7");
    EXPECT_EQ(r.incident_time, "2024-05-06 07:08:09.000");
    EXPECT_EQ(r.source, "alice-id");
    EXPECT_EQ(r.endpoint, "HW-1");
    EXPECT_EQ(r.channel, 1u);
    EXPECT_EQ(r.destination, "Bluetooth Device");
    EXPECT_EQ(r.action, ACTION_BLOCK);
    EXPECT_EQ(r.detected_by, "5.1.0");
    // The full path survives into the report although the message was destroyed when route
    // returned.
    EXPECT_EQ(r.filename, path);
    EXPECT_EQ(r.application_name, "macOS");
    EXPECT_EQ(r.report_type, REPORT_TYPE{1});
    EXPECT_EQ(r.transaction_size, "-");
    EXPECT_EQ(r.maximum_matches, 0u);
    EXPECT_TRUE(main.has("[info] [DBG-BT-TRACE] STEP-2 reportAndSend returned (async report done)"));
}

// Deferring the report may fail, but the answer must not depend on it: a refused queue costs the
// notice and the report, not the denial.
TEST_F(EventRouter, BluetoothBlockStaysDeniedWhenTheBackgroundQueueIsFull) {
    services.bluetoothAction = ACTION_BLOCK;
    services.queueAccepts = false;
    EXPECT_EQ(route(EsMessageBuilder::exec(program("/Applications/Bluetooth File Exchange.app/Contents/MacOS/x"))),
              ES_AUTH_RESULT_DENY);
}

TEST_F(EventRouter, AFailingBluetoothReportIsLoggedAndTheDenialStands) {
    services.bluetoothAction = ACTION_BLOCK;
    services.throwIn["reportAndSend"] = Throw::Standard;
    EXPECT_EQ(route(EsMessageBuilder::exec(program("/Applications/Bluetooth File Exchange.app/Contents/MacOS/x"))),
              ES_AUTH_RESULT_DENY);
    // The scripted throw is caught inside the deferred work, which turns it into the error line
    // checked below.
    EXPECT_EQ(services.runBackground(), 0);
    EXPECT_EQ(services.notices.size(), 1u);  // handed over before the failure: stays sent
    EXPECT_TRUE(dc.has("[error] Bluetooth async report exception: [scripted failure]"));
    // This line is written only after reportAndSend has returned normally, so it must be absent
    // here.
    EXPECT_FALSE(main.has("[info] [DBG-BT-TRACE] STEP-2 reportAndSend returned (async report done)"));
}

// A failed Bluetooth decision counts as no decision. The launch is not denied for it, but it does
// not skip application control either; the two halves show one allow and one deny after the same
// failure.
TEST_F(EventRouter, AFailingBluetoothDecisionIsReportedAndTheExecGoesOnToApplicationControl) {
    services.throwIn["bluetoothDecision"] = Throw::Standard;
    EXPECT_EQ(route(EsMessageBuilder::exec(
                  program("/System/Applications/Utilities/Bluetooth File Exchange.app/Contents/MacOS/x"))),
              ES_AUTH_RESULT_ALLOW);  // then exempt as a system utility
    // The log line and the error report carry the same text, so it is written once and compared
    // with both.
    const std::string text = "Exception in Func [auth_event_handler:2110]: scripted failure";
    EXPECT_TRUE(dc.has("[error] Bluetooth Exception: [" + text + "]"));
    EXPECT_EQ(services.sentryReports, std::vector<std::string>{text});

    // The first path is exempt as a system utility, so its allow cannot show whether the rules
    // were reached. This path is not exempt and has a blocking rule, so a deny proves that they
    // were.
    RecordingRouterServices local;
    local.throwIn["bluetoothDecision"] = Throw::Standard;
    local.appRuleMatches = true;
    local.appAction = ACTION_BLOCK;
    local.appCategorised = true;
    const auto other = EsMessageBuilder::exec(program("/Applications/Bluetooth File Exchange.app/Contents/MacOS/x"));
    EXPECT_EQ(routeOn(other, local), ES_AUTH_RESULT_DENY);  // the app rule still decides
}

TEST_F(EventRouter, BluetoothAllowedGoesOnToApplicationControl) {
    services.bluetoothAction = ACTION_ALLOW;
    EXPECT_EQ(route(EsMessageBuilder::exec(program("/Applications/Bluetooth File Exchange.app/Contents/MacOS/x"))),
              ES_AUTH_RESULT_ALLOW);
    EXPECT_TRUE(services.called("appControlAction"));
    // An allowed launch queues nothing, so there is neither a notice nor a report for it.
    EXPECT_TRUE(services.background.empty());
}

// A marker in the path is something anyone can create, so it counts only together with the agent's
// team id and a valid signature. System utilities are exempt by their location and need neither.
TEST_F(EventRouter, MarkerExemptionsNeedTheAgentsValidSignature) {
    struct Case {
        const char* what;
        ProcessBuilder image;
        bool examined;
    };
    const Case cases[] = {
        {"the agent, validly signed", agentDaemon(), false},
        {"a look-alike of another team",
         program("/Users/eve/VarnSecure.app/Contents/MacOS/x", "com.eve", "EVETEAM001").codesigningFlags(kAgentSigned),
         true},
        {"the agent's team, signature not valid",
         program("/Applications/VarnSecure.app/Contents/MacOS/x", std::nullopt, "V4RNTEAM01")
             .codesigningFlags(CS_SIGNED),
         true},
        {"a tunnel look-alike without a team", program("/tmp/com.varn.tunnel/x"), true},
        {"a system utility", program("/System/Applications/Utilities/Disk Utility.app/Contents/MacOS/x"), false},
    };
    for (const Case& c : cases) {
        RecordingRouterServices local;
        // Each case faces a rule that blocks. An allow can therefore come only from the exemption,
        // and a deny only from the rules having been asked.
        local.appRuleMatches = true;
        local.appAction = ACTION_BLOCK;
        local.appCategorised = true;
        EXPECT_EQ(routeOn(EsMessageBuilder::exec(c.image), local),
                  c.examined ? ES_AUTH_RESULT_DENY : ES_AUTH_RESULT_ALLOW)
            << c.what;
        EXPECT_EQ(local.called("appControlAction"), c.examined) << c.what;
    }
}

// Checks what is derived from a launch before the rules are asked. The outermost bundle gives the
// name, so Inner inside Outer.app is looked up as Outer.app. A tool outside a bundle is still
// looked up, with empty fields. TextEdit has no team, so its com.apple identifier supplies the
// maintainer.
TEST_F(EventRouter, TheApplicationRecordCarriesBundleNameIdentifierAndMaintainer) {
    struct Case {
        ProcessBuilder image;
        const char* fileName;
        const char* bundleIdentifier;
        const char* company;
    };
    const Case cases[] = {
        {program("/Applications/Foo.app/Contents/MacOS/Foo", "com.foo", "FOOTEAM123"), "Foo.app", "com.foo", "FOOTEAM123"},
        {program("/Applications/Outer.app/Contents/Inner.app/Contents/MacOS/Inner", "com.outer.inner"), "Outer.app",
         "com.outer.inner", ""},
        {program("/usr/local/bin/tool"), "", "", ""},
        {program("/Applications/TextEdit.app/Contents/MacOS/TextEdit", "com.apple.TextEdit", std::nullopt, true),
         "TextEdit.app", "com.apple.TextEdit", "Apple Inc."},
    };
    for (const Case& c : cases) {
        RecordingRouterServices local;
        EXPECT_EQ(routeOn(EsMessageBuilder::exec(c.image), local), ES_AUTH_RESULT_ALLOW);
        // Stops the test if no query was recorded, since the lines below read element 0.
        ASSERT_EQ(local.appQueries.size(), 1u) << c.image.executable().path();
        EXPECT_EQ(local.appQueries[0].fileName, c.fileName);
        EXPECT_EQ(local.appQueries[0].bundleIdentifier, c.bundleIdentifier);
        EXPECT_EQ(local.appQueries[0].companyName, c.company);
        EXPECT_EQ(local.appQueries[0].filePath, "");  // nothing else is filled
    }
    EXPECT_TRUE(ac.has("[info] Application not blocked: Name: TextEdit.app, Maintainer: Apple Inc."));
}

// Matching and action decide the answer; being categorised decides only how a block is explained.
// With matches true and ACTION_BLOCK, categorised false gives the All Apps reason and no log line,
// while categorised true gives "Blocked by policy" and one line.
TEST_F(EventRouter, AllAppsAgainstCategorisedRules) {
    struct Case {
        const char* what;
        bool matches;
        ACTION_TO_APPLY action;
        bool categorised;
        es_auth_result_t answer;
        const char* reason;   // of the report; empty: none
        const char* message;
        const char* acLine;
    };
    const Case cases[] = {
        {"All Apps blocks", true, ACTION_BLOCK, false, ES_AUTH_RESULT_DENY, "Blocked due to all uncategorised app block",
         "Foo.app is blocked by All App policy", ""},
        {"its own rule blocks", true, ACTION_BLOCK, true, ES_AUTH_RESULT_DENY, "Blocked by policy",
         "Foo.app is blocked by policy",
         "[info] INFO APPEXEC: [Blocked application: /Applications/Foo.app/Contents/MacOS/Foo, Filename: Foo.app]"},
        {"its own rule allows though All Apps blocks", true, ACTION_ALLOW, true, ES_AUTH_RESULT_ALLOW, "", "",
         "[info] Application not blocked: Name: Foo.app, Maintainer: FOOTEAM123"},
        {"no rule at all", false, ACTION_ALLOW, false, ES_AUTH_RESULT_ALLOW, "", "",
         "[info] Application not blocked: Name: Foo.app, Maintainer: FOOTEAM123"},
        {"read-only is no block", true, ACTION_READ_ONLY, true, ES_AUTH_RESULT_ALLOW, "", "",
         "[info] Application not blocked: Name: Foo.app, Maintainer: FOOTEAM123"},
    };
    for (const Case& c : cases) {
        RecordingRouterServices local;
        // A capture for this round only. The one in the fixture would keep the lines of earlier
        // cases and break the exact comparison below.
        LogLines acLines(LOGGER_AC);
        local.appRuleMatches = c.matches;
        local.appAction = c.action;
        local.appCategorised = c.categorised;
        const auto m =
            EsMessageBuilder::exec(program("/Applications/Foo.app/Contents/MacOS/Foo", "com.foo", "FOOTEAM123"));
        EXPECT_EQ(routeOn(m, local), c.answer) << c.what;
        // An empty reason marks the cases in which no report may be made.
        if (*c.reason != '\0') {
            ASSERT_EQ(local.appReports.size(), 1u) << c.what;
            EXPECT_EQ(std::get<0>(local.appReports[0]).fileName, "Foo.app");
            EXPECT_EQ(std::get<1>(local.appReports[0]), c.reason) << c.what;
            EXPECT_EQ(std::get<2>(local.appReports[0]), c.message) << c.what;
        } else {
            EXPECT_TRUE(local.appReports.empty()) << c.what;
        }
        const auto lines = acLines.lines();
        if (*c.acLine != '\0') {
            EXPECT_EQ(lines, std::vector<std::string>{c.acLine}) << c.what;
        } else {
            EXPECT_TRUE(lines.empty()) << c.what;  // the All Apps denial is recorded by the report alone
        }
    }
}

// Application control fails open: an error while asking the rules allows the launch. The line in
// its own log keeps the path and the error text, so the failure can be traced.
TEST_F(EventRouter, AFailingApplicationControlStepAllowsWithItsLine) {
    services.throwIn["appControlAction"] = Throw::Standard;
    EXPECT_EQ(route(EsMessageBuilder::exec(program("/Applications/Foo.app/Contents/MacOS/Foo"))), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(ac.lines(), std::vector<std::string>{"[error] ERROR APPEXEC:  [Error at line 2229 Exception processing "
                                                   "path: /Applications/Foo.app/Contents/MacOS/Foo, Error: scripted failure]"});
}

// --- AUTH_SIGNAL -----------------------------------------------------------------------------

TEST_F(EventRouter, SignalsToTheAgentsProcesses) {
    // These targets share path, signing id, pid and flags with the agent and differ only in the
    // team, so the team alone explains why signals to them are allowed.
    const ProcessBuilder otherTeam = agentDaemon("OTHERTEAM1");
    const ProcessBuilder noTeam = agentDaemon(std::nullopt);
    const ProcessBuilder emptyTeam = agentDaemon("");
    struct Case {
        const char* what;
        int sig;
        // Without a value the message is built with no signal target, which the handler must
        // accept and allow.
        std::optional<ProcessBuilder> target;
        bool protection;
        bool senderAuthorised;
        es_auth_result_t answer;
    };
    // The numbers are those of macOS, not of the machine that builds the tests. Stop is 17 and
    // continue is 19 here, while on common Linux systems 19 is stop, so a guard using the wrong
    // set would deny one and miss the other.
    const Case cases[] = {
        {"SIGKILL from another process", macos::kSigKill, agentDaemon(), true, false, ES_AUTH_RESULT_DENY},
        {"SIGTERM", macos::kSigTerm, agentDaemon(), true, false, ES_AUTH_RESULT_DENY},
        {"SIGSTOP is 17 here", macos::kSigStop, agentDaemon(), true, false, ES_AUTH_RESULT_DENY},
        {"SIGINT", macos::kSigInt, agentDaemon(), true, false, ES_AUTH_RESULT_DENY},
        {"SIGHUP", macos::kSigHup, agentDaemon(), true, false, ES_AUTH_RESULT_DENY},
        {"SIGQUIT", macos::kSigQuit, agentDaemon(), true, false, ES_AUTH_RESULT_DENY},
        {"SIGUSR1 (30) is not guarded", macos::kSigUsr1, agentDaemon(), true, false, ES_AUTH_RESULT_ALLOW},
        {"SIGUSR2 (31)", macos::kSigUsr2, agentDaemon(), true, false, ES_AUTH_RESULT_DENY},
        {"SIGABRT", macos::kSigAbrt, agentDaemon(), true, false, ES_AUTH_RESULT_DENY},
        {"SIGSEGV", macos::kSigSegv, agentDaemon(), true, false, ES_AUTH_RESULT_DENY},
        {"SIGALRM", macos::kSigAlrm, agentDaemon(), true, false, ES_AUTH_RESULT_DENY},
        {"19 is SIGCONT here, no stop signal", 19, agentDaemon(), true, false, ES_AUTH_RESULT_ALLOW},
        {"protection off", macos::kSigKill, agentDaemon(), false, false, ES_AUTH_RESULT_ALLOW},
        {"no target", macos::kSigKill, std::nullopt, true, false, ES_AUTH_RESULT_ALLOW},
        {"another team", macos::kSigKill, otherTeam, true, false, ES_AUTH_RESULT_ALLOW},
        {"no team", macos::kSigKill, noTeam, true, false, ES_AUTH_RESULT_ALLOW},
        {"an empty team", macos::kSigKill, emptyTeam, true, false, ES_AUTH_RESULT_ALLOW},
        {"from an authorised agent process", macos::kSigTerm, agentDaemon(), true, true, ES_AUTH_RESULT_ALLOW},
    };
    for (const Case& c : cases) {
        RecordingRouterServices local;
        local.protectionOn = c.protection;
        // Authorisation goes by the sender's pid, the same 555 given to the acting process on the
        // next line.
        if (c.senderAuthorised) local.authorizedPids.insert(555);
        auto m = EsMessageBuilder::signal(c.sig).process(ProcessBuilder("/usr/bin/killall").pid(555));
        if (c.target) m.signalTarget(*c.target);
        EXPECT_EQ(routeOn(m, local), c.answer) << c.what;
        // Ties the incident to the answer: one for a denial, none for an allow. Fresh services in
        // each round keep the rate limit from hiding an incident.
        EXPECT_EQ(local.tamperIncidents.size(), c.answer == ES_AUTH_RESULT_DENY ? 1u : 0u) << c.what;
    }
}

// Separates three effects of a blocked signal: the denial and the log line come each time, while
// the incident is limited by rate.
TEST_F(EventRouter, ABlockedSignalIsLoggedAndRaisesOneIncidentPerRateLimitWindow) {
    const auto m = EsMessageBuilder::signal(macos::kSigKill)
                       .signalTarget(agentDaemon())
                       .process(ProcessBuilder("/usr/bin/killall").pid(555));
    EXPECT_EQ(route(m), ES_AUTH_RESULT_DENY);
    services.grantNotice = false;  // the sender repeats within 5 seconds
    EXPECT_EQ(route(m), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(route(m), ES_AUTH_RESULT_DENY);

    // Three denials but one incident, because only the first attempt was granted a notice.
    ASSERT_EQ(services.tamperIncidents.size(), 1u);
    EXPECT_EQ(services.tamperIncidents[0].first, "Self-Protection: Service Kill Attempt");
    EXPECT_EQ(services.tamperIncidents[0].second, "Blocked signal 9 to com.varn.zeph (src_pid=555 src_exec=/usr/bin/killall)");
    // The count is 3, one line for each attempt, so the log keeps the repeats that raise no
    // incident.
    EXPECT_EQ(sp.count("[error] BLOCKED signal sig=9 target_bundle=com.varn.zeph target_team=V4RNTEAM01 src_pid=555 "
                       "src_exec=/usr/bin/killall"),
              3u);
}

// --- NOTIFY_EXEC and NOTIFY_EXIT ----------------------------------------------------------------

TEST_F(EventRouter, NotifyExecTellsTheIdentityStoreTheNewImagesPid) {
    // The pid 1234 is set on the new image and not on the acting process, so the check below fails
    // if the handler passes on the wrong one.
    const auto m =
        EsMessageBuilder::exec(program("/Applications/Foo.app/Contents/MacOS/Foo").pid(1234)).asNotification();
    EXPECT_EQ(route(m), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(services.identityExecs, std::vector<pid_t>{1234});
}

TEST_F(EventRouter, NotifyExitAsksTheIdentityBeforeTheStoreForgetsIt) {
    // Stored under 900, the pid that program() gives to the exiting process below.
    services.identities[900] = CallerIdentity{"V4RNTEAM01", "com.varn.tray", "/Applications/VarnSecure.app/x", true};
    EXPECT_EQ(route(EsMessageBuilder::exit(0).process(program("/Applications/VarnSecure.app/x").users(502, 502))),
              ES_AUTH_RESULT_ALLOW);
    // The order is the point. The watchdog needs the signing id from the stored identity, and
    // identityOnExit removes that entry, so the lookup has to come first.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"lookupIdentity", "watchdogOnExit", "identityOnExit"}));
    ASSERT_EQ(services.watchdogExits.size(), 1u);
    // The signing id comes from the stored identity, as the exiting image was built without one;
    // the uid 502 comes from the message.
    EXPECT_EQ(services.watchdogExits[0], std::make_tuple(pid_t{900}, std::string("com.varn.tray"), uid_t{502}));

    services.calls.clear();
    // No identity is stored for 901, so the watchdog is not told. The store still is, or entries
    // for ended processes could outlive them and be taken for a later process with the same pid.
    EXPECT_EQ(route(EsMessageBuilder::exit(0).process(program("/usr/bin/true").pid(901))), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(services.calls, (std::vector<std::string>{"lookupIdentity", "identityOnExit"}));
    // This list was not cleared between the two exits, so it holds both pids in order.
    EXPECT_EQ(services.identityExits, (std::vector<pid_t>{900, 901}));
}

}  // namespace
