// The uploader's scan: 200 application bundles under a scratch root, each with its Info.plist, a
// Mach-O executable and a few resource files; every scan reads every plist, labels every
// executable and sizes every bundle with `du` through the program runner.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LatencySamples.h"
#include "installedApp/InstalledPrograms.h"
#include "paths/ZephPaths.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBundles = 200;

struct BundleTree {
    std::string root;
    explicit BundleTree(int count) {
        std::string pattern = (fs::temp_directory_path() / "installedapp-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        zeph::paths::setRoot(root);
        const std::string machO("\xCF\xFA\xED\xFE\x0C\x00\x00\x01", 8);
        const std::string code(64 * 1024, 'x');
        const std::string resource(16 * 1024, 'r');
        for (int i = 0; i < count; ++i) {
            const std::string name = "App " + std::to_string(i);
            const fs::path bundle = fs::path(zeph::paths::resolve("/Applications")) / (name + ".app");
            fs::create_directories(bundle / "Contents" / "MacOS");
            fs::create_directories(bundle / "Contents" / "Resources");
            std::ofstream(bundle / "Contents" / "Info.plist")
                << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                << "<key>CFBundleName</key><string>" << name << "</string>"
                << "<key>CFBundleDisplayName</key><string>" << name << "</string>"
                << "<key>CFBundleIdentifier</key><string>com.example.app" << i << "</string>"
                << "<key>CFBundleShortVersionString</key><string>1." << i << ".0</string>"
                << "<key>CFBundleVersion</key><integer>" << i << "</integer>"
                << "<key>CFBundleExecutable</key><string>main</string>"
                << "<key>LSMinimumSystemVersion</key><string>12.0</string>"
                << "</dict></plist>";
            std::ofstream(bundle / "Contents" / "MacOS" / "main", std::ios::binary) << machO << code;
            for (int r = 0; r < 5; ++r) {
                std::ofstream(bundle / "Contents" / "Resources" / ("r" + std::to_string(r) + ".dat"), std::ios::binary)
                    << resource;
            }
        }
    }
    ~BundleTree() {
        zeph::paths::setRoot("");
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

}  // namespace

static void BM_ScanOfTwoHundredBundles(benchmark::State& state) {
    BundleTree tree(kBundles);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto apps = InstalledPrograms::GetAllInstalledPrograms(false, false);
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (apps.size() != kBundles) state.SkipWithError("not every bundle was listed");
        benchmark::DoNotOptimize(apps);
    }
    state.counters["bundles"] = kBundles;
    zeph::bench::reportPercentiles(state, std::move(samples), "ms");
}
BENCHMARK(BM_ScanOfTwoHundredBundles)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
