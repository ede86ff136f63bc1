// The daemon, with the sample policy blocking the editor from FINANCIAL files, keeps enforcing
// through faults around it: a label store that is no store at the start (random bytes, a file cut
// short, a folder) is moved aside and made fresh, and the card file is labelled and denied; a
// wrongly typed policy from the backend is refused with a line and the good policy still denies.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ClassificationFixtures.h"
#include "FileText.h"
#include "SampleBackend.h"
#include "SignedIn.h"
#include "SampleEditorProcess.h"
#include "ZephProcessRig.h"
#include "dlp/FileLabelDB.h"
#include "platform/io/FileDescriptor.h"
#include "platform/io/WriteAll.h"

namespace {

using namespace zeph_process_test;
using nlohmann::json;
using zeph::testing::SampleBackend;

std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(json::parse(line, nullptr, false));
    }
    return lines;
}

class ZephStoreAndPolicyFaults : public ZephProcess {
protected:
    void SetUp() override {
        ZephProcess::SetUp();
        caFile = signIn(root, backend, "faults-token", "session=faults");
        // The policy and feature flags are in force from the start; the backend serves the same.
        root.writeFile(zeph::paths::kAppJson, zeph::testing::readWholeFile(organisation + "/app.json"));
        root.writeFile(zeph::paths::kFeatureJson, zeph::testing::readWholeFile(organisation + "/feature.json"));
        // An earlier session finished its pre-scan.
        root.writeFile(zeph::paths::kDbJson, R"({"prescan": {"enabled": false}})");
        card = root.writeFile("/Users/alice/Documents/card-statement.txt",
                              dlp_test::prose(1200) + " Please charge 4111 1111 1111 1111 for the order.\n");
    }

    std::string copiedOrganisation() {
        const std::string folder = root.at("/organisation");
        fs::create_directories(folder);
        for (const char* name : {"app.json", "feature.json"}) {
            fs::copy_file(fs::path(ZEPH_SAMPLE_ORGANISATION_DIR) / name, folder + "/" + name);
        }
        return folder;
    }

    // Starts the daemon reading events from a pipe the test writes.
    std::unique_ptr<ChildProcess> startWithReplay() {
        const std::string replay = root.at("/replay.jsonl");
        EXPECT_EQ(::mkfifo(replay.c_str(), 0600), 0);
        writer = platform::FileDescriptor(::open(replay.c_str(), O_RDWR | O_CLOEXEC));  // no wait for the reader
        EXPECT_TRUE(writer.valid());
        outcomes = root.at("/outcomes.jsonl");
        return start({"ZEPH_CA_FILE=" + caFile, "ZEPH_ES_SIMULATOR_REPLAY=" + replay, "ZEPH_ES_SIMULATOR_OUTCOMES=" + outcomes});
    }

    // The flags the editor's open of the card file is answered with.
    json editorOpensTheCard() {
        const json event = {{"type", "AUTH_OPEN"},
                            {"file", {{"path", card}, {"size", fs::file_size(card)}}},
                            {"process", zeph::testing::sampleEditorProcess()}};
        const std::size_t before = jsonLines(zeph::testing::readWholeFile(outcomes)).size();
        EXPECT_TRUE(platform::writeAll(writer.get(), event.dump() + "\n"));
        std::vector<json> lines;
        ChildProcess::waitFor(
            [&] { return (lines = jsonLines(zeph::testing::readWholeFile(outcomes))).size() > before; }, 20s);
        return lines.size() > before ? lines[before]["flags"] : json();
    }

    // The first opens of a file the store does not know yet are let through while it is classified.
    bool editorDeniedWithin(std::chrono::seconds limit) {
        return ChildProcess::waitFor([&] { return editorOpensTheCard() == 0; }, limit);
    }

    std::string dlpLog() const { return root.readFile(zeph::paths::kDlpLog); }

    void stop(ChildProcess& zeph) {
        zeph.signal(SIGTERM);
        const ExitStatus status = zeph.wait(20s);
        EXPECT_TRUE(status.exited) << "signal " << status.signal;
        EXPECT_EQ(status.code, 0) << zeph.stderrText();
    }

    std::string organisation = copiedOrganisation();
    SampleBackend backend{organisation, "localhost"};
    std::string caFile;
    std::string card;
    platform::FileDescriptor writer;
    std::string outcomes;
};

struct DamagedStore {
    const char* name;
    std::function<void(const std::string& store)> damage;
    const char* cause;
};

class ZephDamagedLabelStore : public ZephStoreAndPolicyFaults, public ::testing::WithParamInterface<DamagedStore> {};

TEST_P(ZephDamagedLabelStore, IsMovedAsideAndAFreshStoreLabelsAndDeniesTheCardFile) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string store = root.at(zeph::paths::kFileLabelDb);
    fs::create_directories(fs::path(store).parent_path());
    GetParam().damage(store);

    auto zeph = startWithReplay();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    const std::string line = "Label store [" + store + "] is damaged (" + GetParam().cause;
    ASSERT_TRUE(ChildProcess::waitFor([&] { return dlpLog().find(line) != std::string::npos; }, 20s))
        << dlpLog() << generalLog();
    EXPECT_EQ(generalLog().find("Failed to initialize File Monitor"), std::string::npos) << generalLog();

    EXPECT_TRUE(editorDeniedWithin(60s)) << dlpLog() << zeph::testing::readWholeFile(outcomes);
    stop(*zeph);

    struct stat info {};
    ASSERT_EQ(::lstat(store.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The damaged store, and beside it any side files it had.
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(fs::path(store).parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(fs::path(store).filename().string() + ".damaged-", 0) == 0) aside.push_back(name);
    }
    std::sort(aside.begin(), aside.end());
    ASSERT_FALSE(aside.empty());
    for (const std::string& name : aside) {
        EXPECT_TRUE(name == aside.front() || name == aside.front() + "-wal" || name == aside.front() + "-shm") << name;
    }
    FileLabelDB labels;
    ASSERT_TRUE(labels.setDBPath(store));
    ASSERT_TRUE(labels.open()) << labels.getLastError();
    EXPECT_EQ(labels.getFileRecord(card).label, DataLabel::FINANCIAL);
}

void randomBytes(const std::string& store) {
    std::ofstream out(store, std::ios::binary);
    std::uint32_t state = 88172645u;
    for (int i = 0; i < 16384; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out.put(static_cast<char>(state));
    }
}

void cutShort(const std::string& store) {
    {
        FileLabelDB full;
        ASSERT_TRUE(full.setDBPath(store) && full.open());
        for (int i = 0; i < 400; ++i) {
            FileRecord row;
            row.file_path = "/Users/alice/old/" + std::to_string(i);
            row.hashes.sha256 = std::string(64, 'a' + static_cast<char>(i % 6));
            row.file_name = std::to_string(i);
            row.detected_content = {"Card: 4111********1111"};
            ASSERT_TRUE(full.addOrUpdateFile(row));
        }
    }
    fs::resize_file(store, fs::file_size(store) / 2);
}

void folder(const std::string& store) {
    fs::create_directories(store);
    std::ofstream(store + "/inside") << "not a store";
}

INSTANTIATE_TEST_SUITE_P(AtStart, ZephDamagedLabelStore,
                         ::testing::Values(DamagedStore{"RandomBytes", randomBytes, "file is not a database"},
                                           DamagedStore{"CutShort", cutShort, "database disk image is malformed"},
                                           DamagedStore{"Folder", folder, "a folder, not a file"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZephStoreAndPolicyFaults, AWronglyTypedPolicyFromTheBackendIsRefusedAndTheGoodOneStillDenies) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    const std::string good = zeph::testing::readWholeFile(organisation + "/app.json");
    auto zeph = startWithReplay();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    ASSERT_TRUE(editorDeniedWithin(60s)) << dlpLog() << zeph::testing::readWholeFile(outcomes);

    // The backend now lists a policy whose DLP rule has an action of the wrong type.
    json wrong = json::parse(good);
    wrong["DLP_CONTROL_POLICY"]["APP_FILE_ACCESS_POLICIES"][0]["action"] = json::array({"block"});
    std::ofstream(organisation + "/app.json") << wrong.dump(4);
    const std::string refused = root.at(zeph::paths::kAppJson) +
                                ": policy refused, wrong type at DLP_CONTROL_POLICY.APP_FILE_ACCESS_POLICIES[0].action: "
                                "an array, expected a string or a number";
    ASSERT_TRUE(ChildProcess::waitFor([&] { return generalLog().find(refused) != std::string::npos; }, 60s))
        << generalLog();

    EXPECT_EQ(root.readFile(zeph::paths::kAppJson), good);
    EXPECT_EQ(editorOpensTheCard(), 0);
    stop(*zeph);
}

}  // namespace
