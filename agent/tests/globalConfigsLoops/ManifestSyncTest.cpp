// The manifest file sync against the backend stand-in: what is downloaded, what is published,
// and that every failed or wrong download leaves the old file exactly as it was.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "../dc/CapturedLog.h"
#include "CrptoCpp.h"
#include "LoopRig.h"
#include "log.h"
#include "globalConfigs/ErrorInfo.h"

namespace zeph::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The store publishes the content of app.json as its JSON configuration, so tests can tell from
// the published document whether a reload took place.
const std::string kAppJson = R"({"device_control_policy":{"p1":{}},"v":1})";
// other.json is a JSON file: only what the daemon's JSON reader takes is installed under that name.
const std::string kOldOther = R"({"other":"old"})" "\n";
// The final line break is part of the MD5 and of the byte comparison; a file that was parsed and
// written out again would lose it.
const std::string kNewOther = R"({"other":"new"})" "\n";

// The MD5 comes from the content passed in, not from what the server will send. Listing one text
// and serving another is how a test produces a mismatch.
json entry(const std::string& url, const std::string& content) {
    return {{"url", url}, {"md5", CrptoCpp::getContentMd5(content)}};
}

class ManifestSync : public ::testing::Test {
protected:
    // Both files are there before any sync, so a manifest listing these same contents has nothing
    // to fetch. The folder also holds serverConfig.json, written by the rig.
    void SetUp() override {
        rig.writeServerFile("app.json", kAppJson);
        rig.writeServerFile("other.json", kOldOther);
    }

    // The sync has finished when this returns, so the caller can check files and requests straight
    // away.
    ERROR_INFO_T sync(const json& manifest) {
        ERROR_INFO_T error;
        rig.store.compareMd5AndDownloadFile(manifest, error);
        return error;
    }

    // app.json unchanged, other.json listed with `content`'s MD5 and served by `reply`.
    json manifestWithOther(const std::string& content) {
        // Type 1 is the one these tests use for a manifest that is processed;
        // RefusedManifestsChangeNothing covers others.
        return {{"type", 1},
                {"files",
                 {{"app.json", entry(standIn.url("/files/app.json"), kAppJson)},
                  {"other.json", entry(standIn.url("/files/other.json"), content)}}}};
    }

    // Names in the server-files folder: a leftover temporary file would show here.
    std::vector<std::string> serverFolder() const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(rig.serverFile(""))) {
            names.push_back(item.path().filename().string());
        }
        // A directory iterator gives names in no particular order, and the tests compare with a
        // sorted list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Empties the queue as it looks, so a second call is true only if the command was queued
    // again. MY_SERVICE_START serves merely as the end marker.
    bool policyUpdatedQueued() { return nextCommandOr(rig.commands, MY_SERVICE_START) == POLICY_UPDATED; }

    // Declared before the rig, whose constructor asks it for its address, port and certificate
    // path; it is also destroyed after the rig.
    BackendStandIn standIn;
    StoreOnStandIn rig{standIn};
};

TEST_F(ManifestSync, NothingIsFetchedWhenEveryMd5MatchesEvenInUpperCase) {
    json manifest = manifestWithOther(kOldOther);
    std::string upper = manifest["files"]["other.json"]["md5"];
    // The digest helper's text and the listed one now differ in letter case only, so a
    // case-sensitive comparison would trigger a download.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    manifest["files"]["other.json"]["md5"] = upper;

    const ERROR_INFO_T error = sync(manifest);

    EXPECT_EQ(error.code, 0u);
    EXPECT_EQ(error.message, "");
    // No reply was registered either; the empty request list shows that the decision was made from
    // the files on disk alone.
    EXPECT_TRUE(standIn.requests().empty());
    EXPECT_FALSE(policyUpdatedQueued());
}

TEST_F(ManifestSync, AChangedFileIsFetchedAndTheDocumentIsReloadedAndAnnounced) {
    standIn.on("GET", "/files/other.json", Reply::text(200, kNewOther));

    sync(manifestWithOther(kNewOther));

    EXPECT_EQ(readWholeFile(rig.serverFile("other.json")), kNewOther);
    // Its MD5 still matches, so a changed neighbour does not cause it to be fetched.
    EXPECT_EQ(standIn.countTo("GET", "/files/app.json"), 0u);
    // The rig never published a document itself, so this content can only have come from the
    // reload, even though app.json was not the file that changed.
    EXPECT_EQ(*rig.store.getJsonConfigRef(), json::parse(kAppJson));  // reloaded from disk
    EXPECT_TRUE(policyUpdatedQueued());
    EXPECT_FALSE(policyUpdatedQueued());  // exactly once

    // The backend host gets the session's credentials.
    const auto request = standIn.requestsTo("GET", "/files/other.json").at(0);
    EXPECT_EQ(request.header("Authorization").value_or(""), std::string("Bearer ") + kToken);
    EXPECT_EQ(request.header("Cookie").value_or(""), kCookie);
}

TEST_F(ManifestSync, RefusedManifestsChangeNothing) {
    // A type given as a string, no type, a number that is not accepted, and a document that is no
    // object. All four end in the same code and message.
    const std::vector<json> refused = {
        {{"type", "1"}, {"files", json::object()}},
        {{"files", json::object()}},
        {{"type", 2}, {"files", json::object()}},
        json::array({1}),
    };
    for (const json& manifest : refused) {
        const ERROR_INFO_T error = sync(manifest);
        EXPECT_EQ(error.code, 1111111u) << manifest.dump();
        EXPECT_EQ(error.message, "Invalid 'type' field in json!!") << manifest.dump();
    }
    EXPECT_TRUE(standIn.requests().empty());
}

TEST_F(ManifestSync, EntriesWithBadNamesOrFieldsAreSkippedAndTheOthersGoOn) {
    standIn.on("GET", "/files/evil", Reply::text(200, "evil"));
    standIn.on("GET", "/files/other.json", Reply::text(200, kNewOther));
    const std::string dotted = R"({"dotted":true})";
    standIn.on("GET", "/files/dotted", Reply::text(200, dotted));
    json manifest = manifestWithOther(kNewOther);
    // The MD5 fits what the server would send, so the name is the only reason left to skip these
    // entries. They share one URL, and a single count of zero covers them all.
    for (const char* name : {"../escape.json", "a/b.json", "..", ".", ""}) {
        manifest["files"][name] = entry(standIn.url("/files/evil"), "evil");
    }
    // Here the name is fine and the MD5 is a number instead of a string.
    manifest["files"]["numbered.json"] = {{"url", standIn.url("/files/evil")}, {"md5", 12}};
    manifest["files"]["policy..v2.json"] = entry(standIn.url("/files/dotted"), dotted);  // two dots inside are fine

    sync(manifest);

    EXPECT_EQ(standIn.countTo("GET", "/files/evil"), 0u);
    EXPECT_EQ(readWholeFile(rig.serverFile("other.json")), kNewOther);
    EXPECT_EQ(readWholeFile(rig.serverFile("policy..v2.json")), dotted);
    // Where "../escape.json" would land if it were joined to the server-files folder: one level
    // up.
    EXPECT_FALSE(std::filesystem::exists(zeph::paths::resolve(zeph::paths::kZephDataDir) + "/escape.json"));
    // Compares the whole folder, so a temporary file or an entry stored under some other name
    // would show as well.
    EXPECT_EQ(serverFolder(), (std::vector<std::string>{"app.json", "other.json", "policy..v2.json", "serverConfig.json"}));
    EXPECT_TRUE(policyUpdatedQueued());
}

// Keeps the permission bits together with the set-id and sticky bits and drops the file type. A
// file that cannot be examined gives 0, which none of the expected modes equals.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A manifest that names the daemon's own files: each is skipped with an error line and keeps its
// content and its mode; the other listed files are still fetched.
TEST_F(ManifestSync, TheDaemonsOwnFilesAreNeverReplaced) {
    struct Owned {
        std::string name;
        std::string content;
        mode_t mode;
    };
    // The three modes differ, so a file that was rewritten with one standard mode would be noticed
    // even if its content were the same.
    const std::vector<Owned> owned = {
        {"token.json", R"({"token":"kept"})", 0600},
        {"serverConfig.json", readWholeFile(rig.serverFile("serverConfig.json")), 0640},
        {"manifest.json", R"({"type":3})", 0644},
    };
    for (const Owned& file : owned) {
        rig.writeServerFile(file.name, file.content);
        // Set after writing, because the mode must be the last thing changed before the sync.
        ASSERT_EQ(::chmod(rig.serverFile(file.name).c_str(), file.mode), 0);
    }
    const std::string trustedTime = zeph::paths::resolve(zeph::paths::kTrustedTimeFile);
    standIn.on("GET", "/files/evil", Reply::text(200, "{}"));
    standIn.on("GET", "/files/other.json", Reply::text(200, kNewOther));
    json manifest = manifestWithOther(kNewOther);
    // Includes spellings that differ in case or carry a backslash. On a file system that ignores
    // case, the default on macOS, "TOKEN.JSON" is the same file as "token.json".
    const std::vector<std::string> stateNames = {"token.json",        "TOKEN.JSON",           "serverConfig.json",
                                                 "manifest.json",     "trusted_time.json",    "fetchedManifest.json",
                                                 "reportIncident.db", "zeph\\reportIncident.db"};
    for (const std::string& name : stateNames) manifest["files"][name] = entry(standIn.url("/files/evil"), "{}");
    CapturedLog log(LOGGER);

    sync(manifest);

    EXPECT_EQ(standIn.countTo("GET", "/files/evil"), 0u);
    for (const Owned& file : owned) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(readWholeFile(rig.serverFile(file.name)), file.content);
        EXPECT_EQ(modeOf(rig.serverFile(file.name)), file.mode);
    }
    for (const std::string& name : stateNames) {
        EXPECT_TRUE(log.has("[error] Exception occured while manifest json traverse! key: [" + name +
                            "], ERROR: [names one of the daemon's own files, which a manifest never replaces]"))
            << name;
    }
    EXPECT_FALSE(std::filesystem::exists(trustedTime));
    EXPECT_EQ(readWholeFile(rig.serverFile("other.json")), kNewOther);
    // Only token.json and manifest.json have joined the usual files, and the test placed those
    // itself.
    EXPECT_EQ(serverFolder(), (std::vector<std::string>{"app.json", "manifest.json", "other.json", "serverConfig.json",
                                                        "token.json"}));
    EXPECT_TRUE(policyUpdatedQueued());
}

// A downloaded JSON file the daemon's reader would refuse (here nested far past its cap, which
// would otherwise crash the next start-up) is not put in place; the old file stays.
TEST_F(ManifestSync, ADownloadedJsonFileTheReaderRefusesIsNotInstalled) {
    // A marker that is in neither file, so the comparison further down proves that the document
    // was loaded again from disk.
    rig.store.updateJsonConfig(json{{"published", true}});
    const std::string deep = deeplyNested();
    standIn.on("GET", "/files/app.json", Reply::text(200, deep));
    standIn.on("GET", "/files/notes.txt", Reply::text(200, deep));  // not JSON by name: taken as it is
    CapturedLog log(LOGGER);

    sync(json{{"type", 1},
              {"files",
               {{"app.json", entry(standIn.url("/files/app.json"), deep)},
                {"notes.txt", entry(standIn.url("/files/notes.txt"), deep)}}}});

    // The file was requested once, so the refusal came from its content after the download and not
    // from its name or MD5.
    EXPECT_EQ(standIn.countTo("GET", "/files/app.json"), 1u);
    EXPECT_EQ(readWholeFile(rig.serverFile("app.json")), kAppJson);
    EXPECT_EQ(log.count("Download of [" + standIn.url("/files/app.json") + "] discarded: " + rig.serverFile("app.json") +
                        " is nested deeper than 64 levels"),
              1u);
    EXPECT_EQ(readWholeFile(rig.serverFile("notes.txt")), deep);
    // notes.txt was fetched, so app.json is reloaded: the old, readable one.
    EXPECT_EQ(*rig.store.getJsonConfigRef(), json::parse(kAppJson));
    EXPECT_TRUE(policyUpdatedQueued());
}

// A named pipe under a listed name is no file to digest: the sync does not wait for a writer, and
// the download replaces it.
TEST_F(ManifestSync, APipeUnderAListedNameDoesNotHoldTheSync) {
    const std::string pipe = rig.serverFile("other.json");
    // mkfifo fails on a path that already exists, so the regular file from SetUp has to go first.
    std::filesystem::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    standIn.on("GET", "/files/other.json", Reply::text(200, kNewOther));

    // Opening a pipe for reading blocks until someone opens it for writing. Running the sync on
    // another thread lets the test notice this instead of hanging with it.
    auto done = std::async(std::launch::async, [&] { sync(manifestWithOther(kNewOther)); });
    const bool finished = done.wait_for(10s) == std::future_status::ready;
    if (!finished) {
        // Let a reader blocked on the pipe go, so the test ends.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when nobody is reading, hence the check. If it
        // succeeds, opening and closing give the blocked reader an end of file.
        if (writer >= 0) ::close(writer);
    }
    // After a timeout the sync may still be running; the file is compared only once it has ended.
    done.wait();

    EXPECT_TRUE(finished);
    EXPECT_EQ(readWholeFile(pipe), kNewOther);
}

TEST_F(ManifestSync, AnUpperCaseSchemeIsHttps) {
    standIn.on("GET", "/files/other.json", Reply::text(200, kNewOther));
    json manifest = manifestWithOther(kNewOther);
    manifest["files"]["other.json"]["url"] = "HTTPS://backend.test:" + std::to_string(standIn.port()) + "/files/other.json";

    sync(manifest);

    ASSERT_EQ(standIn.countTo("GET", "/files/other.json"), 1u);
    // The token shows that the host was still recognised as the backend, so the scheme's spelling
    // changes neither the fetch nor the credentials.
    EXPECT_EQ(standIn.requestsTo("GET", "/files/other.json").at(0).header("Authorization").value_or(""),
              std::string("Bearer ") + kToken);
    EXPECT_EQ(readWholeFile(rig.serverFile("other.json")), kNewOther);
}

struct FailedDownload {
    const char* name;
    Reply reply;
    // 64 MiB unless a case sets its own, so only the size-cap case runs with a small limit.
    std::size_t maxBytes = 64u * 1024u * 1024u;
};

TEST_F(ManifestSync, AFailedOrWrongDownloadLeavesTheOldFileByteForByte) {
    // The 404 and 500 replies carry the right body with the right MD5, so the status alone must
    // reject them. The size-cap case sends the 16 bytes of kNewOther against a limit of 8.
    const std::vector<FailedDownload> cases = {
        {"404", Reply::text(404, kNewOther)},
        {"500", Reply::text(500, kNewOther)},
        {"dropped connection", Reply::dropped()},
        {"wrong MD5", Reply::text(200, "something else entirely")},
        {"stalled server", Reply::stalled()},
        {"over the size cap", Reply::text(200, kNewOther), 8},
    };
    for (const FailedDownload& failure : cases) {
        SCOPED_TRACE(failure.name);
        // Set in every round, so that one case's limit does not carry over to the next.
        rig.services->downloads.maxBytes = failure.maxBytes;
        standIn.on("GET", "/files/other.json", failure.reply);
        const auto started = std::chrono::steady_clock::now();

        sync(manifestWithOther(kNewOther));

        // Below the rig's total limit of 10 seconds, so the stalled reply has to be ended by one
        // of the shorter limits.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
        EXPECT_EQ(readWholeFile(rig.serverFile("other.json")), kOldOther);
        EXPECT_EQ(serverFolder(), (std::vector<std::string>{"app.json", "other.json", "serverConfig.json"}));
        EXPECT_FALSE(policyUpdatedQueued());
        EXPECT_EQ(*rig.store.getJsonConfigRef(), json::object());  // never published
    }
}

// A policy document that is no object, or whose rules have types their readers cannot take, would
// switch rules off: it is refused at intake with a line naming the first wrong member, is never
// installed, and the policy in force stays.
TEST_F(ManifestSync, ADownloadedPolicyOfWrongTypesIsRefusedAndTheGoodOneStays) {
    // Each pair is the served text and the member its log line must name. The path is written with
    // dots and indexes, as in APP_FILE_ACCESS_POLICIES[0].action, and a wrong document as a whole
    // is called "the document".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[1,2]", "the document: an array, expected an object"},
        {R"({"DLP_CONTROL_POLICY":{"APP_FILE_ACCESS_POLICIES":[{"action":["block"]}]}})",
         "DLP_CONTROL_POLICY.APP_FILE_ACCESS_POLICIES[0].action: an array, expected a string or a number"},
        {R"({"APP_CONTROL_POLICY":"block everything"})", "APP_CONTROL_POLICY: a string, expected an object"},
    };
    for (const auto& [text, member] : cases) {
        SCOPED_TRACE(text);
        // Differs from app.json on disk, so both a reload of the old file and a publication of the
        // refused one would be visible.
        rig.store.updateJsonConfig(json{{"published", true}});
        standIn.on("GET", "/files/app.json", Reply::text(200, text));
        CapturedLog log(LOGGER);

        sync(json{{"type", 1}, {"files", {{"app.json", entry(standIn.url("/files/app.json"), text)}}}});

        EXPECT_EQ(readWholeFile(rig.serverFile("app.json")), kAppJson);
        EXPECT_EQ(log.count("Download of [" + standIn.url("/files/app.json") + "] discarded: " +
                            rig.serverFile("app.json") + ": policy refused, wrong type at " + member),
                  1u);
        EXPECT_EQ(*rig.store.getJsonConfigRef(), (json{{"published", true}}));
        // With its only listed file refused, the sync installed nothing, so there is neither a
        // reload nor an announcement. The nested-file test differs because notes.txt was installed
        // there.
        EXPECT_FALSE(policyUpdatedQueued());
    }
}

TEST_F(ManifestSync, CredentialsGoOnlyToTheBackendHostAndOnlyHttpsIsFetched) {
    rig.services->tls.hostAddresses["localhost"] = "127.0.0.1";
    standIn.on("GET", "/files/other.json", Reply::text(200, kNewOther));
    json manifest = manifestWithOther(kNewOther);
    manifest["files"]["other.json"]["url"] = "https://localhost:" + std::to_string(standIn.port()) + "/files/other.json";
    // The host is the backend's own; only the plain http scheme can keep this entry from being
    // fetched.
    manifest["files"]["plain.json"] = entry("http://backend.test:" + std::to_string(standIn.port()) + "/files/plain", "x");

    sync(manifest);

    ASSERT_EQ(standIn.countTo("GET", "/files/other.json"), 1u);
    const auto request = standIn.requestsTo("GET", "/files/other.json").at(0);
    EXPECT_FALSE(request.header("Authorization").has_value());
    EXPECT_FALSE(request.header("Cookie").has_value());
    // A foreign host is still a valid source: the file is installed, just without the session
    // being sent along.
    EXPECT_EQ(readWholeFile(rig.serverFile("other.json")), kNewOther);
    EXPECT_EQ(standIn.countTo("GET", "/files/plain"), 0u);
    EXPECT_FALSE(std::filesystem::exists(rig.serverFile("plain.json")));
}

TEST_F(ManifestSync, AReaderNeverSeesAPartialFile) {
    // Both texts are quoted so that they are JSON strings, which other.json needs to pass the
    // reader's check. Several megabytes make a write long enough for a concurrent read to fall
    // into it.
    const std::string first = '"' + std::string(3 * 1024 * 1024, 'x') + '"';
    const std::string second = '"' + patternBody(3 * 1024 * 1024 + 17) + '"';
    // Must happen before the reader thread starts, or its first read could return the content from
    // SetUp and be counted as torn.
    rig.writeServerFile("other.json", first);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const std::string seen = readWholeFile(rig.serverFile("other.json"));
            // Either complete version is fine at any moment; an empty, shortened or mixed text is
            // not.
            if (seen != first && seen != second) ++torn;
            ++reads;
        }
    });
    for (int round = 0; round < 4; ++round) {
        // Rounds 0 and 2 install the second text, rounds 1 and 3 the first. Each differs from what
        // is on disk, so all four rounds download and replace the file.
        const std::string& next = round % 2 == 0 ? second : first;
        standIn.on("GET", "/files/other.json", Reply::text(200, next));
        sync(manifestWithOther(next));
        EXPECT_EQ(readWholeFile(rig.serverFile("other.json")), next);
    }
    done = true;
    // Joined before the counters are read and before the locals it refers to go out of scope.
    reader.join();
    // Without a single read, zero torn reads would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace zeph::testing
