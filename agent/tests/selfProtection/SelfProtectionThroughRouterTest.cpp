// Self-protection through the router on the real protection state, identities and enforcer: the
// state file, every signal number, the folders above protected paths, the Data-volume spelling
// and mounts. Incidents and notices are recorded; the rest of the router's services stay scripted.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "EndpointSecurity/EventRouter.h"
#include "RealProtectionServices.h"
#include "platform/es/EsMessageBuilder.h"

namespace {

using platform::es::EsMessageBuilder;
using platform::es::FileBuilder;
using platform::es::ProcessBuilder;
using sp_test::kAgentSender;
using sp_test::RealProtection;

const std::string kStateFile(zeph::paths::kProtectionStateFile);
const std::string kDaemonBinary = "/Library/Application Support/zeph/zeph";

class SelfProtectionThroughRouter : public ::testing::Test {
protected:
    // Each sender gets a pid of its own in the whole program, so the process-wide rate limit of
    // block notices never hides an incident.
    ProcessBuilder stranger(const char* path = "/usr/bin/evil") {
        lastStranger = nextPid++;
        return ProcessBuilder(path).pid(lastStranger).users(0, 0);
    }
    static ProcessBuilder agent() { return ProcessBuilder("/usr/local/varn/updater").pid(kAgentSender).users(0, 0); }

    es_auth_result_t route(EsMessageBuilder message) {
        const auto storage = message.build();
        return auth_event_handler(&storage.message(), services);
    }

    zeph::testing::TempRoot root;
    RealProtection services{root};
    static inline pid_t nextPid = 8000;
    pid_t lastStranger = 0;
};

// --- the protection state file -----------------------------------------------------------------

TEST_F(SelfProtectionThroughRouter, OnlyAgentProcessesMayChangeTheStateFile) {
    const std::vector<std::pair<const char*, EsMessageBuilder>> operations{
        {"write open", EsMessageBuilder::open(kStateFile).flags(macos::kFRead | macos::kFWrite)},
        {"truncate", EsMessageBuilder::truncate(kStateFile)},
        {"unlink", EsMessageBuilder::unlink(kStateFile)},
        {"rename away", EsMessageBuilder::renameToNewPath(kStateFile, "/private/tmp", "old")},
        {"rename onto", EsMessageBuilder::renameToExisting("/private/tmp/mine", kStateFile)},
        {"link", EsMessageBuilder::link(kStateFile, "/private/tmp", "copy")},
        {"clone", EsMessageBuilder::clone(kStateFile, "/private/tmp", "copy")},
        {"create", EsMessageBuilder::createNewPath("/private/tmp", ".zeph_protection_state")},
        {"extended attribute", EsMessageBuilder::setextattr(kStateFile, "com.example.x")},
        {"mode", EsMessageBuilder::setmode(kStateFile, 0666)},
        {"owner", EsMessageBuilder::setowner(kStateFile, 501, 20)},
        {"exchange", EsMessageBuilder::exchangedata("/private/tmp/mine", kStateFile)},
        {"upper-case spelling", EsMessageBuilder::unlink("/PRIVATE/TMP/.Zeph_Protection_State")},
        {"Data-volume spelling", EsMessageBuilder::unlink("/System/Volumes/Data" + kStateFile)},
    };
    const pid_t firstStranger = nextPid;
    for (const auto& [what, operation] : operations) {
        const std::size_t incidentsBefore = services.tamperIncidents.size();
        EsMessageBuilder fromStranger = operation;
        EXPECT_EQ(route(fromStranger.process(stranger())), ES_AUTH_RESULT_DENY) << what;
        EXPECT_EQ(services.tamperIncidents.size(), incidentsBefore + 1) << what;
        EsMessageBuilder fromAgent = operation;
        EXPECT_EQ(route(fromAgent.process(agent())), ES_AUTH_RESULT_ALLOW) << what;
    }
    EXPECT_EQ(services.tamperIncidents[0].first, "Self-Protection: Protected File Tamper Attempt");
    EXPECT_EQ(services.tamperIncidents[0].second,
              "Blocked modify on protected path: " + kStateFile + " (pid=" + std::to_string(firstStranger) +
                  " exec=/usr/bin/evil)");
    EXPECT_TRUE(services.state().isProtectionEnabled());

    // A read open is no change.
    EXPECT_EQ(route(EsMessageBuilder::open(kStateFile).flags(macos::kFRead).process(stranger())), ES_AUTH_RESULT_ALLOW);
    // With protection off the state file is like any other.
    ASSERT_TRUE(services.state().disableProtection());
    EXPECT_EQ(route(EsMessageBuilder::unlink(kStateFile).process(stranger())), ES_AUTH_RESULT_ALLOW);
}

// Every protected path, in the spelling the index was built from, in the other spelling of the
// folders kept under /private, and with its letters in other cases, is closed to a stranger for
// every operation that changes it.
TEST_F(SelfProtectionThroughRouter, EveryProtectedPathIsClosedUnderEverySpellingForEveryChange) {
    const std::vector<std::string> protectedPaths{
        "/Library/Application Support/zeph/serverFiles/app.json",
        "/Library/Application Support/VarnSecure/fda_status",
        "/Applications/VarnSecure.app/Contents/MacOS/VarnSecure",
        "/Library/Logs/VarnSecure/zeph_logs/ZEPHLog.log",
        "/usr/local/varn/updater",
        "/Library/SystemExtensions/x/y",
        "/var/db/com.varn.security/file_labelDB.db",
        "/var/db/com.varn.security/file_labelDB.db-wal",
        "/var/root/filevault_recovery_key.plist",
        "/private/tmp/.zeph_protection_state",
        "/private/var/run/com.varn.security.xpc",
        "/private/tmp/my_unix_socket2",
        "/private/var/run/com.varn.security.lock",
        "/var/lib/varn/trusted_time.json",
        "/Library/LaunchDaemons/com.varn.security.plist",
        "/Library/Preferences/com.varn.security.plist",
        "/Library/Caches/com.varn.updater",
    };
    const auto otherFirmlinkSpelling = [](const std::string& path) -> std::string {
        for (const std::string folder : {"/var/", "/tmp/", "/etc/"}) {
            if (path.rfind(folder, 0) == 0) return "/private" + path;
            if (path.rfind("/private" + folder, 0) == 0) return path.substr(std::string("/private").size());
        }
        return {};
    };
    const auto upper = [](std::string path) {
        for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return path;
    };
    const auto alternating = [](std::string path) {
        bool up = false;
        for (char& c : path) {
            if (std::isalpha(static_cast<unsigned char>(c)) == 0) continue;
            c = static_cast<char>(up ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
            up = !up;
        }
        return path;
    };
    const std::vector<std::pair<const char*, std::function<EsMessageBuilder(const std::string&)>>> operations{
        {"open for write", [](const std::string& p) { return EsMessageBuilder::open(p).flags(macos::kFRead | macos::kFWrite); }},
        {"truncate", [](const std::string& p) { return EsMessageBuilder::truncate(p); }},
        {"unlink", [](const std::string& p) { return EsMessageBuilder::unlink(p); }},
        {"rename", [](const std::string& p) { return EsMessageBuilder::renameToNewPath(p, "/Users/a", "taken"); }},
        {"rename over", [](const std::string& p) { return EsMessageBuilder::renameToExisting("/Users/a/mine", p); }},
        {"link", [](const std::string& p) { return EsMessageBuilder::link(p, "/Users/a", "copy"); }},
        {"exchange", [](const std::string& p) { return EsMessageBuilder::exchangedata("/Users/a/mine", p); }},
        {"chmod", [](const std::string& p) { return EsMessageBuilder::setmode(p, 0666); }},
        {"chown", [](const std::string& p) { return EsMessageBuilder::setowner(p, 501, 20); }},
    };
    for (const std::string& written : protectedPaths) {
        std::vector<std::string> spellings{written, upper(written), alternating(written)};
        if (const std::string other = otherFirmlinkSpelling(written); !other.empty()) {
            spellings.insert(spellings.end(), {other, upper(other), alternating(other)});
        }
        for (const std::string& path : spellings) {
            for (const auto& [what, operation] : operations) {
                EXPECT_EQ(route(operation(path).process(stranger())), ES_AUTH_RESULT_DENY) << what << " of " << path;
            }
        }
    }
    // Not every path that looks alike.
    EXPECT_EQ(route(EsMessageBuilder::unlink("/private/varx/db/com.varn.security/file_labelDB.db").process(stranger())),
              ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(route(EsMessageBuilder::unlink("/private/db/com.varn.security/file_labelDB.db").process(stranger())),
              ES_AUTH_RESULT_ALLOW);
}

// --- signals -------------------------------------------------------------------------------------

TEST_F(SelfProtectionThroughRouter, EverySignalThatEndsOrStopsAProcessIsDeniedToStrangersOnly) {
    // macOS numbering; true where the default action ends or stops the receiver (SIGUSR1 aside).
    const struct {
        int sig;
        const char* name;
        bool strangerDenied;
    } signals[] = {
        {1, "HUP", true},     {2, "INT", true},      {3, "QUIT", true},   {4, "ILL", true},    {5, "TRAP", true},
        {6, "ABRT", true},    {7, "EMT", true},      {8, "FPE", true},    {9, "KILL", true},   {10, "BUS", true},
        {11, "SEGV", true},   {12, "SYS", true},     {13, "PIPE", true},  {14, "ALRM", true},  {15, "TERM", true},
        {16, "URG", false},   {17, "STOP", true},    {18, "TSTP", true},  {19, "CONT", false}, {20, "CHLD", false},
        {21, "TTIN", true},   {22, "TTOU", true},    {23, "IO", false},   {24, "XCPU", true},  {25, "XFSZ", true},
        {26, "VTALRM", true}, {27, "PROF", true},    {28, "WINCH", false}, {29, "INFO", false}, {30, "USR1", false},
        {31, "USR2", true},   {0, "null signal", false}, {32, "beyond 31", false},
    };
    const pid_t firstStranger = nextPid;
    const ProcessBuilder daemon = ProcessBuilder(kDaemonBinary).pid(80).teamId(kAgentTeamId).signingId("com.varn.zeph");
    for (const auto& s : signals) {
        const std::size_t incidentsBefore = services.tamperIncidents.size();
        EXPECT_EQ(route(EsMessageBuilder::signal(s.sig).signalTarget(daemon).process(stranger("/bin/kill"))),
                  s.strangerDenied ? ES_AUTH_RESULT_DENY : ES_AUTH_RESULT_ALLOW)
            << s.name;
        EXPECT_EQ(services.tamperIncidents.size(), incidentsBefore + (s.strangerDenied ? 1 : 0)) << s.name;
        EXPECT_EQ(route(EsMessageBuilder::signal(s.sig).signalTarget(daemon).process(agent())), ES_AUTH_RESULT_ALLOW)
            << s.name << " from an agent process";
    }
    ASSERT_FALSE(services.tamperIncidents.empty());
    EXPECT_EQ(services.tamperIncidents[0].second, "Blocked signal 1 to com.varn.zeph (src_pid=" + std::to_string(firstStranger) +
                                                         " src_exec=/bin/kill)");
}

// --- the folders above protected paths and their spellings --------------------------------------

TEST_F(SelfProtectionThroughRouter, MovingAFolderAboveAProtectedPathIsDeniedToStrangers) {
    const char* ancestors[] = {
        "/",
        "/Library",
        "/Library/",
        "/library/application support",
        "/Library/Application Support",
        "/Applications",
        "/Library/Logs",
        "/usr",
        "/usr/local",
        "/var/root",
        "/private/tmp",  // holds the state file
        "/Library/LaunchDaemons",  // holds the agent's launch entries
        "/System/Volumes/Data",
        "/System/Volumes/Data/Library/Application Support",
        "/System/Volumes",
    };
    for (const char* folder : ancestors) {
        EXPECT_EQ(route(EsMessageBuilder::renameToNewPath(folder, "/tmp", "moved").process(stranger())),
                  ES_AUTH_RESULT_DENY)
            << "rename " << folder;
        EXPECT_EQ(route(EsMessageBuilder::unlink(folder).process(stranger())), ES_AUTH_RESULT_DENY) << "unlink " << folder;
        EXPECT_EQ(route(EsMessageBuilder::link(folder, "/tmp", "l").process(stranger())), ES_AUTH_RESULT_DENY)
            << "link " << folder;
        EXPECT_EQ(route(EsMessageBuilder::clone(folder, "/tmp", "c").process(stranger())), ES_AUTH_RESULT_DENY)
            << "clone " << folder;
        EXPECT_EQ(route(EsMessageBuilder::renameToNewPath(folder, "/tmp", "moved").process(agent())), ES_AUTH_RESULT_ALLOW)
            << "agent renames " << folder;
        // Changing the folder's own attributes moves nothing.
        EXPECT_EQ(route(EsMessageBuilder::setmode(folder, 0755).process(stranger())), ES_AUTH_RESULT_ALLOW)
            << "mode of " << folder;
    }
    const char* unrelated[] = {
        "/Users", "/Library/Application Support/Other", "/Library/Application Support/zeph2", "/usr/local/bin",
        "/Applications/Safari.app", "/System/Volumes/Data/Users", "/Library/LaunchAgents", "relative/Library",
    };
    for (const char* folder : unrelated) {
        EXPECT_EQ(route(EsMessageBuilder::renameToNewPath(folder, "/tmp", "moved").process(stranger())),
                  ES_AUTH_RESULT_ALLOW)
            << folder;
    }
}

TEST_F(SelfProtectionThroughRouter, TheDataVolumeSpellingOfAProtectedPathIsProtected) {
    const std::string dataSpelling = "/System/Volumes/Data/Library/Application Support/zeph/zeph";
    EXPECT_EQ(route(EsMessageBuilder::unlink(dataSpelling).process(stranger())), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(route(EsMessageBuilder::open(dataSpelling).flags(macos::kFWrite).process(stranger())), ES_AUTH_RESULT_DENY);
    EXPECT_EQ(route(EsMessageBuilder::unlink("/system/volumes/data/usr/local/varn/x").process(stranger())),
              ES_AUTH_RESULT_DENY);
    EXPECT_EQ(route(EsMessageBuilder::unlink("/System/Volumes/DataX/Library/Application Support/zeph/zeph")
                        .process(stranger())),
              ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(route(EsMessageBuilder::unlink(dataSpelling).process(agent())), ES_AUTH_RESULT_ALLOW);
}

// --- mounts --------------------------------------------------------------------------------------

TEST_F(SelfProtectionThroughRouter, NothingIsMountedOverTheAgentsFoldersWhoeverAsks) {
    const struct {
        const char* mountedOn;
        bool denied;
    } cases[] = {
        {"/Library/Application Support/zeph", true},
        {"/Library/Application Support/zeph/serverFiles", true},
        {"/Library/Application Support", true},
        {"/Library", true},
        {"/Applications/VarnSecure.app", true},
        {"/System/Volumes/Data/Library/Application Support/zeph", true},
        {"/System/Volumes", true},
        // The system's own volumes: mounted there, the agent's files are what becomes visible.
        {"/", false},
        {"/System/Volumes/Data", false},
        {"/System/Volumes/Data/", false},
        {"/Volumes/Untitled", false},
        {"/Library/Application Support/Other", false},
    };
    const pid_t firstStranger = nextPid;
    for (const auto& c : cases) {
        services.calls.clear();
        EXPECT_EQ(route(EsMessageBuilder::mount("/dev/disk4s1", c.mountedOn, "msdos").process(stranger())),
                  c.denied ? ES_AUTH_RESULT_DENY : ES_AUTH_RESULT_ALLOW)
            << c.mountedOn;
        // A denial comes before the USB policy is asked.
        EXPECT_EQ(services.called("usbDiskFacts"), !c.denied) << c.mountedOn;
        EXPECT_EQ(route(EsMessageBuilder::mount("/dev/disk4s1", c.mountedOn, "msdos").process(agent())),
                  c.denied ? ES_AUTH_RESULT_DENY : ES_AUTH_RESULT_ALLOW)
            << c.mountedOn << " by an agent process";
    }
    ASSERT_FALSE(services.tamperIncidents.empty());
    EXPECT_EQ(services.tamperIncidents[0].first, "Self-Protection: Protected Folder Mount Attempt");
    EXPECT_EQ(services.tamperIncidents[0].second,
              "Blocked mount of /dev/disk4s1 (msdos) on protected path: /Library/Application Support/zeph (pid=" +
                  std::to_string(firstStranger) + " exec=/usr/bin/evil)");

    ASSERT_TRUE(services.state().disableProtection());
    EXPECT_EQ(route(EsMessageBuilder::mount("/dev/disk4s1", "/Library/Application Support/zeph", "msdos")
                        .process(stranger())),
              ES_AUTH_RESULT_ALLOW);
}

}  // namespace
