// Application control: the launch decision, the sweep over a scripted list of running
// applications, the block report and the rule-set signature's effect on sweeping.
#include <gtest/gtest.h>

#include <stdexcept>

#include "AcRig.h"
#include "ac/SweepRules.h"
#include "notification/NotificationContext.h"
#include "notification/NotificationService.h"
#include "selfProtection/AgentTeamId.h"

namespace {

using ac_test::AcRig;
using ac_test::app;
using ac_test::policyOf;

qorv::_FILEINFO record(std::string name, std::string bundleId, std::string company) {
    qorv::_FILEINFO info;
    info.fileName = std::move(name);
    info.bundleIdentifier = std::move(bundleId);
    info.companyName = std::move(company);
    return info;
}

TEST(AcDecision, OwnEntryNeedsItsPublisherElseAllAppsElseTheDefault) {
    AcRig rig;
    rig.apply(policyOf({{"allow", {"com.x.allowed"}, {"Acme"}}, {"block", {"com.x.blocked"}, {"Acme"}},
                        {"allow", {"com.x.nopublisher"}, {}}, {"block", {"All Apps"}, {}}}));
    struct Row {
        std::string bundleId;
        std::string company;
        ACTION_TO_APPLY expected;
        bool categorised;
    };
    const std::vector<Row> rows = {
        {"com.x.blocked", "aCME", ACTION_BLOCK, true},   {"com.x.allowed", "Acme", ACTION_ALLOW, true},
        {"com.x.allowed", "Other", ACTION_BLOCK, false}, {"com.x.allowed", "", ACTION_BLOCK, false},
        {"COM.X.ALLOWED", "Acme", ACTION_BLOCK, false}, {"com.x.nopublisher", "", ACTION_BLOCK, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bundleId + " / " + row.company);
        ACTION_TO_APPLY action = ACTION_ALLOW;
        bool categorised = !row.categorised;
        std::string ruleText = "kept";
        EXPECT_EQ(rig.ac.getActionForApp(record("X.app", row.bundleId, row.company), action, categorised, ruleText),
                  row.expected);
        EXPECT_EQ(action, row.expected);
        EXPECT_EQ(categorised, row.categorised);
        EXPECT_EQ(ruleText, "kept");
    }

    rig.apply(policyOf({{"block", {"com.x.blocked"}, {"Acme"}}}));
    ACTION_TO_APPLY action = ACTION_READ_ONLY;
    bool categorised = false;
    std::string ruleText;
    EXPECT_EQ(rig.ac.getActionForApp(record("X.app", "com.other", "Acme"), action, categorised, ruleText),
              ACTION_READ_ONLY);
    EXPECT_FALSE(categorised);
}

TEST(AcDecision, ContainsIgnoreCase) {
    EXPECT_TRUE(Ac::containsIgnoreCase({"Apple Inc.", "Acme"}, "ACME"));
    EXPECT_FALSE(Ac::containsIgnoreCase({"Acme"}, "Acm"));
    EXPECT_FALSE(Ac::containsIgnoreCase({}, ""));
}

TEST(AcSweepRules, Exemptions) {
    struct Row {
        std::string path;
        std::string bundleId;
        std::string team;
        bool exempt;
    };
    const std::vector<Row> rows = {
        {"/System/Applications/Utilities/Disk.app/Contents/MacOS/Disk", "com.x.disk", "T", true},
        {"/System/Applications/Chess.app/Contents/MacOS/Chess", "com.apple.Chess", "N/A", false},
        {"/usr/libexec/Helper.app/Contents/MacOS/Helper", "com.apple.helper", "N/A", true},
        {"/opt/Safari.app/Contents/MacOS/Safari", "com.apple.Safari", "N/A", false},
        {"/opt/Tool.app/Contents/MacOS/Tool", "N/A", "T", true},
        {"/opt/Tool.app/Contents/MacOS/Tool", "", "T", true},
        {"/Applications/Tool.app/Contents/MacOS/Tool", "N/A", "T", false},
        {"/Applications/VarnSecure.app/Contents/MacOS/VarnSecure", "com.varn.app", kAgentTeamId, true},
        {"/Applications/VarnSecure.app/Contents/MacOS/VarnSecure", "com.varn.app", "OTHERTEAM", false},
        {"/Applications/VarnSecure.app/Contents/MacOS/VarnSecure", "com.varn.app", "N/A", false},
        {"/Applications/Editor.app/Contents/MacOS/Editor", "com.x.editor", kAgentTeamId, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " " + row.bundleId + " " + row.team);
        EXPECT_EQ(exemptFromSweep(row.path, row.bundleId, row.team), row.exempt);
    }
}

TEST(AcSweepRules, NameIsCutAtTheFirstAppFolder) {
    EXPECT_EQ(sweepAppName("/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner"), "Outer");
    EXPECT_EQ(sweepAppName("Bare.app/Contents/MacOS/Bare"), "Bare");
    EXPECT_EQ(sweepAppName("/usr/bin/tool"), "");
    EXPECT_EQ(sweepAppName("/opt/Name.app"), "");
}

TEST(AcSweep, BlocksByBothPathsWithTheirLinesAndReports) {
    AcRig rig;
    rig.source.add(app(11, "/Applications/SweepCat.app/Contents/MacOS/SweepCat", "com.x.sweepcat", "Acme"));
    rig.source.add(app(12, "/Applications/SweepAll.app/Contents/MacOS/SweepAll", "com.x.sweepall", "Other"));
    rig.source.add(app(13, "/System/Applications/Utilities/SweepUtil.app/Contents/MacOS/SweepUtil", "com.x.util"));
    rig.source.add(app(14, "/Applications/VarnSecure.app/Contents/MacOS/VarnSecure", "com.varn.app", kAgentTeamId));
    rig.source.add(app(15, "/Applications/VarnLookalike.app/Contents/MacOS/VarnLookalike", "com.x.look", "Other"));
    rig.apply(policyOf({{"block", {"com.x.sweepcat"}, {"ACME"}}, {"block", {"All Apps"}, {}}}));

    EXPECT_EQ(rig.source.terminateRequests(), (std::vector<pid_t>{11, 12, 15}));
    EXPECT_TRUE(rig.log.has("[info] INFO APPEXEC: Retrieved 5 running applications"));
    EXPECT_TRUE(rig.log.has("[info] INFO APPEXEC: Attempting to block app - Bundle ID: com.x.sweepcat, Name: SweepCat"));
    EXPECT_TRUE(rig.log.has("[info] INFO APPEXEC: Successfully blocked - [Blocked due to policy, Filename: SweepCat]"));
    EXPECT_TRUE(rig.log.has("[info] INFO APPEXEC: [Blocked due to all uncategorised app block Filename: SweepAll]"));

    const auto reports = rig.sink.reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].policy, "SweepCat is blocked");
    EXPECT_EQ(reports[0].filename, "SweepCat");
    EXPECT_EQ(reports[1].policy, "SweepAll is blocked by All App policy");
    EXPECT_EQ(reports[2].destination, "Application(VarnLookalike)");
}

TEST(AcSweep, AppleAppWithoutTeamIsDecidedUnderTheApplePublisher) {
    AcRig rig;
    rig.source.add(app(21, "/Applications/Safari.app/Contents/MacOS/Safari", "com.apple.Safari"));
    rig.apply(policyOf({{"block", {"com.apple.Safari"}, {"apple inc."}}}));
    EXPECT_EQ(rig.source.terminateRequests(), (std::vector<pid_t>{21}));
    EXPECT_EQ(rig.log.count("Successfully blocked - [Blocked due to policy, Filename: Safari]"), 1u);
}

TEST(AcSweep, FailedCategorisedBlockLogsItsError) {
    AcRig rig;
    rig.source.addEndingByItself(app(31, "/Applications/ZephGoneApp.app/Contents/MacOS/ZephGoneApp", "com.x.gone", "Acme"));
    rig.apply(policyOf({{"block", {"com.x.gone"}, {"Acme"}}}));
    EXPECT_TRUE(rig.log.has("[error] ERROR APPEXEC: Failed to block app - Bundle ID: com.x.gone, Error: Failed to "
                            "terminate application: ZephGoneApp"));
    EXPECT_TRUE(rig.sink.reports().empty());
}

TEST(AcSweep, EmptyListingStopsWithItsErrorLine) {
    AcRig rig;
    rig.apply(policyOf({{"block", {"All Apps"}, {}}}));
    EXPECT_TRUE(rig.log.has("[info] INFO APPEXEC: Retrieved 0 running applications"));
    EXPECT_EQ(rig.log.count("[error] ERROR APPEXEC:  [Error at line "), 1u);
    EXPECT_EQ(rig.log.count(": Failed to retrieve running application info.]"), 1u);
}

class FailingFirstNoticeSink final : public NoticeSink {
public:
    void notify(std::string message) override {
        if (failed_++ == 0) throw std::runtime_error("sink down");
        notices.push_back(std::move(message));
    }
    bool report(ReportingInfo record) override {
        reports.push_back(std::move(record));
        return true;
    }
    bool reportAndSend(ReportingInfo record) override { return report(std::move(record)); }
    void storeDiskRecoveryKey(DiskRecoveryInfo) override {}
    std::string getTimestampWithTimeZone() override { return "t"; }

    std::vector<std::string> notices;
    std::vector<ReportingInfo> reports;

private:
    int failed_ = 0;
};

TEST(AcSweep, ExceptionOnOneAppIsLoggedAndTheNextIsHandled) {
    AcRig rig;
    FailingFirstNoticeSink failing;
    const ScopedNoticeSink guard(failing);
    rig.source.add(app(41, "/Applications/ThrowFirst.app/Contents/MacOS/ThrowFirst", "com.x.first", "T"));
    rig.source.add(app(42, "/Applications/ThrowSecond.app/Contents/MacOS/ThrowSecond", "com.x.second", "T"));
    rig.apply(policyOf({{"block", {"All Apps"}, {}}}));
    EXPECT_EQ(rig.log.count(" Exception processing path: /Applications/ThrowFirst.app/Contents/MacOS/ThrowFirst, "
                            "Error: sink down]"),
              1u);
    EXPECT_EQ(rig.source.terminateRequests(), (std::vector<pid_t>{41, 42}));
    ASSERT_EQ(failing.reports.size(), 1u);
    EXPECT_EQ(failing.reports[0].filename, "ThrowSecond");
}

TEST(AcSignature, IdenticalSetSkipsTheSweepAndAScheduleEdgeSweeps) {
    AcRig rig;
    rig.source.add(app(51, "/Applications/EdgeApp.app/Contents/MacOS/EdgeApp", "com.x.edge", "Acme"), false);
    const auto policy = policyOf({{"block", {"com.x.edge"}, {"Acme"}, "MON9"}, {"allow", {"com.x.other"}, {"A"}}});
    rig.apply(policy);
    EXPECT_EQ(rig.source.terminateRequests().size(), 1u);

    const auto reordered = policyOf({{"allow", {"com.x.other"}, {"A"}}, {"block", {"com.x.edge"}, {"Acme"}, "MON9"}});
    rig.apply(reordered);
    EXPECT_EQ(rig.source.terminateRequests().size(), 1u);
    EXPECT_TRUE(rig.log.has("[info] applyPolicy: App-Control rule set unchanged (sig match) -> skip "
                            "controlApplicationExecution (no re-block/kill)"));

    rig.schedules.at("2025-03-03T10:30:00Z");  // the rule's hour is over: its apps are allowed
    rig.ac.applyPolicy();
    EXPECT_EQ(rig.log.count("Starting controlApplicationExecution"), 2u);
    EXPECT_EQ(rig.source.terminateRequests().size(), 1u);
}

TEST(AcReport, OneNoticeAndIncidentPerNameEveryTwoMinutes) {
    AcRig rig;
    const qorv::_FILEINFO blocked = record("ReportOnce.app", "com.x.report", "Acme");
    rig.ac.Report(blocked, "Blocked by policy", "ReportOnce.app is blocked by policy");
    rig.clock.advance(std::chrono::seconds(119));
    rig.ac.Report(blocked, "Blocked by policy", "ReportOnce.app is blocked by policy");

    notification::NotificationContext context;
    context.setApplicationName("ReportOnce");
    const std::string expected = notification::NotificationService::getInstance()
                                     .getMessage(notification::NotificationType::ApplicationBlocked, &context, "")
                                     .toSingleLine();
    EXPECT_EQ(rig.sink.notices(), std::vector<std::string>{expected});
    const auto reports = rig.sink.reports();
    ASSERT_EQ(reports.size(), 1u);
    const ReportingInfo& r = reports[0];
    EXPECT_EQ(r.incident_time, "2024-01-01 00:00:00.000");
    EXPECT_EQ(r.source, "alice");
    EXPECT_EQ(r.endpoint, "HW-1");
    EXPECT_EQ(r.policy, "ReportOnce.app is blocked by policy");
    EXPECT_EQ(r.channel, 1u);
    EXPECT_EQ(r.destination, "Application(ReportOnce.app)");
    EXPECT_EQ(r.action, ACTION_BLOCK);
    EXPECT_EQ(r.detected_by, "5.1.0");
    EXPECT_EQ(r.filename, "ReportOnce.app");
    EXPECT_EQ(r.application_name, "macOS");
    EXPECT_EQ(r.report_type, REPORT_TYPE{2});
    EXPECT_EQ(r.transaction_size, "-");

    rig.clock.advance(std::chrono::seconds(1));
    rig.ac.Report(blocked, "Blocked by policy", "again");
    EXPECT_EQ(rig.sink.reports().size(), 2u);
}

}  // namespace
