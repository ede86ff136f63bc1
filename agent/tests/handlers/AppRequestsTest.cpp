// Every request of the app through the test client, against the real service and the real
// handlers on a temporary root, with the recording command executor in place of the tools.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "../notifier/AppFlagStates.h"
#include "../varn/RecordedReporting.h"
#include "FileText.h"
#include "HandlersRig.h"

namespace {

namespace fs = std::filesystem;
using namespace handlers_test;
using notifier_test::setAppFlags;
using zeph::testing::readWholeFile;

// Searching backwards from position 0 can match only at the start, so the rest of a long command
// line is not scanned.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The opening parts of the three shell lines, up to where their arguments begin. They are used
// both to script answers and to recognise what ran. The export drops error output so that only the
// certificate is captured, the check drops all output and leaves its exit status, and the add
// command keeps both streams.
constexpr std::string_view kExportLine = "exec 2>/dev/null; /usr/bin/security find-certificate";
constexpr std::string_view kVerifyLine = "exec >/dev/null 2>&1; /usr/bin/security verify-cert";
constexpr std::string_view kAddLine = "exec 2>&1; /bin/launchctl asuser";

// --- root certificate -------------------------------------------------------------------------

class InstallCA : public AppRig {
protected:
    // Which tools ran, by kind, in order.
    std::vector<std::string> toolsRun() const {
        std::vector<std::string> kinds;
        for (const std::string& line : commandLog.commandLines()) {
            if (startsWith(line, kExportLine)) kinds.push_back("export");
            else if (startsWith(line, kVerifyLine)) kinds.push_back("verify");
            else if (startsWith(line, kAddLine)) kinds.push_back("add");
            else kinds.push_back("other: " + line);
        }
        return kinds;
    }
};

TEST_F(InstallCA, ACertificateThatIsMissingOrCouldHaveBeenPlacedByAnotherUserIsRefusedBeforeAnyTool) {
    const std::string folder = fs::path(parts.root.at(zeph::paths::kRootCaCertificate)).parent_path();
    const struct {
        std::string name;
        // Runs after the folder has been removed, so every case builds its own state from nothing.
        std::function<void()> prepare;
        std::string detail;
        std::string logLine;
    } cases[] = {
        {"missing", [] {}, "cert-not-found", "INSTALL_CA: cert not found at " + parts.root.at(zeph::paths::kRootCaCertificate)},
        {"group-writable file", [&] { ::chmod(placeCertificate().c_str(), 0664); }, "cert-unsafe-location",
         "is writable by group or others"},
        {"world-writable folder above it", [&] { placeCertificate(); ::chmod(folder.c_str(), 0777); },
         "cert-unsafe-location", "CA-Certificate is writable by group or others"},
        {"file of another user", [&] { ::chown(placeCertificate().c_str(), 65534, 65534); }, "cert-unsafe-location",
         "is owned by uid 65534"},
        {"symbolic link to a good file", [&] {
             // The target is a properly placed certificate, so the link itself is the only thing
             // to object to.
             const std::string real = placeCertificate() + ".real";
             fs::rename(parts.root.at(zeph::paths::kRootCaCertificate), real);
             fs::create_symlink(real, parts.root.at(zeph::paths::kRootCaCertificate));
         }, "cert-unsafe-location", "is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root may give a file to another user; without that right the case could not be set
        // up.
        if (c.name == "file of another user" && ::geteuid() != 0) continue;
        fs::remove_all(folder);
        c.prepare();
        EXPECT_EQ(call("installCAWithReply:", nullptr), nlohmann::json::array({false, c.detail}));
        EXPECT_TRUE(commandLog.commandLines().empty());
        // The log grows over the cases and matches parts of lines. The text of the file case is
        // also contained in that of the folder case, so the count of one holds because each is
        // checked right after its own call.
        EXPECT_EQ(log.count(c.logLine), 1u);
        fs::remove_all(folder);
    }
}

TEST_F(InstallCA, AnAlreadyTrustedCertificateAddsNothing) {
    placeCertificate();
    // Only the export is given an answer. The check runs with the recorder's default result, which
    // has to count as success for this test.
    commandLog.answerLinesStartingWith(std::string(kExportLine), {true, 0, "-----BEGIN CERTIFICATE-----\nMIIB\n", {}});

    EXPECT_EQ(call("installCAWithReply:", nullptr), nlohmann::json::array({true, ""}));
    EXPECT_EQ(toolsRun(), (std::vector<std::string>{"export", "verify"}));
    const auto lines = commandLog.commandLines();
    // Stops here on any other number, because both lines are accessed by index below.
    ASSERT_EQ(lines.size(), 2u);
    const std::string keychain = parts.root.at(zeph::paths::kSystemKeychain);
    EXPECT_EQ(lines[0], std::string(kExportLine) + " -c 'Varn Security Root CA' -p '" + keychain + "'");
    // The export went to a fresh file of the daemon's, gone after the check.
    const std::string exported = lines[1].substr(lines[1].find("-c '") + 4);
    EXPECT_TRUE(startsWith(exported, parts.root.at("/tmp/varn-root-ca-"))) << exported;
    // The text was cut out just after the opening quote and still ends with the closing one, which
    // is removed to get the path.
    EXPECT_FALSE(fs::exists(exported.substr(0, exported.size() - 1)));
    EXPECT_TRUE(log.has("INSTALL_CA: root CA already trusted \xE2\x80\x94 nothing to do"));
}

TEST_F(InstallCA, AnUntrustedCertificateIsAddedAsATrustedRootInTheConsoleUsersSession) {
    const std::string certificate = placeCertificate();
    const std::string keychain = parts.root.at(zeph::paths::kSystemKeychain);
    // The statuses steer the path through the tools. Export 0 and verify 1 lead to the add step;
    // export 44 means there is nothing to verify, so verify is left out. In the last case add
    // itself returns 1, which turns the reply to false with a reason.
    const struct {
        std::string name;
        int exportStatus;
        int verifyStatus;
        int addStatus;
        nlohmann::json reply;
        std::vector<std::string> tools;
        std::string logLine;
    } cases[] = {
        {"not verified", 0, 1, 0, {true, ""}, {"export", "verify", "add"}, "INSTALL_CA: root CA installed + trusted"},
        {"not in the keychain", 44, 0, 0, {true, ""}, {"export", "add"}, "INSTALL_CA: root CA installed + trusted"},
        {"tool fails", 0, 1, 1, {false, "add-trusted-cert-failed"}, {"export", "verify", "add"},
         "INSTALL_CA: add-trusted-cert failed rc=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for every case, so its list holds only this call's commands. The guard is
        // declared after it and therefore removed before the recorder is destroyed.
        platform::RecordingCommandExecutor tools;
        platform::ScopedCommandExecutor guard(tools);
        tools.answerLinesStartingWith(std::string(kExportLine), {true, c.exportStatus, "PEM", {}});
        tools.answerLinesStartingWith(std::string(kVerifyLine), {true, c.verifyStatus, "", {}});
        tools.answerLinesStartingWith(std::string(kAddLine), {true, c.addStatus, "", {}});
        // Two cases end with the same success line, so the test looks for one more occurrence and
        // not for a fixed number.
        const std::size_t logged = log.count(c.logLine);

        EXPECT_EQ(call("installCAWithReply:", nullptr), c.reply);
        std::vector<std::string> kinds;
        for (const std::string& line : tools.commandLines()) {
            // Anything that is neither export nor verify is labelled "add"; the exact comparison
            // of the last line below tells whether it really was.
            kinds.push_back(startsWith(line, kExportLine) ? "export" : startsWith(line, kVerifyLine) ? "verify" : "add");
        }
        EXPECT_EQ(kinds, c.tools);
        // The user id comes from the owner of /dev/console, looked up by the shell when the
        // command runs. Both paths are in single quotes.
        EXPECT_EQ(tools.commandLines().back(),
                  "exec 2>&1; /bin/launchctl asuser \"$(stat -f %u /dev/console 2>/dev/null)\" /usr/bin/security "
                  "add-trusted-cert -d -r trustRoot -p ssl -p basic -k '" +
                      keychain + "' '" + certificate + "'");
        EXPECT_EQ(log.count(c.logLine), logged + 1);
        EXPECT_TRUE(fs::is_empty(parts.root.at("/tmp")));  // no export file left behind
    }
}

// --- incident ---------------------------------------------------------------------------------

TEST_F(AppRig, AReportedIncidentIsStoredAndUploadedWithTheDefaultsForEmptyTexts) {
    // Set before the call, because the incident's source is the signed-in user's name.
    parts.configs->updateUserName("ann");
    EXPECT_EQ(call("reportIncidentWithPolicy:destination:reply:", {"", ""}), nlohmann::json::array({true}));
    const nlohmann::json sent = parts.incidentUpload(1);
    // Ends the test if no proper upload arrived; reading members by name from something that is no
    // object would throw.
    ASSERT_TRUE(sent.is_object()) << sent;
    EXPECT_EQ(sent["policy"], "Protection Weakened");
    EXPECT_EQ(sent["destination"], "-");
    EXPECT_EQ(sent["source"], "ann");
    EXPECT_EQ(sent["endpoint"], "HW-1");
    EXPECT_EQ(sent["channel"], 4);
    EXPECT_EQ(sent["action"], 1);
    EXPECT_EQ(sent["report_type"], 4);
    EXPECT_EQ(sent["detected_by"], "2.4.1");
    EXPECT_EQ(sent["application_name"], "macOS");
    EXPECT_EQ(sent["filename"], "-");
    EXPECT_EQ(sent["transaction_size"], "-");
    EXPECT_EQ(sent["maximum_matches"], 0);
    // Only the length is compared, which fixes the form with milliseconds at 23 characters without
    // tying the test to a time.
    EXPECT_EQ(sent["incident_time"].get<std::string>().size(), std::string("2023-11-14 22:13:20.000").size());
    EXPECT_TRUE(log.has("Processed REPORT_INCIDENT: policy=[Protection Weakened] destination=[-]"));

    EXPECT_EQ(call("reportIncidentWithPolicy:destination:reply:", {"USB Policy", "/Volumes/X"}),
              nlohmann::json::array({true}));
    // Texts that are not empty are passed on unchanged; the defaults apply only to empty ones.
    const nlohmann::json second = parts.incidentUpload(2);
    EXPECT_EQ(second["policy"], "USB Policy");
    EXPECT_EQ(second["destination"], "/Volumes/X");
}

TEST_F(AppRig, AnIncidentThatCannotBeStoredIsAnsweredFalse) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(parts.root.at(zeph::paths::kIncidentStore).c_str(), &db), SQLITE_OK);
    // Removes the table through a second connection while the service is running, so its next
    // insert has nowhere to go.
    const int dropped = sqlite3_exec(db, "DROP TABLE INCIDENT_DATA;", nullptr, nullptr, nullptr);
    // Closed before the result is checked, so a failed drop does not leave the connection open.
    sqlite3_close(db);
    ASSERT_EQ(dropped, SQLITE_OK);
    EXPECT_EQ(call("reportIncidentWithPolicy:destination:reply:", {"USB Policy", "/Volumes/X"}),
              nlohmann::json::array({false}));
}

// --- hardware identity ------------------------------------------------------------------------

TEST_F(AppRig, TheHardwareIdentityIsRepliedAsItIs) {
    EXPECT_EQ(call("getHardwareInfoWithReply:", nullptr), nlohmann::json::array({"HW-1", "aa:bb:cc:dd:ee:ff"}));
    // Changed between two calls of the same service, so the second reply shows that the identity
    // is asked for each time. The empty address is passed on as it is, with no placeholder.
    hardware = {"HW-2", ""};
    EXPECT_EQ(call("getHardwareInfoWithReply:", nullptr), nlohmann::json::array({"HW-2", ""}));
}

// --- session hand-over ------------------------------------------------------------------------

class SessionHandOver : public AppRig {
protected:
    void SetUp() override {
        // The base set-up comes first, because the configuration and the root used below belong to
        // it.
        AppRig::SetUp();
        setAppFlags(true, true, true, false);
        // Gives the policy event a known text that expectResendsInOrder can compare exactly.
        parts.configs->updateJsonConfig(nlohmann::json{{"DEVICE_CONTROL_POLICY", {{"p1", 1}}}});
        tokenPath = parts.root.at(zeph::paths::kTokenJson);
    }
    void TearDown() override {
        // Put back so that a later test in the same process does not start with these flags.
        setAppFlags(false, false, false, false);
        AppRig::TearDown();
    }

    // After the reply the app is sent the ITSM switch, the secure-access switch and the policy.
    void expectResendsInOrder() {
        const nlohmann::json expected[] = {
            xpc_test::event("itsmFeature:", {"1"}),
            xpc_test::event("ztnaFeature:sidePopup:", {"0", true}),
            xpc_test::event("updateAppJson:", {R"({"DEVICE_CONTROL_POLICY":{"p1":1}})"}),
        };
        for (const auto& event : expected) EXPECT_EQ(app->nextEvent(kLimit), event);
        // Waits a quiet period after the third event, so a repeated or additional one would be
        // caught.
        EXPECT_FALSE(app->nextEvent(kQuiet).has_value());
    }

    // Parsing without exceptions: broken content gives a discarded value, which fails the
    // comparison instead of aborting the test.
    nlohmann::json storedToken() const { return nlohmann::json::parse(readWholeFile(tokenPath), nullptr, false); }

    std::string tokenPath;
};

TEST_F(SessionHandOver, TheThreeKeysAreWrittenOwnerOnlyAndTheOtherKeysKept) {
    // "at" has to be replaced, "keep" and "org" have to survive, and the other two keys are new.
    parts.root.writeFile(zeph::paths::kTokenJson, R"({"at":"old","keep":{"a":1},"org":"acme"})");
    ::chmod(tokenPath.c_str(), 0644);

    EXPECT_EQ(call("setAccessTokenWithToken:cookie:username:reply:", {"tok-9", "sid=7", "ann"}),
              nlohmann::json::array({true}));
    const nlohmann::json expected = {
        {"at", "tok-9"}, {"cookies", "sid=7"}, {"keep", {{"a", 1}}}, {"org", "acme"}, {"username", "ann"}};
    EXPECT_EQ(readWholeFile(tokenPath), expected.dump(4));  // indented by 4, no final line break
    struct stat facts {};
    ASSERT_EQ(::stat(tokenPath.c_str(), &facts), 0);
    // The file was 0644 before the call, so this shows that an existing file is tightened too and
    // not only a new one.
    EXPECT_EQ(facts.st_mode & 07777, 0600u);
    // The running configuration takes the new session at once; the file is not the only place it
    // goes.
    EXPECT_EQ(parts.configs->getAccessToken(), "tok-9");
    EXPECT_EQ(parts.configs->getCookies(), "sid=7");
    EXPECT_EQ(parts.configs->getUserName(), "ann");
    EXPECT_TRUE(parts.configs->isLoginSuccess());
    expectResendsInOrder();

    EXPECT_EQ(log.count("[POLICY-TRACE][LOGIN]"), 1u);
    // The login is logged, but neither the token nor the cookie may appear in any line.
    EXPECT_EQ(log.count("tok-9"), 0u);
    EXPECT_EQ(log.count("sid=7"), 0u);
}

TEST_F(SessionHandOver, AMissingOrUnusableFileIsReplacedByTheThreeKeys) {
    const struct {
        std::string name;
        // Tells a file that does not exist from one that exists and is empty.
        std::optional<std::string> content;
    } cases[] = {{"none", std::nullopt}, {"array", "[1,2]"}, {"invalid", "{not json"}, {"empty", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(tokenPath);
        if (c.content) parts.root.writeFile(zeph::paths::kTokenJson, *c.content);
        EXPECT_EQ(call("setAccessTokenWithToken:cookie:username:reply:", {"t", "c", "u"}), nlohmann::json::array({true}));
        EXPECT_EQ(readWholeFile(tokenPath), R"({
    "at": "t",
    "cookies": "c",
    "username": "u"
})");
        expectResendsInOrder();
    }
    // Counted over the whole loop. The array is valid JSON, so it is replaced without this line,
    // and a missing file is no read error.
    EXPECT_EQ(log.count("Error reading JSON to file: "), 2u);  // the invalid and the empty file
}

// The stored file holds the previous session; when it stops being JSON part-way through the old
// token, the parser's error would quote the token read so far.
TEST_F(SessionHandOver, AStoredFileThatStopsBeingJsonIsNamedButNeverQuoted) {
    const std::string oldToken = "OLDSECRET123";
    parts.root.writeFile(zeph::paths::kTokenJson, "{\"at\":\"" + oldToken + "\xff\",\"cookies\":\"c\"}");

    EXPECT_EQ(call("setAccessTokenWithToken:cookie:username:reply:", {"t", "c", "u"}), nlohmann::json::array({true}));
    expectResendsInOrder();
    EXPECT_EQ(storedToken(), nlohmann::json({{"at", "t"}, {"cookies", "c"}, {"username", "u"}}));
    // The opening {"at":" takes 7 bytes and the old token 12, so the invalid byte is number 20,
    // the position named in the message.
    EXPECT_EQ(log.count("Error reading JSON to file: " + tokenPath + ": not valid JSON (parsing stopped at byte 20)"), 1u);
    // Looks for the whole token and for each part of it, since a quotation that was cut short
    // would not contain the whole.
    for (const std::string& part : {oldToken, oldToken.substr(0, 6), oldToken.substr(6)}) {
        EXPECT_EQ(log.count(part), 0u) << part;
    }
}

TEST_F(SessionHandOver, AnEmptyValueIsRefusedAndChangesNothingButTheAppIsStillBroughtUpToDate) {
    parts.root.writeFile(zeph::paths::kTokenJson, R"({"at":"old","cookies":"oldc","username":"old"})");
    const std::string before = readWholeFile(tokenPath);
    // Every row has one unusable value: an empty cookie, a null cookie, an empty token and an
    // empty user name. Null is treated like empty.
    const nlohmann::json refused[] = {{"tok", "", "ann"}, {"tok", nullptr, "ann"}, {"", "c", "ann"}, {"tok", "c", ""}};
    for (const auto& args : refused) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(call("setAccessTokenWithToken:cookie:username:reply:", args), nlohmann::json::array({false}));
        // Compared as bytes, so even rewriting the same keys in another layout would count as a
        // change.
        EXPECT_EQ(readWholeFile(tokenPath), before);
        EXPECT_FALSE(parts.configs->isLoginSuccess());
        // The token from the rig's start is still in use, so a refused call does not store the
        // values that were acceptable.
        EXPECT_EQ(parts.configs->getAccessToken(), kStartToken);
        // The switches and the policy are sent after a refusal as well; they do not depend on the
        // reply.
        expectResendsInOrder();
    }
}

// --- uninstall --------------------------------------------------------------------------------

class Uninstall : public AppRig {
protected:
    void SetUp() override {
        // Recording has to run before the service starts, and it is stopped only after the service
        // has ended, so events from either end of its life have somewhere to go.
        ASSERT_EQ(varn_test::startRecordedReporting(reports), 0);
        AppRig::SetUp();
    }
    void TearDown() override {
        AppRig::TearDown();
        varn_test::stopRecordedReporting();
    }
    std::shared_ptr<varn::RecordedEvents> reports = std::make_shared<varn::RecordedEvents>();
};

TEST_F(Uninstall, NoIsAnsweredYesAndDoesNothingElse) {
    EXPECT_EQ(call("setUninstallFlag:reply:", {false}), nlohmann::json::array({true}));
    // No one is waiting on the fake clock, so no delayed teardown was scheduled.
    EXPECT_EQ(clock.sleepers(), 0u);
    // Well past the 300 ms delay of the "yes" case; the real sleep that follows gives other
    // threads time to act on it.
    clock.advance(1s);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(recordedTeardowns().empty());
    EXPECT_TRUE(reports->all().empty());
}

TEST_F(Uninstall, YesIsAnsweredFirstAndTheTeardownStartsThreeTenthsOfASecondLater) {
    const auto start = clock.steadyNow();
    EXPECT_EQ(call("setUninstallFlag:reply:", {true}), nlohmann::json::array({true}));
    // The clock may move only once the teardown is waiting on it; moved earlier, the step would
    // not count towards the delay.
    ASSERT_TRUE(clock.waitForSleepers(1, kLimit));
    // One millisecond short of the delay. Together with the next step of 1 ms this fixes it at
    // exactly 300 ms.
    clock.advance(299ms);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(recordedTeardowns().empty());

    clock.advance(1ms);
    // The teardown runs on another thread, so its record may appear a little after the clock has
    // moved.
    ASSERT_TRUE(waitUntil([&] { return !recordedTeardowns().empty(); }));
    const auto teardowns = recordedTeardowns();
    ASSERT_EQ(teardowns.size(), 1u);
    EXPECT_EQ(teardowns[0].reason, "SET_UNINSTALL_FLAG from frontend");
    // Measured on the fake clock, so the result is exact and does not depend on how busy the
    // machine is.
    EXPECT_EQ(teardowns[0].at - start, 300ms);
    const auto events = reports->all();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, varn::Level::Info);
    EXPECT_EQ(events[0].message,
              "[uninstall][backend] step 1/5: SET_UNINSTALL_FLAG received from frontend \xE2\x80\x94 beginning teardown");
}

// --- DNS flush --------------------------------------------------------------------------------

TEST_F(AppRig, TheDnsFlushAnswersWithTheStatusOfTheRestartSignal) {
    const struct {
        int status;
        nlohmann::json reply;
        std::string logLine;
    } cases[] = {
        {0, {true}, "FLUSH_DNS: DNS cache flushed (dscacheutil + mDNSResponder HUP)"},
        {1, {false}, "FLUSH_DNS: flush command returned rc=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        platform::RecordingCommandExecutor tools;
        platform::ScopedCommandExecutor guard(tools);
        // Answers the next command, whatever it is; the comparison below checks that it was the
        // expected one.
        tools.queueResult({true, c.status, "", {}});
        EXPECT_EQ(call("flushDNSWithReply:", nullptr), c.reply);
        // Both tools run in one shell line joined by a semicolon, so the status returned is that
        // of the last one, killall. A failure of dscacheutil alone does not change the reply.
        EXPECT_EQ(tools.commandLines(),
                  std::vector<std::string>{"/usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP mDNSResponder"});
        EXPECT_TRUE(log.has(c.logLine));
    }
}

// --- Full Disk Access -------------------------------------------------------------------------

TEST_F(AppRig, FullDiskAccessIsGrantedWhenThePrivacyDatabaseOpensOrIsMissing) {
    // No database has been written under the temporary root yet, so this call covers the missing
    // file.
    EXPECT_EQ(call("getFdaStatusWithReply:", nullptr), nlohmann::json::array({true}));
    parts.root.writeFile(zeph::paths::kTccDatabase, "SQLite format 3");
    EXPECT_EQ(call("getFdaStatusWithReply:", nullptr), nlohmann::json::array({true}));
}

TEST_F(ReceiverRig, OnlyARefusedOpenOfThePrivacyDatabaseMeansNoFullDiskAccess) {
    // An openError of 0 stands for a successful open. Only EPERM and EACCES mean "not granted"; a
    // missing file or an I/O error does not. With SIP disabled the answer is true without trying,
    // so even EPERM has no effect.
    const struct {
        bool sipDisabled;
        int openError;
        bool granted;
        bool opened;
    } cases[] = {
        {false, EPERM, false, true}, {false, EACCES, false, true}, {false, ENOENT, true, true},
        {false, EIO, true, true},    {false, 0, true, true},       {true, EPERM, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sipDisabled) + "/" + std::to_string(c.openError));
        // Declared before the receiver, because the replaced functions refer to it and to the
        // current case.
        std::vector<std::string> opened;
        auto d = dependencies();
        d.isSipDisabled = [&] { return c.sipDisabled; };
        d.openReadOnly = [&](const std::string& path) {
            opened.push_back(path);
            return c.openError;
        };
        UnixSocketReceiver subject(d);
        EXPECT_EQ(subject.handleGetFdaStatus(), c.granted);
        // Compares the whole list, so it checks the path, that it was opened once, and that
        // nothing was opened when SIP is disabled.
        EXPECT_EQ(opened, c.opened ? std::vector<std::string>{parts.root.at(zeph::paths::kTccDatabase)}
                                   : std::vector<std::string>{});
    }
}

}  // namespace
