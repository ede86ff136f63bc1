// The setup permissions' controller on a fake service and the manual clock: the refresh, the
// breach rule, the transition reports and their kept names, the actions and the withdrawal
// incidents as the daemon receives them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include <memory>
#include <string>
#include <vector>

#include "app/permissions/permissions_controller.h"
#include "app/permissions/setup_completed_flag.h"
#include "app/tests/fakes/linked_daemon.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "app/tests/permissions/fake_permission_service.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Drives a real permissions controller over a fake service whose grants the test sets by hand,
// with time moving only when the test advances the clock. start() builds a controller on the
// test's prefs folder and its first refresh runs at once; refresh() then steps the clock so the
// periodic checks come due. Outcomes are read from the controller's values, the files in the prefs
// folder and their modes, the process-wide completed flag, and the recorded reports. The
// withdrawal tests also link a fake daemon and compare the requests that reach it.
unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::stat(path.toLocal8Bit().constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

class PermissionsControllerTest : public LoggerFixture {
protected:
    PermissionsControllerTest() {
        writeSettings();
        readyLogger();
        startRecordedReporting();
        // The flag belongs to the process, not to the controller, so it is cleared before and
        // after each test; otherwise a test that completes setup would leak into the next.
        setSetupCompletedFlag(false);
    }
    ~PermissionsControllerTest() override { setSetupCompletedFlag(false); }

    QString prefsDir() const { return root.path() + QStringLiteral("/prefs"); }
    QString completedMarker() const { return prefsDir() + QStringLiteral("/setup_completed"); }

    // May be called again within one test: the new controller replaces the old one, but the prefs
    // folder stays, so it starts from whatever the previous one saved.
    PermissionsController& start() {
        controller = std::make_unique<PermissionsController>(service, SetupPrefs(prefsDir()));
        controller->onInit();
        return *controller;
    }
    // Moves the clock one interval per step, so refresh(3) makes three separate checks due, which
    // is the count the breach rule works on.
    void refresh(int times = 1) {
        for (int i = 0; i < times; ++i) clock.advance(PermissionsController::kRefreshInterval);
    }
    // The item belongs to the current controller, so a reference must be fetched again after
    // another start().
    PermissionItem& row(PermissionId id) { return controller->item(id); }

    // Events of the permission window, message first.
    std::vector<varn::Event> events() const {
        // Holds copies in sending order, so a list taken earlier stays usable after
        // reports->clear().
        std::vector<varn::Event> found;
        for (const auto& event : reports->all()) {
            if (event.logger == "permission-window") found.push_back(event);
        }
        return found;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& event : events()) texts.push_back(event.message);
        return texts;
    }

    // Declared before the controller, which keeps using it, so that the controller is destroyed
    // first.
    FakePermissionService service;
    std::unique_ptr<PermissionsController> controller;
};

// With nothing granted, three rows wait on another: full disk access on the profile, the
// certificate on full disk access, and the VPN configuration on the extension. That leaves two
// rows open to the user, and the selection falls on the first.
TEST_F(PermissionsControllerTest, AtFirstRunOnlyTheProfileAndTheExtensionCanBeActedOn) {
    start();
    EXPECT_TRUE(controller->setupRequired.value());
    EXPECT_EQ(controller->selectedIndex.value(), 0);
    std::vector<PermissionId> actionable;
    for (const auto& item : controller->items()) {
        if (controller->canAct(*item)) actionable.push_back(item->id);
    }
    EXPECT_EQ(actionable, (std::vector<PermissionId>{PermissionId::profile, PermissionId::systemExtension}));
    EXPECT_FALSE(QFileInfo::exists(completedMarker()));
}

// Checks three answers that build on each other. A row is unlocked once the grant it depends on is
// in, it is initialising while unlocked but not yet listed by the daemon, and it can be acted on
// when it is unlocked, not initialising and not already granted.
TEST_F(PermissionsControllerTest, UnlockInitialisingAndActTable) {
    struct Row {
        const char* what;
        std::map<PermissionId, bool> granted;
        // Matters to the full disk access row alone: the VPN row below can be acted on although
        // this is false.
        bool listed;
        PermissionId id;
        bool unlocked, initializing, canAct;
    };
    using P = PermissionId;
    // For example, with only the profile in, the certificate is locked because full disk access is
    // missing; adding that grant unlocks it and allows the action. Full disk access itself goes
    // from initialising to actionable when only the listing changes.
    const Row rows[] = {
        {"fda before the profile", {}, true, P::fullDiskAccess, false, false, false},
        {"fda, profile in, daemon silent", {{P::profile, true}}, false, P::fullDiskAccess, true, true, false},
        {"fda, profile in, daemon listed it", {{P::profile, true}}, true, P::fullDiskAccess, true, false, true},
        {"fda granted", {{P::profile, true}, {P::fullDiskAccess, true}}, true, P::fullDiskAccess, true, false, false},
        {"certificate before fda", {{P::profile, true}}, true, P::certificate, false, false, false},
        {"certificate after fda", {{P::profile, true}, {P::fullDiskAccess, true}}, true, P::certificate, true, false, true},
        {"vpn before the extension", {}, false, P::vpnConfig, false, false, false},
        {"vpn after the extension", {{P::systemExtension, true}}, false, P::vpnConfig, true, false, true},
        {"profile granted", {{P::profile, true}}, false, P::profile, true, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Replaces the whole map, so no grant from the previous row of the table lingers.
        service.granted = r.granted;
        service.listed = r.listed;
        start();
        const PermissionItem& item = row(r.id);
        EXPECT_EQ(controller->isUnlocked(item), r.unlocked);
        EXPECT_EQ(controller->isInitializing(item), r.initializing);
        EXPECT_EQ(controller->canAct(item), r.canAct);
    }
}

TEST_F(PermissionsControllerTest, StatusLabelTable) {
    struct Row {
        PermissionId id;
        const char* granted;
        const char* missing;
    };
    const Row rows[] = {{PermissionId::profile, "Installed", "Not Installed"},
                        {PermissionId::fullDiskAccess, "Granted", "Denied"},
                        {PermissionId::systemExtension, "Enabled", "Denied"},
                        {PermissionId::certificate, "Installed", "Not Installed"},
                        {PermissionId::vpnConfig, "Configured", "Not Configured"}};
    start();
    for (const Row& r : rows) {
        SCOPED_TRACE(permissionName(r.id).toStdString());
        PermissionItem& item = row(r.id);
        // Sets the value on the item directly instead of through the service, since the label is
        // computed from the item alone and no refresh is needed.
        item.granted.set(false);
        EXPECT_EQ(PermissionsController::statusLabel(item), r.missing);
        item.granted.set(true);
        EXPECT_EQ(PermissionsController::statusLabel(item), r.granted);
    }
}

TEST_F(PermissionsControllerTest, TheMarkerIsDeletedWhileAnythingIsMissingAndWrittenOnceAllAreGranted) {
    AppTestRoot::writeFile(completedMarker(), {});  // left by an earlier run
    setSetupCompletedFlag(true);
    service.grantAll();
    // Leaves only the last row missing, so both the deletion of the old marker and the choice of
    // the selected row hang on this one permission.
    service.granted[PermissionId::vpnConfig] = false;
    start();
    // A single miss on the first refresh is enough to drop what an earlier run left. This differs
    // from a withdrawal after this controller has completed setup, which keeps both marker and
    // flag.
    EXPECT_FALSE(QFileInfo::exists(completedMarker()));
    EXPECT_FALSE(setupCompletedFlag());
    EXPECT_TRUE(controller->setupRequired.value());
    // The first row not granted is selected; with rows 0 to 3 granted that is index 4.
    EXPECT_EQ(controller->selectedIndex.value(), 4);

    service.granted[PermissionId::vpnConfig] = true;
    refresh();
    EXPECT_TRUE(QFileInfo::exists(completedMarker()));
    EXPECT_TRUE(setupCompletedFlag());
    EXPECT_TRUE(controller->allGranted.value());
    EXPECT_FALSE(controller->setupRequired.value());
    EXPECT_EQ(controller->selectedIndex.value(), 4);  // chosen on the first refresh only
    // Folder and files are for the owner alone. The mask in modeOf keeps the special bits too, so
    // a stray sticky or setuid bit would fail the comparison.
    EXPECT_EQ(modeOf(prefsDir()), 0700);
    EXPECT_EQ(modeOf(completedMarker()), 0600);
}

TEST_F(PermissionsControllerTest, ApprovedAndSetupCompletedEventsCarryTheirTagsAndFingerprints) {
    service.grantAll();
    start();
    const auto sent = events();
    // Five approvals in row order and then the completion. It must stop the test on failure,
    // because the entries are indexed below.
    ASSERT_EQ(sent.size(), 6u);
    const char* names[] = {"profile", "fullDiskAccess", "systemExtension", "certificate", "vpnConfig"};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        const varn::Event& event = sent[i];
        EXPECT_EQ(event.message, controller->items()[i]->title.toStdString() + " approved");
        EXPECT_EQ(event.level, varn::Level::Info);
        EXPECT_EQ(event.tags.at("component"), "permission_window");
        EXPECT_EQ(event.tags.at("event_type"), "permission_approved");
        EXPECT_EQ(event.tags.at("permission"), names[i]);
        EXPECT_EQ(event.details.at("permission"), controller->items()[i]->title.toStdString());
        EXPECT_EQ(event.fingerprint, (std::vector<std::string>{"permission-approved", names[i]}));
    }
    EXPECT_EQ(sent[5].message, "VarnSecure setup completed successfully");
    EXPECT_EQ(sent[5].tags.at("event_type"), "setup_completed");
    // The completion concerns no single permission, so it carries a total instead of a permission
    // tag.
    EXPECT_EQ(sent[5].tags.count("permission"), 0u);
    EXPECT_EQ(sent[5].details.at("total"), "5");
    EXPECT_EQ(sent[5].fingerprint, (std::vector<std::string>{"VarnSecure setup completed successfully"}));
    // The kept list has its own fixed order, with the extension before full disk access, and does
    // not follow the order of the rows or of the events above.
    EXPECT_EQ(AppTestRoot::readFile(prefsDir() + "/setup_reported_approved"),
              "profile,systemExtension,fullDiskAccess,certificate,vpnConfig");
    EXPECT_EQ(modeOf(prefsDir() + "/setup_reported_approved"), 0600);

    refresh(3);  // nothing new while nothing changes
    EXPECT_EQ(events().size(), 6u);
}

TEST_F(PermissionsControllerTest, ARestartWithEveryNameKeptSendsNoApprovedEvent) {
    // The empty entries and the unknown name are skipped without spoiling the rest, so all five
    // real names count as already reported. The kept names hold back approvals only, which is why
    // the completion event is still sent.
    AppTestRoot::writeFile(prefsDir() + "/setup_reported_approved",
                           ",profile,bogus,systemExtension,fullDiskAccess,,certificate,vpnConfig");
    service.grantAll();
    start();
    EXPECT_EQ(messages(), (std::vector<std::string>{"VarnSecure setup completed successfully"}));
}

TEST_F(PermissionsControllerTest, ARemovedEventFollowsTheThirdMissOfAReportedPermission) {
    service.grantAll();
    start();
    // Drops the six events from the start so that only the removal is counted.
    reports->clear();
    service.granted[PermissionId::certificate] = false;
    // Two misses stay silent, so a brief wrong answer from a check does not raise a removal; the
    // third one sends it.
    refresh(2);
    EXPECT_TRUE(events().empty());
    refresh();
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, "Security Certificate removed");
    EXPECT_EQ(sent[0].level, varn::Level::Warning);
    EXPECT_EQ(sent[0].tags.at("event_type"), "permission_removed");
    EXPECT_EQ(sent[0].tags.at("permission"), "certificate");
    EXPECT_EQ(sent[0].fingerprint, (std::vector<std::string>{"permission-removed", "certificate"}));
    // The name leaves both the controller's set and the file. If it stayed in either, the later
    // grant would look already reported and no new approval would be sent.
    EXPECT_EQ(controller->reportedApproved().count(PermissionId::certificate), 0u);
    EXPECT_FALSE(AppTestRoot::readFile(prefsDir() + "/setup_reported_approved").contains("certificate"));

    reports->clear();
    service.granted[PermissionId::certificate] = true;
    // One granted check is enough for the approval event, whereas ending a breach takes three.
    refresh();
    EXPECT_EQ(messages(), (std::vector<std::string>{"Security Certificate approved"}));  // setup completed goes once
}

// The link is a member of the derived class, so it comes up after the base constructor has written
// the settings and readied the logger, and goes down before the controller does.
class WithdrawalTest : public PermissionsControllerTest {
protected:
    LinkedDaemon link;
};

TEST_F(WithdrawalTest, AMissingPermissionTakesTheWindowOnTheThirdRefreshAndLeavesAfterThreeGrants) {
    ASSERT_TRUE(link.linked());
    // Gives the fake daemon a positive reply for the incident call, so the controller's report is
    // answered.
    link.daemon.answer("reportIncidentWithPolicy:destination:reply:", json::array({true}));
    service.grantAll();
    start();
    ASSERT_FALSE(controller->setupRequired.value());

    service.granted[PermissionId::fullDiskAccess] = false;
    // Below the limit of three, neither the window nor the row reacts.
    refresh(2);
    EXPECT_FALSE(controller->setupRequired.value());
    EXPECT_FALSE(row(PermissionId::fullDiskAccess).breached.value());
    refresh();
    EXPECT_TRUE(controller->setupRequired.value());
    EXPECT_TRUE(row(PermissionId::fullDiskAccess).breached.value());
    EXPECT_TRUE(setupCompletedFlag());  // once completed, a withdrawal does not undo it
    EXPECT_TRUE(QFileInfo::exists(completedMarker()));
    // The incident travels over the link and arrives later than the refresh that caused it, so the
    // test waits for it.
    ASSERT_TRUE(waitUntil([&] { return link.daemon.requests().size() == 1; }));
    refresh(2);  // further misses send nothing more
    // Gives an unwanted second incident time to arrive before the count is taken; without this the
    // check could pass too early.
    turnLoopFor(100ms);
    const auto sent = link.daemon.requests();
    ASSERT_EQ(sent.size(), 1u);
    // The first argument is the policy label, the second repeats it with the row's title in
    // brackets.
    EXPECT_EQ(sent[0]["args"], json::array({"Full Disk Access permission removed",
                                            "Full Disk Access permission removed (Full Disk Access)"}));

    // Moves the selection off the breached row first, so that the jump back to index 1 proves
    // something.
    controller->select(0);
    controller->focusFirstBreach();
    EXPECT_EQ(controller->selectedIndex.value(), 1);

    service.granted[PermissionId::fullDiskAccess] = true;
    // Recovery is as slow as the breach: after two grants the window and the mark are still there,
    // and the third clears them.
    refresh(2);
    EXPECT_TRUE(controller->setupRequired.value());
    EXPECT_TRUE(row(PermissionId::fullDiskAccess).breached.value());
    refresh();
    EXPECT_FALSE(controller->setupRequired.value());
    EXPECT_FALSE(row(PermissionId::fullDiskAccess).breached.value());
}

TEST_F(WithdrawalTest, EachWithdrawalReachesTheDaemonUnderItsLabel) {
    ASSERT_TRUE(link.linked());
    link.daemon.answer("reportIncidentWithPolicy:destination:reply:", json::array({true}));
    struct Row {
        PermissionId id;
        const char* policy;
        const char* detail;
    };
    // The policy labels are their own texts and not the row titles: the row titled Security
    // Certificate is reported as Root CA Certificate. The title appears only inside the brackets
    // of the detail.
    const Row rows[] = {
        {PermissionId::profile, "Configuration Profile removed", "Configuration Profile removed (Configuration Profile)"},
        {PermissionId::systemExtension, "Network System Extension removed",
         "Network System Extension removed (Network Filter (System Extension))"},
        {PermissionId::fullDiskAccess, "Full Disk Access permission removed",
         "Full Disk Access permission removed (Full Disk Access)"},
        {PermissionId::certificate, "Root CA Certificate removed", "Root CA Certificate removed (Security Certificate)"},
        {PermissionId::vpnConfig, "VPN Configuration removed", "VPN Configuration removed (Network Configuration (Varn))"},
    };
    service.grantAll();
    start();
    // The daemon's request list is never cleared here, so the expected count grows by one for each
    // withdrawal.
    std::size_t expected = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.policy);
        service.granted[r.id] = false;
        refresh(3);
        ++expected;
        ASSERT_TRUE(waitUntil([&] { return link.daemon.requests().size() == expected; }));
        EXPECT_EQ(link.daemon.requests().back()["args"], json::array({r.policy, r.detail}));
        service.granted[r.id] = true;
        // Three grants end the breach, so the next permission is withdrawn from a fully granted
        // state and its own three misses raise the next incident.
        refresh(3);
        ASSERT_FALSE(controller->setupRequired.value());
    }
}

TEST_F(PermissionsControllerTest, ATickWhileARefreshRunsIsSkipped) {
    service.grantAll();
    start();
    ASSERT_FALSE(controller->setupRequired.value());
    service.granted[PermissionId::profile] = false;
    service.holdChecks = true;
    refresh();  // starts a refresh held on its first check
    // Taken while the refresh is stuck on its first check, so a second refresh would show as a
    // higher count.
    const int asked = service.checksAsked;
    refresh(3);
    EXPECT_EQ(service.checksAsked, asked);  // no second refresh started
    // Lets the stuck refresh run to its end, which is when its miss is counted.
    service.releaseHeld();
    // The held refresh counted one miss, not four.
    EXPECT_EQ(row(PermissionId::profile).missStreak, 1);
    // One miss from the held refresh plus these two makes three, so the window appears now. Had
    // the skipped ticks counted, it would have appeared earlier.
    refresh(2);
    EXPECT_TRUE(controller->setupRequired.value());
}

TEST_F(PermissionsControllerTest, StopPollingDuringARefreshLetsItFinishAndNoneFollows) {
    start();
    // Granted only after the first refresh, so allGranted can become true below only through the
    // refresh that was running when polling stopped.
    service.grantAll();
    service.holdChecks = true;
    refresh();
    controller->stopPolling();
    service.releaseHeld();
    EXPECT_TRUE(controller->allGranted.value());  // the running refresh wrote its results
    const int asked = service.checksAsked;
    refresh(5);
    EXPECT_EQ(service.checksAsked, asked);
    // An explicit refresh is refused after the stop as well, not just the periodic ones.
    controller->refreshAll();
    EXPECT_EQ(service.checksAsked, asked);
}

TEST_F(PermissionsControllerTest, AFailingActionIsReportedAndTheRowCheckedAgainAfterASecond) {
    service.actionError = QStringLiteral("open failed: no such file");
    start();
    PermissionItem& profile = row(PermissionId::profile);
    controller->act(profile);
    EXPECT_TRUE(profile.busy.value());
    controller->act(profile);  // busy: nothing
    EXPECT_EQ(service.calls, QStringList{"request profile"});

    const auto sent = events();
    // One failure yields two reports: a described event with tags and fingerprint, and one that
    // carries the exception.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].message, "Permission request failed: Configuration Profile");
    EXPECT_EQ(sent[0].level, varn::Level::Error);
    EXPECT_EQ(sent[0].tags.at("event_type"), "permission_request_failed");
    EXPECT_EQ(sent[0].tags.at("permission"), "profile");
    EXPECT_EQ(sent[0].details.at("error"), "open failed: no such file");
    EXPECT_EQ(sent[0].fingerprint, (std::vector<std::string>{"permission-request-failed", "profile"}));
    ASSERT_TRUE(sent[1].exception.has_value());
    EXPECT_NE(sent[1].exception->value.find("open failed: no such file"), std::string::npos);

    // The grant is in place at once, but the row must not notice until its re-check one second
    // after the action: at 999 ms nothing was asked and it is still busy, and the last millisecond
    // brings both the grant and the end of the busy state.
    service.granted[PermissionId::profile] = true;
    const int asked = service.checksAsked;
    clock.advance(999ms);
    EXPECT_EQ(service.checksAsked, asked);
    EXPECT_TRUE(profile.busy.value());
    clock.advance(1ms);
    EXPECT_TRUE(profile.granted.value());
    EXPECT_FALSE(profile.busy.value());
}

TEST_F(PermissionsControllerTest, TheExtensionRowOpensTheSettingsOnlyWhenTheUserMustAct) {
    struct Row {
        const char* status;
        const char* call;
    };
    // Only the two states that need the user's own hand open the settings; an unknown or still
    // activating extension gets an activation request instead.
    const Row rows[] = {{"waitingForUser", "openSystemExtensionSettings"},
                        {"disabled", "openSystemExtensionSettings"},
                        {"unknown", "activateSystemExtension"},
                        {"activating", "activateSystemExtension"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status);
        service.status = r.status;
        // The fake outlives each controller in this loop, so its call log must be emptied or the
        // previous row's call would still be in it.
        service.calls.clear();
        start();
        controller->act(row(PermissionId::systemExtension));
        EXPECT_EQ(service.calls, QStringList{r.call});
    }
}

TEST_F(PermissionsControllerTest, SelectStaysWithinTheRows) {
    start();
    controller->select(3);
    EXPECT_EQ(controller->selectedIndex.value(), 3);
    // Out-of-range indexes are ignored, not clamped. Valid ones run from 0 to 4; clamping 5 and
    // then -1 would have left 4 and then 0, yet the selection stays at 3.
    controller->select(5);
    controller->select(-1);
    EXPECT_EQ(controller->selectedIndex.value(), 3);
    controller->focusFirstBreach();  // nothing breached: the first row not granted
    EXPECT_EQ(controller->selectedIndex.value(), 0);
}

}  // namespace
