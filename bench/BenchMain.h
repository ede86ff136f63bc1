#pragma once
// What the benchmark programs that keep files share around their main(): a private temporary
// folder for those files, and the Google Benchmark run itself.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zeph::bench {

// A fresh folder under the system's temporary directory, removed with everything in it at the end.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix)
        : path_((std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string()) {
        created_ = ::mkdtemp(path_.data()) != nullptr;
    }
    ~TempFolder() {
        if (!created_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool created() const { return created_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool created_ = false;
};

// Runs the registered benchmarks as BENCHMARK_MAIN does; 1 on an unknown argument.
inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace zeph::bench
