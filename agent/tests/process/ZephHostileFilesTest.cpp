// The daemon's pre-scan over one hostile file at a time, each beside an ordinary card-number file in
// a user's folder: the ordinary file is labelled, the daemon's memory stays bounded, a stop ends it
// with 0 at once, and nothing is read through a link. Every hostile file is generated here.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "ClassificationFixtures.h"
#include "DeepFolders.h"
#include "FileText.h"
#include "PdfBuilder.h"
#include "ZephProcessRig.h"
#include "dlp/FileLabelDB.h"

namespace zeph_process_test {
namespace {

namespace fs = std::filesystem;
namespace paths = zeph::paths;
using zeph::testing::repeated;

constexpr std::uint64_t kMiB = 1024 * 1024;

// AddressSanitizer holds freed memory in a quarantine of up to 256 MiB before reusing it, which
// counts as resident; the bound applies to the daemon's own use.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kSanitizerQuarantine = 256 * kMiB;
#else
constexpr std::uint64_t kSanitizerQuarantine = 0;
#endif

// A stop takes about a second of its own (fixed waits in the stop order); one held up by an
// extraction would take the extraction's 30 s limit. The bound leaves room for a loaded machine
// and the time taken is printed.
constexpr auto kPromptStop = std::chrono::seconds(10);

// SIGTERM to the daemon: it ends with 0, within the bound.
void stopAndExpectPromptExit(ChildProcess& zeph, const char* row) {
    const auto signalled = std::chrono::steady_clock::now();
    zeph.signal(SIGTERM);
    const ExitStatus status = zeph.wait(std::chrono::seconds(20));
    EXPECT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0) << zeph.stderrText();
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_LT(took, kPromptStop);
    std::cout << row << ": stopped in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms\n";
}

// Six million empty elements: 24 MiB of text, a tree many times that.
std::string docxWithNodeBomb() { return dlp_test::docxWithBodyXml(repeated("<a/>", 6'000'000)); }

// The peak resident size of a process in bytes, from its status.
std::uint64_t peakResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// Whether the process has `place` open.
bool holdsOpen(pid_t pid, const std::string& place) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable) == place) return true;
    }
    return false;
}

// The processor time the process has used so far, in clock ticks.
std::uint64_t processorTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) return 0;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    std::uint64_t user = 0;
    std::uint64_t system = 0;
    // After the name: state and ten more fields, then user and system time.
    for (int skip = 0; skip < 11; ++skip) fields >> field;
    fields >> user >> system;
    return user + system;
}

struct HostileRow {
    const char* name;
    // Places the hostile file (or tree) in the user's folder; `outside` is a root-only folder.
    std::function<void(const std::string& folder, const std::string& outside)> place;
};

class ZephHostileFiles : public ZephProcess, public ::testing::WithParamInterface<HostileRow> {
protected:
    void writeSettings() {
        root.writeFile(paths::kFeatureJson, R"({"endpoint": {"enable": true}})");
        root.writeFile(paths::kDbJson, R"({"prescan": {"enabled": true, "file_size": {"min_kb": 1, "max_mb": 64}},
            "skip_paths": {"prefix_paths": [], "suffix_patterns": [".tmp"], "wildcard_paths": []}})");
    }
    bool prescanDone() const { return root.readFile(paths::kDbJson).find("\"enabled\": false") != std::string::npos; }
};

TEST_P(ZephHostileFiles, TheOrdinaryFileIsLabelledWithinBoundsAndAStopEndsAtOnce) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    writeSettings();
    const std::string card = root.writeFile("/Users/alice/card.docx", dlp_test::cardDocx());
    const std::string folder = fs::path(card).parent_path().string();
    const std::string outside = root.at("/private/secret");
    fs::create_directories(outside);
    ::chmod(outside.c_str(), 0700);
    const std::string secret = outside + "/card.txt";
    std::ofstream(secret) << dlp_test::prose(1200) << " Please charge 4111 1111 1111 1111.\n";
    ::chmod(secret.c_str(), 0600);
    GetParam().place(folder, outside);
    const dlp_test::FolderChainGuard chain(folder + "/deep");
    struct stat before {};
    ::stat(secret.c_str(), &before);

    auto zeph = start();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    ASSERT_TRUE(ChildProcess::waitFor([&] { return prescanDone(); }, 120s)) << generalLog();
    const std::uint64_t peak = peakResidentBytes(zeph->pid());
    stopAndExpectPromptExit(*zeph, GetParam().name);
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 512 * kMiB + kSanitizerQuarantine) << "peak resident " << peak / kMiB << " MiB";
    std::cout << GetParam().name << ": peak resident " << peak / kMiB << " MiB\n";

    FileLabelDB store;
    ASSERT_TRUE(store.setDBPath(root.at(paths::kFileLabelDb)));
    ASSERT_TRUE(store.open()) << store.getLastError();
    EXPECT_EQ(store.getFileRecord(card).label, DataLabel::FINANCIAL);
    EXPECT_EQ(store.getFileRecord(secret).file_path, "");
    EXPECT_EQ(store.getFileRecordByHash(store.getFileRecord(card).hashes.sha256).file_path, card);
    struct stat after {};
    ::stat(secret.c_str(), &after);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << "the root-only file was read";
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec) << "the root-only file was read";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ZephHostileFiles,
    ::testing::Values(
        HostileRow{"PdfOperatorFlood",
                   [](const std::string& folder, const std::string&) {
                       std::ofstream(folder + "/flood.pdf") << zeph::testing::pdfOperatorFlood("flood words", 3'000'000);
                   }},
        HostileRow{"HtmlEndTagFlood",
                   [](const std::string& folder, const std::string&) {
                       std::ofstream(folder + "/flood.html")
                           << "<html><body><p>top</p>" << repeated("<div>", 4'000) << repeated("</span>", 10 * kMiB / 7);
                   }},
        HostileRow{"XmlNodeBombInADocx",
                   [](const std::string& folder, const std::string&) { std::ofstream(folder + "/bomb.docx") << docxWithNodeBomb(); }},
        HostileRow{"TwoMillionDistinctCardNumbers",
                   [](const std::string& folder, const std::string&) { std::ofstream(folder + "/numbers.docx") << dlp_test::docxOfDistinctCards(); }},
        HostileRow{"SolidSevenZipBomb",
                   [](const std::string& folder, const std::string&) {
                       std::ofstream(folder + "/solid.7z") << zeph::testing::buildArchive(
                           "7zip", "", {{"a.txt", "first words\n"}, {"zeros.bin", std::string(32 * kMiB, '\0')}, {"b.txt", "b\n"}});
                   }},
        HostileRow{"MillionDeepRtf",
                   [](const std::string& folder, const std::string&) {
                       std::ofstream(folder + "/deep.rtf") << "{\\rtf1 " << std::string(1'000'000, '{') << "deep words"
                                                           << std::string(1'000'000, '}') << "}";
                   }},
        HostileRow{"Fifo", [](const std::string& folder, const std::string&) { ::mkfifo((folder + "/pipe.txt").c_str(), 0644); }},
        HostileRow{"Socket",
                   [](const std::string& folder, const std::string&) { ::close(dlp_test::bindSocketFile(folder + "/socket.txt")); }},
        HostileRow{"LinkToARootOnlyFile",
                   [](const std::string& folder, const std::string& outside) {
                       fs::create_symlink(outside + "/card.txt", folder + "/secret.txt");
                       fs::create_directory_symlink(outside, folder + "/secret-folder");
                   }},
        HostileRow{"LinkLoop",
                   [](const std::string& folder, const std::string&) {
                       fs::create_symlink("loop2", folder + "/loop1");
                       fs::create_symlink("loop1", folder + "/loop2");
                       fs::create_directory_symlink(folder, folder + "/self");
                   }},
        HostileRow{"TenThousandFolderChain",
                   [](const std::string& folder, const std::string&) {
                       fs::create_directory(folder + "/deep");
                       dlp_test::makeFolderChain(folder + "/deep", 10'000, dlp_test::prose(1200) + " 4111 1111 1111 1111");
                   }}),
    [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

// Files whose extraction runs until the time limit: a stop sent while one is being read.
class ZephSlowHostileFiles : public ZephHostileFiles {};

TEST_P(ZephSlowHostileFiles, AStopDuringTheExtractionEndsTheDaemonWithZeroAtOnce) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root";
    writeSettings();
    const std::string folder = root.at("/Users/alice");
    fs::create_directories(folder);
    GetParam().place(folder, root.at("/private"));
    const std::string slow = folder + "/slow.pdf";
    ASSERT_TRUE(fs::exists(slow));

    auto zeph = start();
    ASSERT_TRUE(waitForStarted()) << generalLog() << zeph->stderrText();
    // Reading the file's digests and properties takes milliseconds; a second of processor time
    // spent while it is open is its extraction.
    const auto second = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    // A flag beside the start, not an optional: GCC 12 takes an optional's value as possibly
    // uninitialised here in the optimised build.
    bool open = false;
    std::uint64_t openedAt = 0;
    ASSERT_TRUE(ChildProcess::waitFor(
        [&] {
            if (!holdsOpen(zeph->pid(), slow)) {
                open = false;
                return false;
            }
            const std::uint64_t now = processorTicks(zeph->pid());
            if (!open) {
                open = true;
                openedAt = now;
            }
            return now - openedAt >= second;
        },
        120s))
        << generalLog();
    stopAndExpectPromptExit(*zeph, GetParam().name);
    EXPECT_FALSE(prescanDone());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ZephSlowHostileFiles,
    ::testing::Values(
        // Each operator walks the marked content left open before it: minutes to lay out.
        HostileRow{"PdfMarkedContentFlood",
                   [](const std::string& folder, const std::string&) {
                       std::ofstream(folder + "/slow.pdf") << zeph::testing::PdfBuilder().deflated().page(
                           {"slow words"}, repeated("/P BMC ", 1'000'000)).bytes();
                   }}),
    [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeph_process_test
