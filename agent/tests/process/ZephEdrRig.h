#pragma once
// The real daemon signed in to the sample organisation, whose feature file switches EDR on at an
// event stand-in; the client certificate is one of the stand-in's client CA.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "EventBackendStandIn.h"
#include "FileText.h"
#include "SampleBackend.h"
#include "SignedIn.h"
#include "TestPki.h"
#include "ZephProcessRig.h"

namespace zeph_process_test {

using zeph::testing::EventBackendStandIn;
using zeph::testing::SampleBackend;

constexpr auto kEdrWait = 90s;

// A copy of the sample organisation whose feature file turns EDR on at the event stand-in.
inline std::string edrSample(const std::string& eventTarget) {
    const fs::path dir = zeph::testing::makeTempDir("zeph-edr-sample");
    fs::copy(ZEPH_SAMPLE_ORGANISATION_DIR, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    nlohmann::json features = nlohmann::json::parse(zeph::testing::readWholeFile(dir / "feature.json"));
    features["edr"] = {{"enable", true}, {"edr_ingestion_url", "https://" + eventTarget}};
    std::ofstream(dir / "feature.json", std::ios::trunc) << features.dump(4);
    return dir.string();
}

class ZephWithEdr : public ZephProcess {
protected:
    void SetUp() override {
        ZephProcess::SetUp();
        caFile = signIn(root, backend, "edr-process-token", "session=edr");
        root.writeFile(zeph::paths::kEnrolmentKeyFile, "sampleorg_enrolmentkey\n");
        const auto pair = zeph::testing::TestPki::shared().issueClientCert("agent-process");
        root.writeFile(zeph::paths::kClientCertFile, pair.certPem);
        ::chmod(root.writeFile(zeph::paths::kClientKeyFile, pair.keyPem).c_str(), 0600);
    }
    void TearDown() override {
        ZephProcess::TearDown();
        fs::remove_all(sampleDir);
    }

    std::unique_ptr<ChildProcess> startWithEdr() { return start({"ZEPH_CA_FILE=" + caFile}); }

    // The organisation switches EDR off: the backend serves the new feature file and the
    // daemon's copy is replaced as its configuration loop would.
    void switchEdrOff() {
        const fs::path served = fs::path(sampleDir) / "feature.json";
        nlohmann::json features = nlohmann::json::parse(zeph::testing::readWholeFile(served));
        features["edr"]["enable"] = false;
        std::ofstream(served, std::ios::trunc) << features.dump(4);
        const std::string copy = root.writeFile(zeph::paths::kFeatureJson, features.dump(4));
        // The watcher compares whole seconds: a time of its own, whatever the last write's was.
        const struct utimbuf later {::time(nullptr) + 5, ::time(nullptr) + 5};
        ::utime(copy.c_str(), &later);
    }

    bool waitForEdrStopped(std::chrono::milliseconds limit = kEdrWait) const {
        return ChildProcess::waitFor([&] { return generalLog().find("EDR module stopped") != std::string::npos; },
                                     limit);
    }

    EventBackendStandIn events{zeph::testing::EventBackendOptions{.clientCerts = zeph::testing::ClientCertMode::Optional}};
    std::string sampleDir = edrSample(events.target());
    SampleBackend backend{sampleDir, "localhost"};
    std::string caFile;
};

}  // namespace zeph_process_test
