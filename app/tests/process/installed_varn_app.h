#pragma once
// The tray app installed in a private root as a Mac would hold it: the bundle copied under
// "/Applications", its logger writing to one file the caller reads, and the sample user's home.
// The including target defines VARN_APP_BUNDLE_DIR (the built bundle).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempRoot.h"

class InstalledVarnApp {
public:
    InstalledVarnApp() {
        namespace fs = std::filesystem;
        fs::copy(VARN_APP_BUNDLE_DIR, root.at("/Applications/VarnSecure.app"), fs::copy_options::recursive);
        root.writeFile("/Applications/VarnSecure.app/Contents/Resources/assets/config/config.json",
                       R"({"logger": {"enabled": true, "path": {"macos_logger_path": ")" + logFile() + R"("}}})");
        fs::create_directories(root.path() + "/Users/sample.user");
    }

    // A set-up Mac: the marker stand-ins of every setup permission, but those named in `missing`
    // ("profile", "system_extension", "vpn_config", "root_ca_trust", "fda_status").
    void writePermissionMarkers(const std::vector<std::string>& missing = {}) {
        const auto wanted = [&](const std::string& name) { return std::find(missing.begin(), missing.end(), name) == missing.end(); };
        const std::string markers = "/Library/Application Support/VarnSecure/host/";
        if (wanted("profile")) root.writeFile(markers + "profile", "V4RNTEAM01.com.varn.security\n");
        if (wanted("system_extension")) root.writeFile(markers + "system_extension", "enabled\n");
        if (wanted("vpn_config")) root.writeFile(markers + "vpn_config", "configured\n");
        if (wanted("root_ca_trust")) root.writeFile(markers + "root_ca_trust", "trusted\n");
        if (wanted("fda_status")) root.writeFile("/Library/Application Support/VarnSecure/fda_status", "1\n");
    }

    std::string logFile() const { return root.path() + "/app.log"; }
    std::string logText() const {
        std::ifstream in(logFile());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The app started offscreen with the root and the sample user's home.
    zeph::testing::ChildProcess::Options options() const {
        zeph::testing::ChildProcess::Options options;
        options.args = {root.at("/Applications/VarnSecure.app/Contents/MacOS/VarnSecure")};
        options.env = {"VARN_ROOT=" + root.path(), "HOME=" + root.path() + "/Users/sample.user", "QT_QPA_PLATFORM=offscreen"};
        return options;
    }

    zeph::testing::TempRoot root;
};
