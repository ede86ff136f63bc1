#pragma once
// The working set the router and service benchmarks open: 20,000 user files of which 5,000 are
// labelled (FINANCIAL, PII, CODEBASE and two combinations) with findings lists as the scanner
// stores them, and 50 programs of which 10 are blocked from FINANCIAL files, on BenchServices in
// a folder of its own. Construction stores every row and warms the caches with one open per file.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchMain.h"
#include "EndpointSecurity/EventRouter.h"
#include "RouterBenchServices.h"
#include "platform/es/MacosNumbers.h"

namespace zeph::bench {

inline constexpr int kWorkingSetFiles = 20'000;
inline constexpr int kLabelledFiles = 5'000;
inline constexpr int kPrograms = 50;
inline constexpr int kBlockedPrograms = 10;

inline std::string programId(int n) { return "com.example.app" + std::to_string(n); }

// Programs 0..9 may not open FINANCIAL files.
inline nlohmann::json workingSetDocument() {
    nlohmann::json blocked = nlohmann::json::array();
    for (int n = 0; n < kBlockedPrograms; ++n) blocked.push_back(programId(n));
    const nlohmann::json signature = nlohmann::json::array({{{"content_classifications", {2}}}});
    return {{"CLASSIFICATIONS",
             {{"APP_CLASSIFICATIONS", {{"ac1", {{"app_name", blocked}}}}},
              {"FILE_CLASSIFICATIONS", {{"c1", {{"signatures", {{"s1", signature}}}}}}}}},
            {"CLASSIFICATION_GROUPS", {{"APP_CLASSIFICATION_GROUPS", {{"g1", {{"app_classification_ids", {"ac1"}}}}}}}},
            {"DLP_CONTROL_POLICY",
             {{"APP_FILE_ACCESS_POLICIES",
               {{{"action", "block"}, {"app_classification_groups", {"g1"}}, {"file_classifications", {"c1"}}}}}}}};
}

inline std::string workingSetPath(int n) {
    return "/Users/user" + std::to_string(n % 7) + "/Documents/Project " + std::to_string(n % 113) + "/report " +
           std::to_string(n) + (n % 3 == 0 ? ".docx" : n % 3 == 1 ? ".xlsx" : ".txt");
}

// A row as the scanner stores it for a file with findings.
inline FileRecord scannedRecord(const std::string& path, DataLabel label, std::int64_t size, std::size_t findings,
                         std::uint32_t seed) {
    FileRecord record;
    record.file_path = path;
    record.file_name = path.substr(path.rfind('/') + 1);
    record.file_ext = record.file_name.substr(record.file_name.rfind('.'));
    char digest[65];
    for (int i = 0; i < 64; ++i) digest[i] = "0123456789abcdef"[(seed * 2654435761u >> (i % 28)) % 16];
    digest[64] = '\0';
    record.hashes = {digest, std::string(32, 'b'), std::string(40, 'c')};
    record.mime_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    record.maintainer = "Alice Example";
    record.file_size_bytes = size;
    record.file_type = qorv::FILE_TYPE_DOCUMENT;
    record.label = label;
    for (std::size_t i = 0; i < findings; ++i) {
        record.detected_content.push_back(i % 3 == 0   ? "VISA: ************" + std::to_string(1000 + i % 9000)
                                          : i % 3 == 1 ? "Email: j*****" + std::to_string(i) + "@example.org"
                                                       : "Phone: *******" + std::to_string(1000 + i % 9000));
    }
    return record;
}

inline DataLabel labelOf(int n) {
    static constexpr DataLabel kLabels[] = {DataLabel::FINANCIAL, DataLabel::PII, DataLabel::CODEBASE,
                                            static_cast<DataLabel>(5), static_cast<DataLabel>(7)};
    return kLabels[n % 5];
}

struct WorkingSet {
    WorkingSet() : folder("zeph-working-set"), services(folder.path(), workingSetDocument()) {
        services.dlpActive = true;
        FileLabelDB& store = services.store();
        store.beginTransaction();
        for (int n = 0; n < kWorkingSetFiles; ++n) {
            paths.push_back(workingSetPath(n));
            sizes.push_back(4096 + (n % 97) * 1024);
            const bool labelled = n < kLabelledFiles;
            store.addOrUpdateFile(scannedRecord(paths.back(), labelled ? labelOf(n) : DataLabel::NONE, sizes.back(),
                                                labelled ? 20 + n % 280 : 0, static_cast<std::uint32_t>(n)));
        }
        store.commit();
        files.resize(paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            files[i].path = {paths[i].size(), paths[i].c_str()};
            files[i].stat.st_size = sizes[i];
        }
        for (int n = 0; n < kPrograms; ++n) {
            programIds.push_back(programId(n));
            programPaths.push_back("/Applications/App" + std::to_string(n) + ".app/Contents/MacOS/App" + std::to_string(n));
        }
        executables.resize(kPrograms);
        processes.resize(kPrograms);
        for (int n = 0; n < kPrograms; ++n) {
            executables[n].path = {programPaths[n].size(), programPaths[n].c_str()};
            processes[n].executable = &executables[n];
            processes[n].signing_id = {programIds[n].size(), programIds[n].c_str()};
        }
        warm();
    }

    // Every file opened once by one program: the caches hold what a running daemon's hold.
    void warm() {
        for (int n = 0; n < kWorkingSetFiles; ++n) open(n, n % kPrograms);
    }

    es_auth_result_t open(int file, int program) {
        es_message_t message{};
        message.event_type = ES_EVENT_TYPE_AUTH_OPEN;
        message.action_type = ES_ACTION_TYPE_AUTH;
        message.process = &processes[static_cast<std::size_t>(program)];
        message.event.open.fflag = macos::kFRead;
        message.event.open.file = &files[static_cast<std::size_t>(file)];
        return auth_event_handler(&message, services);
    }

    zeph::bench::TempFolder folder;
    BenchServices services;
    std::vector<std::string> paths;
    std::vector<std::int64_t> sizes;
    std::vector<es_file_t> files;
    std::vector<std::string> programIds;
    std::vector<std::string> programPaths;
    std::vector<es_file_t> executables;
    std::vector<es_process_t> processes;
};

inline WorkingSet& workingSet() {
    static WorkingSet set;
    return set;
}

}  // namespace zeph::bench
