#pragma once
// The installed tray app on a Mac enrolled in the sample organisation: the daemon's end answers
// the hardware and session requests, the enrolment key is in place, and the app trusts the
// backend stand-in's test root. The including target defines VARN_APP_BUNDLE_DIR and links the
// sample backend and the daemon-link stand-in.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "FakeDaemonLink.h"
#include "SampleBackend.h"
#include "installed_varn_app.h"

class SampleEnrolledApp : public InstalledVarnApp {
public:
    static constexpr const char* kKeyFile = "/Library/Application Support/VarnSecure/ak.txt";

    SampleEnrolledApp() {
        daemon.answer("getHardwareInfoWithReply:", nlohmann::json::array({"HW-77", "aa:bb:cc:dd:ee:ff"}));
        daemon.answer("setAccessTokenWithToken:cookie:username:reply:", nlohmann::json::array({true}));
        root.writeFile(kKeyFile, "1001_sampleEnrolmentKey\n");
        ::chmod(root.at(kKeyFile).c_str(), 0600);
        caFile = root.writeFile("/backend-root-ca.pem", backend.server().rootCaPem());
    }

    // The settings: `members` (each followed by a comma), the stand-in's address unless they name
    // one, and the log file.
    void writeSettings(const std::string& members) {
        const std::string backendMember =
            members.find("backend_server") == std::string::npos
                ? R"("backend_server": {"address": "https://localhost", "port": )" + std::to_string(backend.port()) + "}, "
                : "";
        root.writeFile("/Applications/VarnSecure.app/Contents/Resources/assets/config/config.json",
                       "{" + members + backendMember + R"("logger": {"enabled": true, "path": {"macos_logger_path": ")" +
                           logFile() + R"("}}})");
    }

    // The app's options with the stand-in's root trusted, and `env` added.
    zeph::testing::ChildProcess::Options appOptions(std::vector<std::string> env = {}) const {
        zeph::testing::ChildProcess::Options given = options();
        given.env.push_back("VARN_CA_FILE=" + caFile);
        given.env.push_back("ASAN_OPTIONS=detect_leaks=0");
        given.env.insert(given.env.end(), env.begin(), env.end());
        return given;
    }

    zeph::testing::SampleBackend backend{ZEPH_SAMPLE_ORGANISATION_DIR, "localhost"};
    FakeDaemonLink daemon{root.at("/private/var/run/com.varn.security.xpc")};
    std::string caFile;
};
