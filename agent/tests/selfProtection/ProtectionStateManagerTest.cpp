#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FileText.h"
#include "TempRoot.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "selfProtection/PathSpelling.h"
#include "selfProtection/ProtectionStateManager.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zeph::testing::readWholeFile;

namespace {

constexpr auto kLimit = 5000ms;

bool eventually(const std::function<bool()>& condition) { return zeph::testing::ChildProcess::waitFor(condition, kLimit); }

class ProtectionStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root.at("/private/tmp"));
        statePath = root.at(zeph::paths::kProtectionStateFile);
        logLines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
        logLines->set_pattern("%v");
        LOGGER_SP = std::make_shared<spdlog::logger>("sp-test", logLines);
    }
    void TearDown() override { LOGGER_SP.reset(); }

    void writeState(const std::string& bytes) const {
        std::ofstream out(statePath, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string readState() const { return readWholeFile(statePath); }
    bool stateIsTrustedFileHolding(const std::string& bytes) const {
        struct stat info {};
        return ::lstat(statePath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
               readState() == bytes;
    }
    bool logged(const std::string& line) const {
        for (const auto& logged : logLines->last_formatted()) {
            if (logged == line + "\n" || logged == line) return true;
        }
        return false;
    }
    bool loggedContaining(const std::string& part) const {
        for (const auto& logged : logLines->last_formatted()) {
            if (logged.find(part) != std::string::npos) return true;
        }
        return false;
    }

    zeph::testing::TempRoot root;
    std::string statePath;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> logLines;
};

// --- state file at construction -------------------------------------------------------------

TEST_F(ProtectionStateTest, StateFileContentDecidesTheSwitch) {
    const struct {
        const char* name;
        bool present;
        std::string bytes;
        bool enabled;
        std::string fileAfter;
        std::string logLine;
    } cases[] = {
        {"missing", false, "", true, "\x01", "No existing state file, initializing with protection ENABLED"},
        {"empty", true, "", true, "\x01", "State file read failed / corrupt"},
        {"enabled", true, "\x01", true, "\x01", "Loaded protection state: ENABLED"},
        {"disabled", true, std::string(1, '\0'), false, std::string(1, '\0'), "Loaded protection state: DISABLED"},
        {"byte 0x02", true, "\x02", false, "\x02", "Loaded protection state: DISABLED"},
        {"extra bytes after 0x01", true, std::string("\x01\x00\xff", 3), true, std::string("\x01\x00\xff", 3),
         "Loaded protection state: ENABLED"},
        {"extra bytes after 0x00", true, std::string("\x00\x01", 2), false, std::string("\x00\x01", 2),
         "Loaded protection state: DISABLED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(statePath);
        if (c.present) writeState(c.bytes);
        ProtectionStateManager manager(statePath);
        EXPECT_EQ(manager.isProtectionEnabled(), c.enabled);
        EXPECT_EQ(manager.getProtectionStatus(), c.enabled ? "ENABLED" : "DISABLED");
        EXPECT_EQ(readState(), c.fileAfter);
        EXPECT_TRUE(logged(c.logLine));
        EXPECT_TRUE(manager.initializeStateFile());
        EXPECT_EQ(manager.isProtectionEnabled(), c.enabled);
    }
}

TEST_F(ProtectionStateTest, NewStateFileIsWrittenWithMode0644) {
    const mode_t previous = ::umask(022);
    ProtectionStateManager manager(statePath);
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(statePath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(ProtectionStateTest, InitializeRecreatesAMissingFileWithProtectionOn) {
    writeState(std::string(1, '\0'));
    ProtectionStateManager manager(statePath);
    ASSERT_FALSE(manager.isProtectionEnabled());
    fs::remove(statePath);
    EXPECT_TRUE(manager.initializeStateFile());
    EXPECT_TRUE(manager.isProtectionEnabled());
    EXPECT_EQ(readState(), "\x01");
}

TEST_F(ProtectionStateTest, InitializeFailsWhenTheFileCannotBeCreated) {
    const struct {
        const char* name;
        std::function<void()> breakParent;
    } cases[] = {
        {"parent folder missing", [&] { fs::remove_all(root.at("/private/tmp")); }},
        {"parent is a regular file",
         [&] {
             fs::remove_all(root.at("/private/tmp"));
             std::ofstream(root.at("/private/tmp")) << "not a folder";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakParent();
        ProtectionStateManager manager(statePath);
        EXPECT_FALSE(manager.initializeStateFile());
        EXPECT_TRUE(manager.isProtectionEnabled());
        EXPECT_TRUE(loggedContaining("Failed to open state file for writing: "));
        fs::remove_all(root.at("/private/tmp"));
    }
}

// --- entries planted at the state file's path -------------------------------------------------

TEST_F(ProtectionStateTest, UntrustedEntryAtThePathIsTamperingAndIsReplaced) {
    const std::string target = root.path() + "/target";
    const struct {
        const char* name;
        bool needsRoot;
        std::function<void()> plant;
    } cases[] = {
        {"symbolic link to a file saying disabled", false,
         [&] {
             std::ofstream(target, std::ios::binary) << '\0';
             fs::create_symlink(target, statePath);
         }},
        {"dangling symbolic link", false, [&] { fs::create_symlink(root.path() + "/nowhere", statePath); }},
        {"empty folder", false, [&] { fs::create_directory(statePath); }},
        {"named pipe", false, [&] { ASSERT_EQ(::mkfifo(statePath.c_str(), 0644), 0); }},
        {"file of another owner saying disabled", true,
         [&] {
             writeState(std::string(1, '\0'));
             ASSERT_EQ(::chown(statePath.c_str(), 65534, 65534), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        fs::remove_all(statePath);
        fs::remove(target);
        c.plant();
        logLines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
        LOGGER_SP = std::make_shared<spdlog::logger>("sp-test", logLines);

        ProtectionStateManager manager(statePath);
        EXPECT_TRUE(manager.isProtectionEnabled());
        EXPECT_TRUE(stateIsTrustedFileHolding("\x01"));
        EXPECT_TRUE(loggedContaining("treated as tampering"));
        EXPECT_TRUE(manager.initializeStateFile());
        EXPECT_TRUE(manager.isProtectionEnabled());
        if (fs::exists(target)) {
            EXPECT_EQ(readWholeFile(target), std::string(1, '\0')) << "written through the link";
        }
    }
}

TEST_F(ProtectionStateTest, InitializeTreatsAPlantedLinkAsTamperingAndRepairsIt) {
    ProtectionStateManager manager(statePath);
    const std::string target = root.path() + "/target";
    std::ofstream(target, std::ios::binary) << '\0';
    fs::remove(statePath);
    fs::create_symlink(target, statePath);

    EXPECT_TRUE(manager.initializeStateFile());
    EXPECT_TRUE(manager.isProtectionEnabled());
    EXPECT_TRUE(stateIsTrustedFileHolding("\x01"));
    EXPECT_EQ(readWholeFile(target), std::string(1, '\0'));
}

TEST_F(ProtectionStateTest, FolderThatCannotBeRemovedKeepsProtectionOnAndFailsInitialization) {
    fs::create_directories(statePath + "/inside");
    ProtectionStateManager manager(statePath);
    EXPECT_TRUE(manager.isProtectionEnabled());
    EXPECT_FALSE(manager.initializeStateFile());
    EXPECT_TRUE(manager.isProtectionEnabled());
}

TEST_F(ProtectionStateTest, DisableNeverWritesThroughAPlantedLink) {
    ProtectionStateManager manager(statePath);
    const std::string target = root.path() + "/target";
    std::ofstream(target, std::ios::binary) << "\x01";
    fs::remove(statePath);
    fs::create_symlink(target, statePath);

    EXPECT_TRUE(manager.disableProtection());
    EXPECT_FALSE(manager.isProtectionEnabled());
    EXPECT_TRUE(stateIsTrustedFileHolding(std::string(1, '\0')));
    EXPECT_EQ(readWholeFile(target), "\x01");
}

// --- disabling ------------------------------------------------------------------------------

TEST_F(ProtectionStateTest, DisablePersistsTheNewState) {
    ProtectionStateManager manager(statePath);
    EXPECT_TRUE(manager.disableProtection());
    EXPECT_FALSE(manager.isProtectionEnabled());
    EXPECT_EQ(manager.getProtectionStatus(), "DISABLED");
    EXPECT_TRUE(stateIsTrustedFileHolding(std::string(1, '\0')));
    EXPECT_TRUE(logged("Protection DISABLED"));

    ProtectionStateManager reloaded(statePath);
    EXPECT_FALSE(reloaded.isProtectionEnabled());
}

TEST_F(ProtectionStateTest, DisableThatCannotBePersistedStillTurnsTheSwitchOff) {
    ProtectionStateManager manager(statePath);
    fs::remove_all(root.at("/private/tmp"));
    EXPECT_FALSE(manager.disableProtection());
    EXPECT_FALSE(manager.isProtectionEnabled());
    EXPECT_TRUE(logged("Failed to open state file for writing: No such file or directory"));
    EXPECT_TRUE(logged("Failed to persist disableProtection"));
}

TEST_F(ProtectionStateTest, EnableAfterDisableRestoresAndPersistsProtection) {
    ProtectionStateManager manager(statePath);
    ASSERT_TRUE(manager.disableProtection());
    EXPECT_TRUE(manager.enableProtection());
    EXPECT_TRUE(manager.isProtectionEnabled());
    EXPECT_TRUE(stateIsTrustedFileHolding(std::string(1, '\x01')));
    EXPECT_TRUE(logged("Protection ENABLED"));

    ProtectionStateManager reloaded(statePath);
    EXPECT_TRUE(reloaded.isProtectionEnabled());
}

// --- the file watcher -------------------------------------------------------------------------

TEST_F(ProtectionStateTest, WatcherAppliesWritesToTheFile) {
    ProtectionStateManager manager(statePath);
    ASSERT_TRUE(manager.initializeStateFile());
    manager.installStateFileWatcher();

    writeState(std::string(1, '\0'));
    EXPECT_TRUE(eventually([&] { return !manager.isProtectionEnabled(); }));
    writeState("\x01");
    EXPECT_TRUE(eventually([&] { return manager.isProtectionEnabled(); }));
}

// Writes `bytes` until the switch shows `enabled`: after a re-arm, a write made before the new
// watch was in place would otherwise go unseen.
bool writeUntilApplied(ProtectionStateManager& manager, const std::string& bytes, bool enabled,
                       const std::function<void(const std::string&)>& write) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        write(bytes);
        if (zeph::testing::ChildProcess::waitFor([&] { return manager.isProtectionEnabled() == enabled; }, 200ms)) {
            return true;
        }
    }
    return false;
}

TEST_F(ProtectionStateTest, DeletedOrRenamedFileIsRecreatedWithTheCurrentStateAndStillWatched) {
    const struct {
        const char* name;
        std::function<void()> removeFile;
    } cases[] = {
        {"deleted", [&] { fs::remove(statePath); }},
        {"renamed", [&] { fs::rename(statePath, statePath + ".old"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeState(std::string(1, '\0'));
        ProtectionStateManager manager(statePath);
        ASSERT_TRUE(manager.initializeStateFile());
        manager.installStateFileWatcher();
        ASSERT_FALSE(manager.isProtectionEnabled());

        c.removeFile();
        EXPECT_TRUE(eventually([&] { return stateIsTrustedFileHolding(std::string(1, '\0')); }));
        EXPECT_FALSE(manager.isProtectionEnabled());

        EXPECT_TRUE(writeUntilApplied(manager, "\x01", true, [&](const std::string& b) { writeState(b); }));
        fs::remove(statePath + ".old");
    }
}

TEST_F(ProtectionStateTest, LinkSwappedInUnderTheWatcherIsTampering) {
    writeState(std::string(1, '\0'));
    ProtectionStateManager manager(statePath);
    ASSERT_TRUE(manager.initializeStateFile());
    manager.installStateFileWatcher();
    ASSERT_FALSE(manager.isProtectionEnabled());

    const std::string target = root.path() + "/target";
    const std::string link = root.path() + "/link";
    std::ofstream(target, std::ios::binary) << '\0';
    fs::create_symlink(target, link);
    fs::rename(link, statePath);

    EXPECT_TRUE(eventually([&] { return manager.isProtectionEnabled(); }));
    EXPECT_TRUE(eventually([&] { return stateIsTrustedFileHolding("\x01"); }));
    EXPECT_EQ(readWholeFile(target), std::string(1, '\0'));
    EXPECT_TRUE(loggedContaining("treated as tampering"));
}

TEST_F(ProtectionStateTest, WatcherWithoutAFileLogsAndArmsNothing) {
    ProtectionStateManager manager(statePath);
    fs::remove(statePath);
    manager.installStateFileWatcher();
    EXPECT_TRUE(logged("installStateFileWatcher: open failed: No such file or directory"));
}

// --- protected paths ----------------------------------------------------------------------------

TEST_F(ProtectionStateTest, ProtectedPathIndex) {
    ProtectionStateManager manager(statePath);
    const struct {
        const char* path;
        bool isProtected;
    } cases[] = {
        {"/Library/Application Support/zeph", true},
        {"/library/application support/ZEPH/serverFiles/app.json", true},
        {"/Library/Application Support/zeph2", false},
        {"/Library/Application Support", false},
        {"/Library/Application Support/VarnSecure/fda_status", true},
        {"/Applications/VarnSecure.app/Contents/MacOS/VarnSecure", true},
        {"/Applications/VarnSecure.application", false},
        {"/Library/Logs/VarnSecure/zeph_logs/ZEPHLog.log", true},
        {"/usr/local/varn", true},
        {"/usr/local/varn/", true},
        {"/usr/local", false},
        {"/Library/SystemExtensions/x/y", true},
        {"/var/root/filevault_recovery_key.plist", true},
        {"/VAR/ROOT/filevault_recovery_key.PLIST", true},
        {"/var/root/filevault_recovery_key.plist.bak", false},
        {"/private/var/root/filevault_recovery_key.plist", true},  // /private/var is /var
        {"/privatevar/root/filevault_recovery_key.plist", false},
        {"/Library/LaunchDaemons/com.varn.security.plist", true},
        {"/Library/LaunchDaemons/COM.VARN.x", true},
        {"/Library/LaunchDaemons/com.varn.", true},
        {"/Library/LaunchDaemons/com.varn.d/x.plist", false},
        {"/Library/LaunchDaemons", false},
        {"/Library/LaunchDaemons/", false},
        {"/Library/LaunchDaemons/com.apple.x.plist", false},
        {"/Library/LaunchDaemonsX/com.varn.x", false},
        {"/Library/Preferences/com.varn.security.plist", true},
        {"/Library/Caches/com.varn.updater", true},
        {"/private/tmp/.zeph_protection_state", true},
        {"/private/tmp/.zeph_protection_state2", false},
        {"/private/tmp", false},
        {"/System/Volumes/Data/Library/Application Support/zeph/zeph", true},
        {"/system/volumes/data/usr/local/varn", true},
        {"/System/Volumes/Data/private/tmp/.zeph_protection_state", true},
        {"/System/Volumes/Data/Library/LaunchDaemons/com.varn.security.plist", true},
        {"/System/Volumes/DataX/usr/local/varn", false},
        {"/System/Volumes/Data", false},
        {"/System/Volumes/Data/Users/a/notes.txt", false},
        {"", false},
        // The daemon's own state outside its folders.
        {"/var/db/com.varn.security", true},
        {"/var/db/com.varn.security/file_labelDB.db", true},
        {"/var/db/com.varn.security/file_labelDB.db-wal", true},
        {"/var/db", false},
        {"/private/var/run/com.varn.security.xpc", true},
        {"/private/tmp/my_unix_socket2", true},
        {"/private/var/run/com.varn.security.lock", true},
        {"/var/lib/varn/trusted_time.json", true},
        {"/var/lib/varn/other.json", false},
        // Other spellings of the same files.
        {"/usr//local/varn", true},
        {"//usr/local/./varn/bin", true},
        {"/var/db/./com.varn.security/.", true},
        {"/u\xC5\xBFr/local/varn", true},                            // U+017F, a long s
        {"/Library/Sy\xEF\xAC\x86" "emExtensions/x", true}, // U+FB06, the ligature st
        {"/Library/LaunchDaemons//com.varn.security.plist", true},
    };
    for (const auto& c : cases) EXPECT_EQ(manager.isPathProtected(c.path), c.isProtected) << c.path;
}

TEST(PathSpelling, TheComparableSpellingOfAPath) {
    const struct {
        const char* written;
        const char* comparable;
    } cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/./", "/"},
        {"/A//B/./c/", "/a/b/c"},
        {"/a/.b/..c/.", "/a/.b/..c"},
        {"/a/../b", "/a/../b"},
        {"relative//x", "relative/x"},
        {"/\xE2\x84\xAA" "ey", "/key"}, // the Kelvin sign
        {"/\xC3\x89t\xC3\xA9", "/\xC3\x89t\xC3\xA9"},  // other letters as they are
        {"/\xEF\xAC\x81le", "/file"},         // the ligature fi
        {"/broken\xC5", "/broken\xC5"},
        {"", ""},
        // The folders shown at the root and kept under /private have the short spelling.
        {"/private/var/db/x", "/var/db/x"},
        {"/PRIVATE/Tmp", "/tmp"},
        {"//private/./etc/hosts", "/etc/hosts"},
        {"/System/Volumes/Data/private/var/x", "/system/volumes/data/var/x"},
        {"/private", "/private"},
        {"/private/varx/y", "/private/varx/y"},
        {"/private/Users/x", "/private/users/x"},
        {"/var/private/var", "/var/private/var"},
    };
    for (const auto& c : cases) EXPECT_EQ(selfProtection::comparablePath(c.written), c.comparable) << c.written;
}

TEST_F(ProtectionStateTest, FoldersAboveProtectedPaths) {
    ProtectionStateManager manager(statePath);
    const struct {
        const char* path;
        bool isAncestor;
    } cases[] = {
        {"/", true},
        {"/Library", true},
        {"/library/", true},
        {"/Library/Application Support", true},
        {"/Library/Application Support/", true},
        {"/Applications", true},
        {"/usr/local", true},
        {"/var/root", true},
        {"/private/tmp", true},
        {"/private", true},  // holds /var and /tmp
        {"/PRIVATE/", true},
        {"/private/var/db", true},
        {"/private/etc", false},
        {"/Library/LaunchDaemons", true},  // holds protected names directly
        {"/Library/Caches", true},
        {"/System", true},  // above the Data volume's spelling
        {"/System/Volumes/Data", true},
        {"/System/Volumes/Data/Library", true},
        {"/Library/Application Support/zeph", false},  // protected itself, not above
        {"/Library/Application Support/zeph/serverFiles", false},
        {"/Library/Application Support/Other", false},
        {"/Library/Application", false},
        {"/Users", false},
        {"/System/Library", false},
        {"/System/Volumes/Data/Users", false},
        {"Library", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(manager.isAncestorOfProtectedPath(c.path), c.isAncestor) << c.path;
    for (const char* path : {"/var/db", "/var//db/", "/private/var/run", "/var/lib/varn", "/private/./tmp"}) {
        EXPECT_TRUE(manager.isAncestorOfProtectedPath(path)) << path;
    }
}

TEST_F(ProtectionStateTest, MountsThatWouldHideProtectedPaths) {
    ProtectionStateManager manager(statePath);
    const struct {
        const char* mountOn;
        bool hides;
    } cases[] = {
        {"/Library/Application Support/zeph", true},
        {"/library/application support", true},
        {"/usr/local/varn/bin", true},
        {"/System/Volumes/Data/Library", true},
        {"/System", true},
        {"/", false},
        {"/System/Volumes/Data", false},
        {"/system/volumes/data/", false},
        {"/Volumes/Untitled", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(manager.mountWouldHideProtectedPath(c.mountOn), c.hides) << c.mountOn;
}

// As on the Mac, /var is a link to /private/var: whether a folder exists when the index is built
// (resolved to /private/var/...) or not yet (kept as written), both spellings match.
TEST_F(ProtectionStateTest, ProtectedPathsMatchInBothSpellingsWhetherTheirFolderExistedAtTheStartOrNot) {
    const ProtectionStateManager::PathResolver resolved = [](const std::string& path) -> std::optional<std::string> {
        if (path.rfind("/var/", 0) == 0 || path.rfind("/tmp", 0) == 0) return "/private" + path;
        return std::nullopt;
    };
    const ProtectionStateManager::PathResolver missing = [](const std::string&) -> std::optional<std::string> {
        return std::nullopt;
    };
    for (const auto& resolver : {resolved, missing}) {
        ProtectionStateManager manager(statePath, resolver);
        for (const char* path : {"/private/var/root/filevault_recovery_key.plist", "/PRIVATE/var/root/FileVault_Recovery_Key.plist",
                                 "/var/root/filevault_recovery_key.plist", "/private/var/db/com.varn.security/file_labelDB.db-wal",
                                 "/var/db/com.varn.security/file_labelDB.db", "/private/var/lib/varn/trusted_time.json",
                                 "/tmp/.zeph_protection_state", "/var/run/com.varn.security.xpc"}) {
            EXPECT_TRUE(manager.isPathProtected(path)) << path;
        }
        EXPECT_FALSE(manager.isPathProtected("/private/var/root/other.plist"));
    }
}

TEST_F(ProtectionStateTest, ConfirmingValidatesOnlyTheEntryThatWasChecked) {
    ProtectionStateManager manager(statePath);
    const CallerIdentity checked{"V4RNTEAM01", "app_updater", "/usr/local/varn/updater", false};
    EXPECT_FALSE(manager.confirmValidated({20}, checked));  // no entry: none is made
    CallerIdentity out;
    EXPECT_FALSE(manager.lookupIdentity({20}, out));

    const struct {
        const char* name;
        CallerIdentity now;
        bool confirmed;
    } cases[] = {
        {"same code", checked, true},
        {"other path", {"V4RNTEAM01", "app_updater", "/tmp/updater", false}, false},
        {"other signing id", {"V4RNTEAM01", "com.varn.updater", "/usr/local/varn/updater", false}, false},
        {"other team", {"OTHERTEAM1", "app_updater", "/usr/local/varn/updater", false}, false},
    };
    for (const auto& c : cases) {
        manager.registerProcessIdentity({21}, c.now);
        EXPECT_EQ(manager.confirmValidated({21}, checked), c.confirmed) << c.name;
        ASSERT_TRUE(manager.lookupIdentity({21}, out));
        EXPECT_EQ(out.validated, c.confirmed) << c.name;
        EXPECT_EQ(out.executablePath, c.now.executablePath) << c.name;
    }
}

// --- identities and decisions -------------------------------------------------------------------

CallerIdentity identity(std::string team, std::string signingId, bool validated, std::string executable = {}) {
    return CallerIdentity{std::move(team), std::move(signingId), std::move(executable), validated};
}

TEST_F(ProtectionStateTest, OnlyValidatedAgentProgramsAreAuthorised) {
    ProtectionStateManager manager(statePath);
    const struct {
        const char* name;
        CallerIdentity who;
        bool authorised;
    } cases[] = {
        {"updater", identity("V4RNTEAM01", "app_updater", true), true},
        {"agent", identity("V4RNTEAM01", "com.varn.security", true), true},
        {"tunnel extension", identity("V4RNTEAM01", "com.varn.tunnel.Extension", true), true},
        {"not validated", identity("V4RNTEAM01", "app_updater", false), false},
        {"team in lower case", identity("v4rnteam01", "app_updater", true), false},
        {"signing id in other case", identity("V4RNTEAM01", "com.varn.Security", true), false},
        {"foreign signing id", identity("V4RNTEAM01", "com.other.tool", true), false},
        {"no team", identity("", "com.varn.security", true), false},
    };
    int pid = 1000;
    for (const auto& c : cases) {
        manager.registerProcessIdentity({++pid}, c.who);
        EXPECT_EQ(manager.isAuthorizedProcess({pid}), c.authorised) << c.name;
    }
    EXPECT_FALSE(manager.isAuthorizedProcess({999}));

    manager.registerProcessIdentity({5}, identity("V4RNTEAM01", "app_updater", false));
    manager.registerProcessIdentity({5}, identity("V4RNTEAM01", "app_updater", true));  // replaces
    EXPECT_TRUE(manager.isAuthorizedProcess({5}));
    manager.unregisterProcess({5});
    EXPECT_FALSE(manager.isAuthorizedProcess({5}));
    manager.unregisterProcess({5});  // unknown pid: nothing happens
}

// An entry answers for the process it was recorded for: the same pid with another start time is
// another process.
TEST_F(ProtectionStateTest, AnEntryAnswersOnlyForItsPidAndStartTime) {
    ProtectionStateManager manager(statePath);
    const ProcessKey agent{40, 1'700'000'000'000'000};
    const CallerIdentity updater = identity("V4RNTEAM01", "app_updater", true, "/usr/local/varn/updater");
    const struct {
        const char* name;
        ProcessKey asked;
        bool known;
    } cases[] = {
        {"the recorded process", agent, true},
        {"a later process under the pid", {40, agent.startMicroseconds + 1}, false},
        {"an earlier process under the pid", {40, agent.startMicroseconds - 1}, false},
        {"the pid without a start time", {40}, false},
        {"the start time under another pid", {41, agent.startMicroseconds}, false},
    };
    manager.registerProcessIdentity(agent, updater);
    for (const auto& c : cases) {
        CallerIdentity out;
        EXPECT_EQ(manager.lookupIdentity(c.asked, out), c.known) << c.name;
        EXPECT_EQ(manager.isAuthorizedProcess(c.asked), c.known) << c.name;
        EXPECT_EQ(manager.isOperationAllowed("/Library/Application Support/zeph/serverFiles/app.json", c.asked,
                                             ProtectedOp::Delete),
                  c.known)
            << c.name;
        EXPECT_EQ(manager.confirmValidated(c.asked, updater), c.known) << c.name;
        manager.unregisterProcess(c.asked);  // only the recorded process's own exit removes its entry
        EXPECT_EQ(manager.isAuthorizedProcess(agent), !c.known) << c.name;
        manager.registerProcessIdentity(agent, updater);
    }

    // A new process under the pid replaces the entry; the late exit of the one before leaves it.
    const ProcessKey successor{40, agent.startMicroseconds + 5};
    manager.registerProcessIdentity(successor, identity("OTHERTEAM1", "com.other", true, "/tmp/other"));
    EXPECT_FALSE(manager.isAuthorizedProcess(agent));
    manager.unregisterProcess(agent);
    CallerIdentity out;
    ASSERT_TRUE(manager.lookupIdentity(successor, out));
    EXPECT_EQ(out.signingId, "com.other");
}

TEST_F(ProtectionStateTest, LookupCopiesAKnownIdentityAndLeavesOutAloneOtherwise) {
    ProtectionStateManager manager(statePath);
    manager.registerProcessIdentity({7}, identity("T", "s", true, "/bin/x"));
    CallerIdentity out = identity("keep", "keep", false, "keep");
    EXPECT_FALSE(manager.lookupIdentity({8}, out));
    EXPECT_EQ(out.teamId, "keep");
    EXPECT_TRUE(manager.lookupIdentity({7}, out));
    EXPECT_EQ(out.teamId, "T");
    EXPECT_EQ(out.signingId, "s");
    EXPECT_EQ(out.executablePath, "/bin/x");
    EXPECT_TRUE(out.validated);
}

TEST_F(ProtectionStateTest, AllowedSystemProcesses) {
    ProtectionStateManager manager(statePath);
    EXPECT_TRUE(manager.isAllowedSystemProcess("/usr/libexec/sysextd"));
    EXPECT_TRUE(manager.isAllowedSystemProcess(
        "/System/Library/Frameworks/CoreServices.framework/Frameworks/Metadata.framework/Support/mdworker_shared"));
    EXPECT_TRUE(manager.isAllowedSystemProcess("/System/Library/CoreServices/backupd.bundle/Contents/Resources/backupd-helper"));
    EXPECT_FALSE(manager.isAllowedSystemProcess("/usr/libexec/SYSEXTD"));
    EXPECT_FALSE(manager.isAllowedSystemProcess("/usr/libexec/sysextd2"));
    EXPECT_FALSE(manager.isAllowedSystemProcess(""));
}

TEST_F(ProtectionStateTest, OperationDecision) {
    ProtectionStateManager manager(statePath);
    const std::string protectedPath = "/Library/Application Support/zeph/serverFiles/app.json";
    manager.registerProcessIdentity({10}, identity("V4RNTEAM01", "com.varn.security", true, "/Library/x/zeph"));
    manager.registerProcessIdentity({11}, identity("", "com.apple.sysextd", true, "/usr/libexec/sysextd"));
    manager.registerProcessIdentity({12}, identity("OTHERTEAM1", "com.evil", true, "/tmp/evil"));

    EXPECT_TRUE(manager.isOperationAllowed("/Users/me/notes.txt", {12}, ProtectedOp::Delete));
    EXPECT_TRUE(manager.isOperationAllowed(protectedPath, {10}, ProtectedOp::Modify));
    EXPECT_TRUE(manager.isOperationAllowed(protectedPath, {11}, ProtectedOp::Rename));
    EXPECT_TRUE(logged("Protected op on " + protectedPath +
                       " permitted for Apple system process /usr/libexec/sysextd (pid=11)"));
    EXPECT_FALSE(manager.isOperationAllowed(protectedPath, {12}, ProtectedOp::Modify));
    EXPECT_FALSE(manager.isOperationAllowed(protectedPath, {13}, ProtectedOp::Modify));  // unknown pid

    // The folders above a protected path: only what would move or remove the tree below them.
    for (const ProtectedOp op : {ProtectedOp::Delete, ProtectedOp::Rename, ProtectedOp::Link, ProtectedOp::Clone}) {
        EXPECT_FALSE(manager.isOperationAllowed("/Library/Application Support", {12}, op)) << protectedOpName(op);
        EXPECT_TRUE(manager.isOperationAllowed("/Library/Application Support", {10}, op)) << protectedOpName(op);
    }
    for (const ProtectedOp op : {ProtectedOp::Modify, ProtectedOp::Chmod, ProtectedOp::SetXattr, ProtectedOp::Create}) {
        EXPECT_TRUE(manager.isOperationAllowed("/Library/Application Support", {12}, op)) << protectedOpName(op);
    }

    ASSERT_TRUE(manager.disableProtection());
    EXPECT_TRUE(manager.isOperationAllowed(protectedPath, {12}, ProtectedOp::Modify));
    EXPECT_TRUE(manager.isOperationAllowed(protectedPath, {13}, ProtectedOp::Unload));
}

TEST_F(ProtectionStateTest, AllowedExtendedAttributes) {
    const struct {
        const char* name;
        bool allowed;
    } cases[] = {
        {"com.apple.quarantine", true},
        {"com.apple.provenance", true},
        {"com.apple.Quarantine", false},
        {"com.apple.quarantine ", false},
        {"com.apple.FinderInfo", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ProtectionStateManager::isAllowedExtendedAttribute(c.name), c.allowed) << c.name;
}

// --- the process-wide instance --------------------------------------------------------------------

TEST_F(ProtectionStateTest, SingletonLivesOnTheStateFileUnderTheRoot) {
    ProtectionStateManager& first = ProtectionStateManager::getInstance();
    EXPECT_EQ(&first, &ProtectionStateManager::getInstance());
    EXPECT_TRUE(first.initializeStateFile());
    EXPECT_TRUE(stateIsTrustedFileHolding("\x01"));
}

}  // namespace
