/*
 * Checks how token.json turns into a signed-in session at start-up, how the file is kept
 * owner-only and replaced, and that its secrets stay out of the logs. The fixture's restore writes
 * the file, runs initGlobalConfigs on a new store and gathers the result into one Session value.
 * The write tests call sessionTokenFile directly, without a store. The secrets tests run the same
 * load with the real loggers instead of CapturedLog, so those must be initialized before the loads
 * and flushed before the log files are searched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../dc/CapturedLog.h"
#include "../log/LoggerFixture.h"
#include "FileText.h"
#include "SessionTokenFile.h"
#include "TempRoot.h"
#include "globalConfigs.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace {

using zeph::testing::CapturedLog;
using zeph::testing::TempRoot;
namespace paths = zeph::paths;
namespace fs = std::filesystem;

// The escapes are the UTF-8 bytes of a dash, spelled out so that the match does not depend on the
// encoding of this source. The space after the last one matters, since a hex escape would run on
// into a following hex digit.
const std::string kRestored =
    "[info] Restored session from token.json (fLoginsuccess=true) \xE2\x80\x94 get-config resumes without a fresh login";
const std::string kWaiting = "[info] token.json present but token/cookies empty \xE2\x80\x94 waiting for frontend login";

mode_t modeOf(const std::string& path) {
    // lstat describes a link itself and does not follow it. The mask keeps the permission bits
    // together with the setuid, setgid and sticky bits, and drops the file type.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

struct Session {
    bool signedIn = false;
    std::string token, cookies, user;
    bool operator==(const Session&) const = default;
};

// Lets a failed comparison print the fields in readable form; it has to be in the namespace of
// Session for the test library to find it.
std::ostream& operator<<(std::ostream& out, const Session& s) {
    return out << "{" << s.signedIn << ", '" << s.token << "', '" << s.cookies << "', '" << s.user << "'}";
}

class SessionRestoreTest : public ::testing::Test {
protected:
    // The store as start-up leaves it with `text` as token.json (nullptr: no file); the user name
    // held before the load is "earlier".
    Session restore(const char* text) {
        if (text) root.writeFile(paths::kTokenJson, text);
        GlobalConfigs configs(commands);
        // Set before the load so that a name taken from the file can be told from one that was
        // left alone.
        configs.updateUserName("earlier");
        configs.initGlobalConfigs();
        return {configs.isLoginSuccess(), configs.getAccessToken(), configs.getCookies(), configs.getUserName()};
    }

    TempRoot root;
    coreUtility::CommandHandler commands;
};

TEST_F(SessionRestoreTest, TokenFileCases) {
    // A refused session still keeps the earlier user name; just the sign-in flag, token and
    // cookies are reset.
    const Session signedOut{false, "", "", "earlier"};
    struct Case {
        const char* name;
        const char* text;
        Session expected;
        std::vector<std::string> lines;  // lines the load must write
    };
    const std::string tokenPath = root.at(paths::kTokenJson);
    // A session needs both at and cookies as non-empty strings; one without the other restores
    // neither. The user name is optional, so a missing one or the number 7 leaves "earlier" in
    // place and the sign-in still succeeds. Keys outside the known three are counted and not
    // named: extra and more appear as "2 other key(s)". Cases with an empty list of lines check
    // the resulting state and the absence of the restore message.
    const std::vector<Case> cases = {
        {"valid", R"({"at":"tok-1","cookies":"sid=1","username":"alice"})", {true, "tok-1", "sid=1", "alice"},
         {"[info] Got valid token json from json file: [at, cookies, username]", kRestored}},
        {"valid without user", R"({"at":"tok-1","cookies":"sid=1"})", {true, "tok-1", "sid=1", "earlier"}, {kRestored}},
        {"user a number", R"({"at":"tok-1","cookies":"sid=1","username":7})", {true, "tok-1", "sid=1", "earlier"}, {kRestored}},
        {"other keys kept out of the log", R"({"at":"tok-1","cookies":"sid=1","extra":1,"more":2})",
         {true, "tok-1", "sid=1", "earlier"}, {"[info] Got valid token json from json file: [at, cookies, 2 other key(s)]"}},
        {"empty token", R"({"at":"","cookies":"sid=1"})", signedOut, {kWaiting}},
        {"empty cookie", R"({"at":"tok-1","cookies":""})", signedOut, {kWaiting}},
        {"token a number", R"({"at":12345,"cookies":"sid=1"})", signedOut, {}},
        {"cookie an object", R"({"at":"tok-1","cookies":{"sid":1}})", signedOut, {}},
        {"no cookie", R"({"at":"tok-1"})", signedOut, {}},
        {"an array", R"(["tok-1","sid=1"])", signedOut,
         {"[error] Couldn't get valid token json str from path: [" + tokenPath + "]"}},
        {"invalid JSON", R"({"at":"tok-1",)", signedOut, {"[error] Couldn't get token str from path: [" + tokenPath + "]"}},
        {"no file", nullptr, signedOut, {"[error] Couldn't get token str from path: [" + tokenPath + "]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one root, so the "no file" case would otherwise read the text left by
        // the case before it. Removing a file that does not exist is not an error.
        fs::remove(tokenPath);
        CapturedLog general(LOGGER);
        EXPECT_EQ(restore(c.text), c.expected);
        for (const auto& line : c.lines) EXPECT_TRUE(general.has(line)) << line;
        if (!c.expected.signedIn) {
            EXPECT_EQ(general.count("Restored session"), 0u);
        }
        // Expected in each case, including those with a missing or unreadable file, so a failed
        // restore must not end the load before this line is written.
        EXPECT_TRUE(general.has("[info] Valid AppProtection flag from token existence: []"));
    }
}

TEST_F(SessionRestoreTest, TheLoadStartsSignedOutWhateverTheStoreHeld) {
    GlobalConfigs configs(commands);
    configs.updateAccessToken("old");
    configs.updateCookies("old");
    configs.updateLoginSuccess(true);
    // No token.json exists under this root, so the cleared values can come only from the load
    // itself and not from a file with empty fields.
    configs.initGlobalConfigs();
    EXPECT_FALSE(configs.isLoginSuccess());
    EXPECT_EQ(configs.getAccessToken(), "");
    EXPECT_EQ(configs.getCookies(), "");
}

TEST_F(SessionRestoreTest, AnOpenTokenFileIsTightenedBeforeItIsRead) {
    const std::string path = root.writeFile(paths::kTokenJson, R"({"at":"tok-1","cookies":"sid=1"})");
    // Sets the mode explicitly, so the starting point does not depend on the umask of whoever runs
    // the tests.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // Passing nullptr keeps restore from rewriting the file, so the mode set above is what the
    // load meets. The session must still be restored after the mode is narrowed.
    EXPECT_TRUE(restore(nullptr).signedIn);
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(SessionRestoreTest, ALinkedTokenFileIsNotFollowedForTightening) {
    const std::string target = root.writeFile("/elsewhere/shared.json", R"({"at":"tok-1","cookies":"sid=1"})");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    // The link is created directly and not through writeFile, so the folder that holds it has to
    // be made first.
    fs::create_directories(fs::path(root.at(paths::kTokenJson)).parent_path());
    fs::create_symlink(target, root.at(paths::kTokenJson));
    restore(nullptr);
    // Changing the mode through the link would turn the target's 0644 into 0600, affecting a file
    // outside the token's own folder.
    EXPECT_EQ(modeOf(target), 0644u);
}

TEST(SessionTokenFileWrite, ReplacesTheFileWholeAndOwnerOnly) {
    TempRoot root;
    const std::string path = root.writeFile(paths::kTokenJson, "old content");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const mode_t previousMask = ::umask(0);  // a permissive mask must not widen the new file

    std::string error;
    // The result is stored and checked after the mask is put back. The umask belongs to the whole
    // process, and a failing ASSERT leaves the function at once, which would pass the open mask on
    // to later tests.
    const bool written = sessionTokenFile::writeAtomically(path, R"({"at":"t"})", error);
    ::umask(previousMask);

    ASSERT_TRUE(written) << error;
    EXPECT_EQ(root.readFile(paths::kTokenJson), R"({"at":"t"})");
    // The old file was 0644 and the mask was 0, so 0600 can be neither inherited from the replaced
    // file nor produced by the mask.
    EXPECT_EQ(modeOf(path), 0600u);
    // Nothing but the file itself is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) names.push_back(entry.path().filename());
    // A temporary file that was not renamed or removed would appear here as a second name.
    EXPECT_EQ(names, std::vector<std::string>{"token.json"});
}

TEST(SessionTokenFileWrite, AFailureLeavesNoFileAndSaysWhy) {
    TempRoot root;
    const std::string path = root.at(paths::kTokenJson);  // its folder does not exist
    std::string error;
    EXPECT_FALSE(sessionTokenFile::writeAtomically(path, "{}", error));
    // The message has to name the step that failed: the write begins with a temporary file in the
    // target's own folder, and that folder is absent.
    EXPECT_NE(error.find("Failed to create a temporary file in"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(path));
}

// The secrets never reach a log line, not even in part: every load path runs with the real
// loggers, then every file they wrote is searched.
class SessionSecretsTest : public zeph::testing::LoggerFixture {
protected:
    // Flushes the loggers, then searches every log file for each secret and each half of it; the
    // number of files searched and whether one holds `written`.
    std::pair<std::size_t, bool> expectNoLogFileHolds(const std::vector<std::string>& secrets, const std::string& written) {
        // The files are read straight from disk, so lines still waiting in a logger would
        // otherwise escape the search.
        EXPECT_TRUE(flushAllLoggers(std::chrono::seconds(10)));
        std::size_t filesSearched = 0;
        bool sawWritten = false;
        for (const auto& entry : fs::recursive_directory_iterator(root.at(paths::kLogDir))) {
            if (!entry.is_regular_file()) continue;
            const std::string content = zeph::testing::readWholeFile(entry.path());
            for (const std::string& secret : secrets) {
                const std::size_t half = secret.size() / 2;
                // An 8-character secret is searched for whole and as two parts of 4 characters, a
                // 12-character one as two parts of 6, so a line that shortens a secret to its
                // first or last half is caught too.
                for (const std::string& part : {secret, secret.substr(0, half), secret.substr(half)}) {
                    EXPECT_EQ(content.find(part), std::string::npos) << part << " in " << entry.path();
                }
            }
            // Remembers whether a line the load is known to write was found in one of the files;
            // without it, a search of logs that received nothing would pass.
            sawWritten = sawWritten || content.find(written) != std::string::npos;
            ++filesSearched;
        }
        return {filesSearched, sawWritten};
    }
};

TEST_F(SessionSecretsTest, NeitherTokenNorCookieIsEverLogged) {
    const std::string token = "Zq7#xK9!";  // short on purpose: a part of it would be most of it
    const std::string cookie = "Qw3rTyCk";
    ASSERT_TRUE(initializeLoggingSystems());

    // Each text sends the secrets down a different path: a full restore, an empty token, an empty
    // cookie, a token inside an array, the token used as a key name, both as array elements, and a
    // text that ends too early. The key name case matters because the load logs the names of known
    // keys.
    const std::vector<std::string> tokenFiles = {
        json{{"at", token}, {"cookies", cookie}, {"username", "alice"}}.dump(),
        json{{"at", ""}, {"cookies", cookie}}.dump(),
        json{{"at", token}, {"cookies", ""}}.dump(),
        json{{"at", json::array({token})}, {"cookies", cookie}}.dump(),
        json{{token, cookie}}.dump(),
        json::array({token, cookie}).dump(),
        "{\"at\":\"" + token + "\",\"cookies\":\"" + cookie + "\"",  // cut short: invalid
    };
    coreUtility::CommandHandler commands;
    for (const auto& text : tokenFiles) {
        root.writeFile(paths::kTokenJson, text);
        GlobalConfigs configs(commands);
        configs.initGlobalConfigs();
    }
    const auto [filesSearched, sawRestore] = expectNoLogFileHolds({token, cookie}, "Restored session from token.json");
    // A lower bound on the files searched keeps an empty or half-filled log folder from counting
    // as success.
    EXPECT_GE(filesSearched, 6u);
    EXPECT_TRUE(sawRestore);  // the loads did write to these files
}

// A stored token cut short by a byte that is not text: the parser would quote what it read up to
// there, at start-up and when a sign-in reads the file before rewriting it.
TEST_F(SessionSecretsTest, AStoredTokenIsNotQuotedWhenTheFileStopsBeingJson) {
    const std::string token = "OLDSECRET123";
    const std::string cookie = "OLDCOOKIE789";
    ASSERT_TRUE(initializeLoggingSystems());
    // The byte 0xFF cannot occur in UTF-8, and JSON does not allow a raw control character such as
    // 0x01 inside a string, so parsing stops in the middle of the token. The second text puts the
    // cookie first, so that it has been read completely by then.
    const std::vector<std::string> tokenFiles = {
        "{\"at\":\"" + token + "\xff\",\"cookies\":\"" + cookie + "\"}",
        "{\"cookies\":\"" + cookie + "\",\"at\":\"" + token + "\x01\"}",
    };
    coreUtility::CommandHandler commands;
    for (const auto& text : tokenFiles) {
        const std::string path = root.writeFile(paths::kTokenJson, text);
        GlobalConfigs configs(commands);
        configs.initGlobalConfigs();
        // The same broken file is read a second time the way a sign-in does it. The result is an
        // empty object, and whatever this read logs is covered by the search below as well.
        EXPECT_EQ(sessionTokenFile::readForUpdate(path), json::object());
    }
    const auto [filesSearched, sawError] = expectNoLogFileHolds({token, cookie}, "Error reading JSON to file");
    EXPECT_GE(filesSearched, 6u);
    EXPECT_TRUE(sawError);
}

}  // namespace
