// The support centre in the installed tray app, against the sample organisation's support routes
// on the backend stand-in over TLS: the app signs in, lists the sample request and shows IT's
// answer as a toast; clicking the toast opens the support page on that request; a reply typed
// there, with a picture picked through the host's file dialog, reaches the stand-in once; a
// video of IT's is handed to the system's URL handler as the player's private copy. The test
// acts in the app through the host's test input (app/host/test_hooks.h).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QImage>
#include <QUrl>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "FakeDaemonLink.h"
#include "FileText.h"
#include "SampleBackend.h"
#include "installed_varn_app.h"
#include "app/tools/png_bytes.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using zeph::testing::ChildProcess;
using zeph::testing::SampleBackend;
using zeph::testing::SupportRoute;

namespace {

constexpr const char* kKeyFile = "/Library/Application Support/VarnSecure/ak.txt";
constexpr const char* kInput = "/test/input";
constexpr const char* kOpenedUrls = "/test/opened-urls";
constexpr const char* kPicked = "/Users/sample.user/Pictures/panel-now.png";
const std::string kReplyText = "Tray 2 is empty now, but the panel still blinks.";

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The reference the app shows for a request the backend gave no ticket_ref.
std::string defaultRef(const std::string& id) {
    std::string compact;
    for (const char c : id) {
        if (c != '-') compact.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return "SUP-" + compact.substr(0, 8);
}

std::string pngBytes() {
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    return pngBytesOf(image).toStdString();
}

std::string mp4Bytes(std::size_t size) {
    std::string bytes = std::string("\x00\x00\x00\x14", 4) + "ftypisom" + std::string(4, '\0') + "mp42" + std::string("\x00\x00\x00\x08", 4) + "moov";
    bytes.resize(size, '\0');
    return bytes;
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class SupportProcessTest : public ::testing::Test, protected InstalledVarnApp {
protected:
    void SetUp() override {
        daemon.answer("getHardwareInfoWithReply:", json::array({"HW-93", "aa:bb:cc:dd:ee:93"}));
        daemon.answer("setAccessTokenWithToken:cookie:username:reply:", json::array({true}));
        root.writeFile(kKeyFile, "1001_sampleEnrolmentKey\n");
        ::chmod(root.at(kKeyFile).c_str(), 0600);
        caFile = root.writeFile("/backend-root-ca.pem", backend.server().rootCaPem());
        writePermissionMarkers();
        // The support list is read again every 15 s (the shortest the settings allow).
        root.writeFile("/Applications/VarnSecure.app/Contents/Resources/assets/config/config.json",
                       R"({"backend_server": {"address": "https://localhost", "port": )" + std::to_string(backend.port()) +
                           R"(}, "itsm": {"support": {"poll_s": 15}}, "logger": {"enabled": true, "path": {"macos_logger_path": ")" +
                           logFile() + R"("}}})");
        for (const char* file : {kInput, kOpenedUrls}) {
            root.writeFile(file, "");
            ::chmod(root.at(file).c_str(), 0600);
        }
        ::chmod(root.at("/test").c_str(), 0700);
        picked = pngBytes();
        root.writeFile(kPicked, picked);
    }

    ChildProcess::Options appOptions() const {
        ChildProcess::Options given = options();
        given.env.push_back("VARN_CA_FILE=" + caFile);
        given.env.push_back("VARN_TEST_INPUT=" + root.at(kInput));
        given.env.push_back("VARN_TEST_OPENED_URLS=" + root.at(kOpenedUrls));
        given.env.push_back("ASAN_OPTIONS=detect_leaks=0");
        return given;
    }

    // One command for the host's test input, and its "done" line.
    bool act(const std::string& command, const std::string& doneLine, std::chrono::milliseconds limit = 60s) {
        const std::size_t before = countOf(logText(), doneLine);
        std::ofstream(root.at(kInput), std::ios::app) << command << "\n";
        return ChildProcess::waitFor([&] { return countOf(logText(), doneLine) > before; }, limit);
    }

    json supportState() const {
        const json state = json::parse(zeph::testing::readWholeFile(root.path() + "/Users/sample.user/Library/Application Support/VarnSecure/itsm/state.json"),
                                       nullptr, false);
        return state.is_object() && state.contains("support") ? state["support"] : json();
    }

    SampleBackend backend{ZEPH_SAMPLE_ORGANISATION_DIR, "localhost"};
    FakeDaemonLink daemon{root.at("/private/var/run/com.varn.security.xpc")};
    std::string caFile;
    std::string picked;
};

TEST_F(SupportProcessTest, AToastOpensTheRequestWhereAReplyWithAPictureGoesOnceAndAVideoOpensAsThePlayersCopy) {
    ChildProcess app(appOptions());
    ASSERT_TRUE(ChildProcess::waitFor([&] { return app.stdoutText().find("native onListen CONFIRMED") != std::string::npos; }, 90s))
        << app.stdoutText() << app.stderrText();
    // The daemon's pushes: the organisation's app policy turns campaigns and support requests on,
    // and ITSM is on.
    const json policy = {{"AGENT_APP_FEATURES", {{"campaigns", true}, {"support_requests", true}}}};
    daemon.push({{"selector", "updateAppJson:"}, {"args", {policy.dump()}}});
    daemon.push({{"selector", "itsmFeature:"}, {"args", {"1"}}});

    // Listed: the first listing announces nothing and remembers what the user has seen.
    const std::string ticket = backend.sampleTicket();
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] {
            const json support = supportState();
            return support.is_object() && support.value("primed", false) && support["seen"].contains(ticket);
        },
        120s))
        << logText();
    EXPECT_EQ(supportState()["seen"][ticket], 0);

    // IT's answer arrives at the next listing and becomes a toast.
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] { return logText().find("Host toasts: a toast of group \"varn-support\" shown") != std::string::npos; }, 90s))
        << logText();
    EXPECT_TRUE(ChildProcess::waitFor([&] { return supportState()["noticed"][ticket] == 1; }, 30s)) << supportState().dump();

    // Its click opens the page on the request: the thread's reply field is there.
    ASSERT_TRUE(act("click-toast support-" + defaultRef(ticket), "Test input: done: click-toast")) << logText();
    ASSERT_TRUE(act("type Reply to IT\t" + kReplyText, "Test input: done: type Reply to IT")) << logText();

    // A picture through the host's file dialog, uploaded.
    ASSERT_TRUE(act("press Attach files", "Test input: done: press Attach files")) << logText();
    ASSERT_TRUE(act("pick " + root.at(kPicked), "Test input: done: pick")) << logText();
    ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("Support: image uploaded (") != std::string::npos; }, 60s))
        << logText();

    // Sent once, naming the picture.
    ASSERT_TRUE(act("press Send reply", "Test input: done: press Send reply")) << logText();
    const std::string sent = "Support: reply on " + defaultRef(ticket) + " sent with 1 file(s)";
    ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find(sent) != std::string::npos; }, 60s)) << logText();
    EXPECT_EQ(backend.support().count(SupportRoute::reply), 1u);
    EXPECT_EQ(backend.support().count(SupportRoute::upload), 1u);
    const std::vector<std::string> uploads = backend.support().heldUploads();
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(backend.support().uploadBytes(uploads.back()), picked);
    const json record = backend.support().ticket(ticket).value_or(json());
    ASSERT_TRUE(record.is_object());
    const json& mine = record["messages"].back();
    EXPECT_EQ(mine.value("author_type", ""), "user");
    EXPECT_EQ(mine.value("body", ""), kReplyText);
    ASSERT_EQ(mine["attachments"].size(), 1u);
    EXPECT_EQ(mine["attachments"][0].value("id", ""), uploads.back());

    // IT sends a video; once listed, the page offers it and the player gets its private copy.
    const std::string video = mp4Bytes(4096);
    const json clip = backend.support().putAttachment("video/mp4", video);
    backend.support().addAdminReply(ticket, "A short video of the fix.", json::array({clip}));
    ASSERT_TRUE(act("press Play in your video player", "Test input: done: press Play in your video player", 90s)) << logText();
    std::string opened;
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] {
            opened = zeph::testing::readWholeFile(root.at(kOpenedUrls));
            return opened.find('\n') != std::string::npos;
        },
        60s))
        << logText();
    const QUrl url(QString::fromStdString(opened.substr(0, opened.find('\n'))));
    ASSERT_TRUE(url.isLocalFile()) << opened;
    const std::string copy = url.toLocalFile().toStdString();
    const std::string players = root.path() + "/Users/sample.user/Library/Caches/VarnSecure/support-videos";
    EXPECT_EQ(fs::path(copy).parent_path().string(), players);
    EXPECT_EQ(modeOf(copy), 0600u);
    EXPECT_EQ(modeOf(players), 0700u);
    EXPECT_EQ(zeph::testing::readWholeFile(copy), video);
    // The reply went once: nothing was sent again meanwhile.
    EXPECT_EQ(backend.support().count(SupportRoute::reply), 1u);

    app.signal(SIGTERM);
    const zeph::testing::ExitStatus status = app.wait(60s);
    EXPECT_TRUE(status.exited && status.code == 0) << app.stderrText();
}

}  // namespace
