// The router's file-open branch, on recorded services.
#include "EndpointSecurity/EventRouter.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "LogLines.h"
#include "RecordingRouterServices.h"
#include "log.h"
#include "platform/es/EsMessageBuilder.h"

namespace {

using platform::es::EsMessageBuilder;
using platform::es::FileBuilder;
using platform::es::MessageStorage;
using platform::es::ProcessBuilder;
using router_test::RecordingRouterServices;
using router_test::Throw;
using zeph::testing::LogLines;

constexpr const char* kFile = "/Users/alice/Documents/card.docx";
constexpr const char* kEditor = "/Applications/Editor.app/Contents/MacOS/Editor";

ProcessBuilder editor() { return ProcessBuilder(kEditor).pid(4242).users(501, 501).signingId("com.example.editor"); }

// The editor opening `path`, a file of 2048 bytes.
EsMessageBuilder openOf(std::string path, std::int32_t fflag) {
    return EsMessageBuilder::open(FileBuilder(std::move(path)).size(2048)).flags(fflag).process(editor());
}

es_auth_result_t routeOn(const EsMessageBuilder& builder, RouterServices& services) {
    const MessageStorage storage = builder.build();
    return auth_event_handler(&storage.message(), services);
}

// "at Func [auth_event_handler:<line>]" becomes "at Func [auth_event_handler:N]".
std::vector<std::string> withoutLineNumbers(std::vector<std::string> lines) {
    static const std::regex located(R"(\[auth_event_handler:\d+\])");
    for (std::string& line : lines) line = std::regex_replace(line, located, "[auth_event_handler:N]");
    return lines;
}

class OpenEvent : public ::testing::Test {
protected:
    es_auth_result_t route(const EsMessageBuilder& builder) { return routeOn(builder, services); }
    es_auth_result_t route() { return route(opening); }
    std::vector<std::string> dlpLines() const { return withoutLineNumbers(dlp.lines()); }

    RecordingRouterServices services;
    const EsMessageBuilder opening = openOf(kFile, macos::kFRead);
    LogLines main{LOGGER};
    LogLines dc{LOGGER_DC};
    LogLines dlp{LOGGER_DLP};
};

TEST_F(OpenEvent, SelfProtectionIsAskedForWritesOnlyAndDeniesFirst) {
    services.selfProtectionDenies = true;
    EXPECT_EQ(route(), ES_AUTH_RESULT_ALLOW);  // a read is not asked
    EXPECT_FALSE(services.called("enforceSelfProtection"));

    services.calls.clear();
    EXPECT_EQ(route(openOf("/Library/Application Support/VarnSecure/app.json", macos::kFRead | macos::kFWrite)),
              ES_AUTH_RESULT_DENY);
    EXPECT_EQ(services.calls, std::vector<std::string>{"enforceSelfProtection"});
    EXPECT_EQ(services.selfProtectionQueries[0],
              std::make_pair(std::string("/Library/Application Support/VarnSecure/app.json"), ProtectedOp::Modify));

    MessageStorage noFile = openOf(kFile, macos::kFWrite).build();
    noFile.message().event.open.file = nullptr;
    EXPECT_EQ(auth_event_handler(&noFile.message(), services), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(services.selfProtectionQueries[1].first, "");  // an absent path is the empty text
}

TEST_F(OpenEvent, FileVaultComponentsAreDeniedForReadingAndWritingWithOneLine) {
    for (const char* path : {"/System/Library/Extensions/com.apple.security.FDE.kext/x",
                             "/System/Library/CoreServices/FileVaultLockAgent.app/x"}) {
        for (std::int32_t flags : {macos::kFRead, macos::kFRead | macos::kFWrite}) {
            RecordingRouterServices local;
            EXPECT_EQ(routeOn(openOf(path, flags), local), ES_AUTH_RESULT_DENY) << path;
            EXPECT_TRUE(local.notices.empty());
            EXPECT_TRUE(local.background.empty());
        }
        EXPECT_EQ(main.count(std::string("[info] FILEVAULT DISABLE ATTEMPT via file access blocked: [") + path + "]"), 2u);
    }
    EXPECT_EQ(main.count("FILEVAULT"), 4u);
}

TEST_F(OpenEvent, AirDropIsDeniedWhileItsRuleBlocksAndGoesOnToDlpOtherwise) {
    const auto m = openOf(kFile, macos::kFRead)
                       .process(ProcessBuilder("/usr/libexec/sharingd")
                                    .signingId("com.apple.share.AirDrop.send")
                                    .platformBinary());

    services.airdropAction = ACTION_BLOCK;
    EXPECT_EQ(route(m), ES_AUTH_RESULT_DENY);
    ASSERT_EQ(dc.lines().size(), 1u);
    EXPECT_TRUE(std::regex_match(dc.lines()[0], std::regex(R"(\[info\] INFO: Successful operation for AirDrop \[\d+\])")));
    EXPECT_FALSE(services.called("endpointDlpActive"));

    for (ACTION_TO_APPLY other : {ACTION_ALLOW, ACTION_READ_ONLY, ACTION_NONE}) {
        RecordingRouterServices local;
        local.airdropAction = other;
        EXPECT_EQ(routeOn(m, local), ES_AUTH_RESULT_ALLOW);
        EXPECT_TRUE(local.called("endpointDlpActive"));
    }
    // Other identifiers never ask the AirDrop rule.
    RecordingRouterServices local;
    local.airdropAction = ACTION_BLOCK;
    EXPECT_EQ(routeOn(opening, local), ES_AUTH_RESULT_ALLOW);
    EXPECT_FALSE(local.called("airdropDecision"));
}

TEST_F(OpenEvent, AFailingAirDropDecisionIsReportedAndDlpDecides) {
    const auto m = openOf(kFile, macos::kFRead)
                       .process(ProcessBuilder("/usr/libexec/sharingd").signingId("com.apple.share.AirDrop.send"));
    services.throwIn["airdropDecision"] = Throw::Standard;
    services.dlpAction = ACTION_BLOCK;
    EXPECT_EQ(route(m), ES_AUTH_RESULT_DENY);  // by DLP
    ASSERT_EQ(services.sentryReports.size(), 1u);
    EXPECT_TRUE(std::regex_match(services.sentryReports[0],
                                 std::regex(R"(Exception in Func \[auth_event_handler:\d+\]: scripted failure)")));
    EXPECT_TRUE(dc.has("[error] AirDrop Exception: [" + services.sentryReports[0] + "]"));
}

TEST_F(OpenEvent, WithDlpOffTheCacheIsNeverAsked) {
    services.dlpActive = false;
    EXPECT_EQ(route(), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(services.calls, std::vector<std::string>{"endpointDlpActive"});
}

TEST_F(OpenEvent, MissingFactsAreAllowedWithTheNullPointerLine) {
    struct Case {
        const char* what;
        std::function<void(es_message_t&)> spoil;
    };
    const Case cases[] = {
        {"no file", [](es_message_t& m) { m.event.open.file = nullptr; }},
        {"no file path", [](es_message_t& m) { m.event.open.file->path = {0, nullptr}; }},
        {"no process", [](es_message_t& m) { m.process = nullptr; }},
        {"no executable", [](es_message_t& m) { m.process->executable = nullptr; }},
        {"no executable path", [](es_message_t& m) { m.process->executable->path = {0, nullptr}; }},
    };
    for (const Case& c : cases) {
        RecordingRouterServices local;
        LogLines lines(LOGGER_DLP);
        MessageStorage m = openOf(kFile, macos::kFRead).build();
        c.spoil(m.message());
        EXPECT_EQ(auth_event_handler(&m.message(), local), ES_AUTH_RESULT_ALLOW) << c.what;
        EXPECT_FALSE(local.called("getFileInfo")) << c.what;
        EXPECT_EQ(withoutLineNumbers(lines.lines()),
                  std::vector<std::string>{"[error] ERROR: Null pointer in DLP check at Func [auth_event_handler:N]"})
            << c.what;
    }
}

TEST_F(OpenEvent, OnlyFilesKnownWithALabelGoPastTheCache) {
    struct Case {
        const char* what;
        bool lookup;
        FileMeta entry;
        bool refreshResult;
        FileMeta refreshed;
        bool refreshAsked;
        bool decided;
    };
    using S = RecordingRouterServices;
    const Case cases[] = {
        {"cache answers false", false, S::known(DataLabel::FINANCIAL), true, S::known(DataLabel::FINANCIAL), false, false},
        {"known with a label", true, S::known(DataLabel::PII), true, S::known(DataLabel::PII), false, true},
        {"known without a label", true, S::known(DataLabel::NONE), true, S::known(DataLabel::NONE), false, false},
        {"queued, the refresh finds the label", true, S::withStatus(FileMeta::kScanRequested), true,
         S::known(DataLabel::CODEBASE), true, true},
        {"queued, still queued", true, S::withStatus(FileMeta::kScanRequested), true,
         S::withStatus(FileMeta::kScanRequested), true, false},
        {"queued, the refresh answers false", true, S::withStatus(FileMeta::kScanRequested), false,
         S::known(DataLabel::CODEBASE), true, false},
        {"size refused", true, S::withStatus(FileMeta::kSizeRefused), true, S::known(DataLabel::PII), false, false},
        {"refused with a reason", true, S::withStatus(FileMeta::kRefusedOrUnreadable), true, S::known(DataLabel::PII),
         false, false},
        {"system path", true, S::withStatus(FileMeta::kSystemPath), true, S::known(DataLabel::PII), false, false},
    };
    for (const Case& c : cases) {
        RecordingRouterServices local;
        local.getFileInfoResult = c.lookup;
        local.cacheEntry = c.entry;
        local.updateFileInfoResult = c.refreshResult;
        local.refreshedEntry = c.refreshed;
        EXPECT_EQ(routeOn(opening, local), ES_AUTH_RESULT_ALLOW) << c.what;
        EXPECT_EQ(local.called("updateFileInfo"), c.refreshAsked) << c.what;
        EXPECT_EQ(local.called("shouldProcessFile"), c.decided) << c.what;
        EXPECT_EQ(local.called("evaluateDlp"), c.decided) << c.what;
    }
}

TEST_F(OpenEvent, PlatformBinariesAndPreFilteredFilesAreAllowedWithTheFilterLine) {
    const std::vector<std::string> filtered = {
        "[info] DLP: Received file access request - Path: [/Users/alice/Documents/card.docx], Size: [2048] bytes at Func "
        "[auth_event_handler:N]",
        "[info] DLP: File filtered out by shouldProcessFile() - Path: [/Users/alice/Documents/card.docx], Size: [2048] at "
        "Func [auth_event_handler:N]"};

    EXPECT_EQ(route(openOf(kFile, macos::kFRead).process(ProcessBuilder("/usr/bin/mdworker").platformBinary())),
              ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(dlpLines(), filtered);
    EXPECT_FALSE(services.called("fileExists"));

}

// Scope before cost: a file outside DLP's scope is never looked up in the cache, queued or
// classified, and costs no log line.
TEST_F(OpenEvent, FilesOutsideTheScopeAreNeitherLookedUpNorQueued) {
    RecordingRouterServices local;
    LogLines lines(LOGGER_DLP);
    local.inScope = false;
    local.cacheEntry = RecordingRouterServices::withStatus(FileMeta::kScanRequested);
    EXPECT_EQ(routeOn(opening, local), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(local.calls, (std::vector<std::string>{"endpointDlpActive", "inDlpScope"}));
    EXPECT_TRUE(local.scans.empty());
    EXPECT_TRUE(lines.lines().empty());
}

TEST_F(OpenEvent, ALabelledFileWithoutARowIsAllowedAndQueuedForAScanOfType4) {
    services.storeHasFile = false;
    EXPECT_EQ(route(), ES_AUTH_RESULT_ALLOW);
    EXPECT_TRUE(services.scans.empty());  // not on the delivery queue
    EXPECT_FALSE(services.called("evaluateDlp"));
    EXPECT_EQ(services.runBackground(), 0);
    EXPECT_EQ(services.scans, (std::vector<std::pair<std::string, ScanType>>{{kFile, SCAN_OPENED_UNKNOWN}}));
    EXPECT_EQ(dlpLines(),
              (std::vector<std::string>{
                  "[info] DLP: Received file access request - Path: [/Users/alice/Documents/card.docx], Size: [2048] "
                  "bytes at Func [auth_event_handler:N]",
                  "[info] DLP: File passed initial filter checks at Func [auth_event_handler:N]",
                  "[info] DLP: File existence check result: [false] for path [/Users/alice/Documents/card.docx] at Func "
                  "[auth_event_handler:N]",
                  "[info] DLP: File not in database, initiating async scan for [/Users/alice/Documents/card.docx] at "
                  "Func [auth_event_handler:N]"}));
}

TEST_F(OpenEvent, AnAllowedAppGetsEveryDecisionLine) {
    services.storedLabel = DataLabel::PII;
    services.dlpMessage = "Contains PII";
    EXPECT_EQ(route(), ES_AUTH_RESULT_ALLOW);
    ASSERT_EQ(services.dlpQueries.size(), 1u);
    EXPECT_EQ(std::get<0>(services.dlpQueries[0]).fileName, "com.example.editor");  // the signing identifier
    EXPECT_EQ(std::get<1>(services.dlpQueries[0]), DataLabel::PII);  // the store's label, not the cache's
    const auto lines = dlpLines();
    const std::vector<std::string> tail(lines.begin() + 3, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "[info] DLP: Process requesting access - Path: [" + std::string(kEditor) +
                            "] at Func [auth_event_handler:N]",
                        "[info] DLP: Extracting metadata for application [" + std::string(kEditor) +
                            "] at Func [auth_event_handler:N]",
                        "[info] DLP: File record retrieved - Label: [1] for path [/Users/alice/Documents/card.docx] at "
                        "Func [auth_event_handler:N]",
                        "[info] DLP: Evaluating policy - App: [com.example.editor], File: "
                        "[/Users/alice/Documents/card.docx], Label: [1] at Func [auth_event_handler:N]",
                        "[info] DLP: Policy evaluation complete - Action: [2], Message: [Contains PII] at Func "
                        "[auth_event_handler:N]",
                        "[info] DLP: Access ALLOWED - App: [" + std::string(kEditor) +
                            "] -> File: [/Users/alice/Documents/card.docx] at Func [auth_event_handler:N]"}));
    EXPECT_TRUE(services.background.empty());
}

TEST_F(OpenEvent, AnUnsignedProcessIsDecidedWithAnEmptyIdentity) {
    route(openOf(kFile, macos::kFRead).process(ProcessBuilder("/usr/local/bin/tool")));
    ASSERT_EQ(services.dlpQueries.size(), 1u);
    EXPECT_EQ(std::get<0>(services.dlpQueries[0]).fileName, "");
}

TEST_F(OpenEvent, ABlockIsDeniedAtOnceAndTheNoticeAndIncidentFollowOffTheQueue) {
    services.dlpAction = ACTION_BLOCK;
    EXPECT_EQ(route(), ES_AUTH_RESULT_DENY);
    const auto lines = dlpLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[info] DLP: *** BLOCKING ACCESS *** - App: [" + std::string(kEditor) +
                                           "] -> File: [/Users/alice/Documents/card.docx] at Func [auth_event_handler:N]");
    EXPECT_EQ(lines.back(), "[info] DLP: Returning DENY result at Func [auth_event_handler:N]");
    EXPECT_TRUE(services.notices.empty());
    EXPECT_TRUE(services.dlpIncidents.empty());

    EXPECT_EQ(services.runBackground(), 0);
    ASSERT_EQ(services.noticeContexts.size(), 1u);
    EXPECT_EQ(services.noticeContexts[0].fileName, kFile);
    EXPECT_EQ(services.noticeContexts[0].applicationName, "Editor");
    EXPECT_EQ(services.notices, std::vector<std::string>{"notice 17"});
    EXPECT_TRUE(dlp.has("[info] DLP notify: [notice 17]"));
    ASSERT_EQ(services.dlpIncidents.size(), 1u);
    const ReportingInfo& r = services.dlpIncidents[0];
    EXPECT_EQ(r.action, ACTION_BLOCK);
    EXPECT_EQ(r.channel, 1u);
    EXPECT_EQ(r.destination, "FilePath: /Users/alice/Documents/card.docx");
    EXPECT_EQ(r.detected_by, "5.1.0");
    EXPECT_EQ(r.endpoint, "HW-1");
    EXPECT_EQ(r.incident_time, "2024-05-06 07:08:09.000");
    EXPECT_EQ(r.policy, "DLP Policy");
    EXPECT_EQ(r.source, "alice");
    EXPECT_EQ(r.application_name, "macOS");
    EXPECT_EQ(r.filename, kFile);
    EXPECT_EQ(r.report_type, REPORT_TYPE{3});
    EXPECT_EQ(r.transaction_size, "-");
}

TEST_F(OpenEvent, ABlockStaysDeniedWhenTheBackgroundQueueIsFull) {
    services.dlpAction = ACTION_BLOCK;
    services.queueAccepts = false;
    EXPECT_EQ(route(), ES_AUTH_RESULT_DENY);
}

TEST_F(OpenEvent, LabelStoreFailuresAllowWithTheirOwnLines) {
    struct Case {
        const char* call;
        const char* line;
    };
    const Case cases[] = {
        {"fileExists",
         "[error] ERROR: Exception in fileExists() for [/Users/alice/Documents/card.docx]: scripted failure at Func "
         "[auth_event_handler:N]"},
        {"getFileRecord",
         "[error] ERROR: Exception in getFileRecord() for [/Users/alice/Documents/card.docx]: scripted failure at Func "
         "[auth_event_handler:N]"},
    };
    for (const Case& c : cases) {
        RecordingRouterServices local;
        LogLines lines(LOGGER_DLP);
        local.dlpAction = ACTION_BLOCK;
        local.throwIn[c.call] = Throw::Standard;
        EXPECT_EQ(routeOn(opening, local), ES_AUTH_RESULT_ALLOW) << c.call;
        EXPECT_EQ(withoutLineNumbers(lines.lines()).back(), c.line);
        EXPECT_TRUE(local.sentryReports.empty()) << c.call;
    }
}

TEST_F(OpenEvent, EachExceptionKindInTheDlpStepsHasItsLineAndReportAndAllows) {
    struct Case {
        Throw kind;
        const char* line;
        const char* report;
    };
    const Case cases[] = {
        {Throw::BadAlloc, "[error] CRITICAL: Memory allocation failure in DLP check at Func [auth_event_handler:N]: std::bad_alloc",
         "DLP: Memory allocation failure - std::bad_alloc"},
        {Throw::Json,
         "[error] ERROR: JSON exception in DLP check at Func [auth_event_handler:N]: [json.exception.parse_error.101] "
         "parse error at byte 1: scripted",
         "DLP: JSON exception - [json.exception.parse_error.101] parse error at byte 1: scripted"},
        {Throw::Standard, "[error] ERROR: Exception in DLP check at Func [auth_event_handler:N]: scripted failure",
         "DLP: Exception - scripted failure"},
        {Throw::NonStandard, "[error] CRITICAL: Unknown exception in DLP check at Func [auth_event_handler:N]",
         "DLP: Unknown exception in file access check"},
    };
    // Thrown where each step of the DLP decision may fail, the last being the notice task's start.
    for (const char* call : {"getFileInfo", "shouldProcessFile", "evaluateDlp", "runInBackground"}) {
        for (const Case& c : cases) {
            RecordingRouterServices local;
            LogLines lines(LOGGER_DLP);
            local.dlpAction = ACTION_BLOCK;
            local.throwIn[call] = c.kind;
            EXPECT_EQ(routeOn(opening, local), ES_AUTH_RESULT_ALLOW) << call;
            EXPECT_EQ(withoutLineNumbers(lines.lines()).back(), c.line) << call;
            EXPECT_EQ(local.sentryReports, std::vector<std::string>{c.report}) << call;
        }
    }
    // The label store's own handlers take standard exceptions only.
    RecordingRouterServices local;
    local.throwIn["fileExists"] = Throw::NonStandard;
    EXPECT_EQ(routeOn(opening, local), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(local.sentryReports, std::vector<std::string>{"DLP: Unknown exception in file access check"});
}

TEST_F(OpenEvent, FailuresBeforeTheDlpStepsLeaveThroughTheFrameAsAllow) {
    services.selfProtectionDenies = true;
    services.throwIn["enforceSelfProtection"] = Throw::NonStandard;
    EXPECT_EQ(route(openOf(kFile, macos::kFWrite)), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(services.sentryReports,
              std::vector<std::string>{"auth_event_handler: exception for event type 1: unknown exception"});
}

TEST_F(OpenEvent, ANoticeTaskThatFailsLeavesTheDenialStanding) {
    services.dlpAction = ACTION_BLOCK;
    services.throwIn["notify"] = Throw::Standard;
    EXPECT_EQ(route(), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(services.runBackground(), 1);  // caught at the top of the background queue
    EXPECT_TRUE(services.dlpIncidents.empty());
}

}  // namespace
