// The installed tray app as a process against hostile settings, peers and files: a wrongly
// typed setting never stops it, an enrolment key repeated back reaches no output, a stranger on
// the single-instance socket's places is never handed over to, and one bad frame from the
// daemon on a set-up Mac only makes it link again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FakeDaemonLink.h"
#include "SampleBackend.h"
#include "sample_enrolled_app.h"
#include "platform/apps/ProcTable.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zeph::testing::ChildProcess;
using zeph::testing::SampleBackend;

namespace {

constexpr const char* kSignedIn = "isSendToken succeessful: true";

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string tail(const std::string& text, std::size_t size = 60000) {
    return text.size() > size ? text.substr(text.size() - size) : text;
}

// A Unix socket listening at `path` in a child process run as `uid` (root: this program).
class ForeignListener {
public:
    ForeignListener(const std::string& path, uid_t uid) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
                ::_exit(4);
            }
            for (;;) {
                const int peer = ::accept(fd, nullptr, nullptr);
                (void)peer;  // held open: the caller gets no answer
            }
        }
        ready_ = ChildProcess::waitFor([&] { return fs::exists(path); }, 10s);
    }
    ~ForeignListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

class HostileAppTest : public ::testing::Test, protected SampleEnrolledApp {
protected:
    static bool stops(ChildProcess& app) {
        app.signal(SIGTERM);
        const zeph::testing::ExitStatus status = app.wait(60s);
        return status.exited && status.code == 0;
    }
};

// Each row of wrongly typed settings: the app starts, names the key once and goes on with the
// default; where the backend's own settings are intact it signs in against the stand-in.
TEST_F(HostileAppTest, AWronglyTypedSettingGivesItsDefaultWithOneWarningAndTheAppRunsOn) {
    struct Row {
        std::string members;
        std::string warning;
        bool signsIn;  // false: the backend's address or port is the broken setting
    };
    const std::vector<Row> rows = {
        {R"("login_request_interval": "10", )", "setting login_request_interval is not an integer", true},
        {R"("sentry": {"dsn": 5}, )", "setting sentry.dsn is not a text", true},
        {R"("sentry": {"env": 5}, )", "setting sentry.env is not a text", true},
        {R"("app_version": 5, )", "setting app_version is not a text", true},
        {R"("backend_server": {"address": "https://localhost", "port": "443"}, )", "setting backend_server.port is not an integer",
         false},
        {R"("backend_server": 5, )", "setting backend_server is not an object", false},
        {R"("backend_server": {"address": "https://localhost", "port": 99999999999}, )",
         "setting backend_server.port is not an integer in range", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        fs::remove(logFile());
        writeSettings(row.members);
        const std::size_t loginsBefore = backend.server().countTo("POST", "/zephapp/user-login");
        ChildProcess app(appOptions());
        const std::string warning = "Error loading config: " + row.warning + "; its default is used";
        if (row.signsIn) {
            ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find(kSignedIn) != std::string::npos; }, 90s))
                << app.stdoutText() << app.stderrText() << logText();
            EXPECT_GT(backend.server().countTo("POST", "/zephapp/user-login"), loginsBefore);
        } else {
            // The default port: the sign-in goes there and the app runs on.
            ASSERT_TRUE(ChildProcess::waitFor(
                [&] { return logText().find(":444/zephapp/user-login") != std::string::npos; }, 90s))
                << app.stdoutText() << app.stderrText() << logText();
        }
        ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("Root view: started") != std::string::npos; }, 60s))
            << logText();
        EXPECT_EQ(countOf(app.stdoutText(), warning), 1u) << app.stdoutText();
        EXPECT_TRUE(stops(app)) << app.stderrText();
    }
}

// A key the backend repeats back in its refusal reaches no file and no console output of the run.
TEST_F(HostileAppTest, TheEnrolmentKeyRepeatedInARefusalIsHiddenEverywhere) {
    writeSettings("");
    backend.server().on("POST", "/zephapp/user-login",
                        zeph::testing::Reply::json(401, R"({"detail":"enrolment key 1001_sampleEnrolmentKey is not valid"})"));
    ChildProcess app(appOptions());
    ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("Response Status: 401") != std::string::npos; }, 90s))
        << app.stdoutText() << app.stderrText() << logText();
    ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("enrolment key <hidden> is not valid") != std::string::npos; }, 30s))
        << logText();
    EXPECT_TRUE(stops(app));
    for (const std::string& output : {logText(), app.stdoutText(), app.stderrText()}) {
        EXPECT_EQ(output.find("sampleEnrolmentKey"), std::string::npos) << output;
    }
    struct stat status{};
    ASSERT_EQ(::stat(logFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// The name the socket once had in the shared temporary folder, for this home and program.
std::string sharedFallbackName(const std::string& temp, const std::string& home, const std::string& program) {
    std::string input = home;
    input.push_back('\0');
    input += program;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return temp + "/varn-app-" + std::string(hex, 16);
}

// Another user's listener where the socket could be, or a listener that is not this app: the
// app is never handed over and starts normally with its warning.
TEST_F(HostileAppTest, AStrangerOnTheSingleInstancePlacesIsNeverHandedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (a listener of another user)";
    writeSettings("");
    // The other user must reach the shared folder inside the root.
    ::chmod(root.path().c_str(), 0711);
    const std::string temp = root.path() + "/shared-tmp";
    fs::create_directories(temp);
    ::chmod(temp.c_str(), 01777);
    const std::string program = fs::canonical(root.at("/Applications/VarnSecure.app/Contents/MacOS/VarnSecure")).string();
    const std::string home = root.path() + "/Users/sample.user";

    struct Row {
        const char* name;
        std::function<std::string()> prepare;  // the runtime folder the app is given
        const char* warning;
    };
    std::unique_ptr<ForeignListener> listener;
    const std::vector<Row> rows = {
        {"another user made the runtime folder and listens on the shared name",
         [&] {
             const std::string runtime = root.path() + "/run-other";
             fs::create_directories(runtime);
             ::chmod(runtime.c_str(), 0700);
             EXPECT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
             listener = std::make_unique<ForeignListener>(sharedFallbackName(temp, home, program), 65534);
             return runtime;
         },
         "no private folder for the single-instance socket"},
        {"another program of this user listens on the socket",
         [&] {
             const std::string runtime = root.path() + "/run-mine";
             fs::create_directories(runtime);
             ::chmod(runtime.c_str(), 0700);
             listener = std::make_unique<ForeignListener>(sharedFallbackName(runtime, home, program), 0);
             return runtime;
         },
         "is not this app (it is another program"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(logFile());
        const std::string runtime = row.prepare();
        ASSERT_TRUE(listener->ready());
        ChildProcess app(appOptions({"XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + temp}));
        ASSERT_TRUE(ChildProcess::waitFor([&] { return logText().find("Root view: started") != std::string::npos; }, 60s))
            << app.stdoutText() << app.stderrText();
        EXPECT_EQ(app.stdoutText().find("Varn is already running"), std::string::npos);
        EXPECT_NE(app.stderrText().find(row.warning), std::string::npos) << app.stderrText();
        EXPECT_TRUE(stops(app));
        listener.reset();
    }
}

// Three thousand notices of 60 KB from the daemon: each is printed as its command and size, never
// whole, and the app takes them all and runs on. (Its memory with them is the benchmarks' figure;
// the test records it.)
TEST_F(HostileAppTest, AFloodOfLargeNoticesIsPrintedByItsSizeAndTheAppRunsOn) {
    writeSettings("");
    ChildProcess app(appOptions());
    ASSERT_TRUE(ChildProcess::waitFor([&] { return app.stdoutText().find("native onListen CONFIRMED") != std::string::npos; }, 60s))
        << app.stdoutText();
    constexpr int kNotices = 3000;
    const std::string body(60 * 1024, 'n');
    for (int i = 0; i < kNotices; ++i) {
        daemon.push({{"selector", "notifyUser:sidePopup:"}, {"args", {"Notice " + std::to_string(i) + ": " + body, false}}});
    }
    ASSERT_TRUE(ChildProcess::waitFor([&] { return countOf(app.stdoutText(), "XPC notification received") >= kNotices; }, 300s))
        << countOf(app.stdoutText(), "XPC notification received");
    const std::string out = app.stdoutText();
    EXPECT_EQ(out.find(std::string(512, 'n')), std::string::npos);
    EXPECT_LT(out.size(), 4u * 1024 * 1024) << "standard output of " << out.size() << " bytes";
    EXPECT_EQ(logText().find(std::string(512, 'n')), std::string::npos);
    bool truncated = false;
    const auto status = platform::readProcFile(app.pid(), "status", 64 * 1024, truncated);
    const auto kb = status ? platform::statusNumber(*status, "VmRSS", 0) : std::nullopt;
    ASSERT_TRUE(kb) << "the app is gone";
    RecordProperty("resident_mb_after_3000_notices", static_cast<int>(*kb / 1024));
    std::printf("resident after %d notices of 60 KB: %llu MB\n", kNotices, static_cast<unsigned long long>(*kb / 1024));
    app.signal(SIGTERM);
    const zeph::testing::ExitStatus ended = app.wait(60s);
    EXPECT_TRUE(ended.exited && ended.code == 0) << "exited " << ended.exited << ", code " << ended.code << ", signal "
                                                 << ended.signal << "\n" << tail(app.stderrText());
}

// Full Disk Access granted: a notice whose text holds a lone surrogate escape and a frame that
// is not JSON at all neither end the daemon link nor lose a notice: the first arrives with a
// replacement character, the second is dropped, and the notice after them arrives on the same link.
TEST_F(HostileAppTest, ALoneSurrogateOrABrokenFrameKeepsTheDaemonLinkAndTheNextNoticeArrives) {
    writeSettings("");
    root.writeFile("/Library/Application Support/VarnSecure/fda_status", "1\n");
    ChildProcess app(appOptions());
    ASSERT_TRUE(ChildProcess::waitFor([&] { return app.stdoutText().find("native onListen CONFIRMED") != std::string::npos; }, 60s))
        << app.stdoutText();
    daemon.sendRaw(FakeDaemonLink::framed(R"({"event":{"selector":"notifyUser:sidePopup:","args":["Blocked \ud800 file",false]}})") +
                   FakeDaemonLink::framed("{\"a\":"));
    daemon.push({{"selector", "notifyUser:sidePopup:"}, {"args", {"After the bad frames", false}}});
    ASSERT_TRUE(ChildProcess::waitFor([&] { return countOf(app.stdoutText(), "XPC notification received") >= 2; }, 60s))
        << app.stdoutText() << logText();
    EXPECT_NE(logText().find("daemon link: an unreadable frame dropped"), std::string::npos) << logText();
    EXPECT_EQ(logText().find("daemon link: ended"), std::string::npos) << logText();
    EXPECT_EQ(daemon.connections(), 1);
    EXPECT_EQ(app.stdoutText().find("backend_unavailable"), std::string::npos);
    EXPECT_TRUE(stops(app));
}

}  // namespace
