#include "EndpointSecurity/DecisionLines.h"

#include <mutex>
#include <utility>
#include <vector>

#include "log.h"
#include "logging/DeferredLogWriter.h"

namespace zeph {

namespace {

// Every noted line of one decision, with its facts; written on the log writer.
struct NotedDecision {
    const char* sourceFile;
    const char* routine;
    std::vector<std::pair<DecisionLines::Line, int>> lines;
    DecisionLines::Facts facts;

    void write() const {
        const auto& logger = LOGGER_DLP;
        if (!logger) return;
        for (const auto& [line, sourceLine] : lines) {
            const spdlog::source_loc at{sourceFile, sourceLine, routine};
            const DecisionLines::Facts& f = facts;
            using Line = DecisionLines::Line;
            switch (line) {
                case Line::Received:
                    logger->log(at, spdlog::level::info, "DLP: Received file access request - Path: [{}], Size: [{}] bytes at Func [{}:{}]", f.path,
                         f.size, routine, sourceLine);
                    break;
                case Line::FilteredOut:
                    logger->log(at, spdlog::level::info, "DLP: File filtered out by shouldProcessFile() - Path: [{}], Size: [{}] at Func [{}:{}]",
                         f.path, f.size, routine, sourceLine);
                    break;
                case Line::PassedFilters:
                    logger->log(at, spdlog::level::info, "DLP: File passed initial filter checks at Func [{}:{}]", routine, sourceLine);
                    break;
                case Line::ExistenceChecked:
                    logger->log(at, spdlog::level::info, "DLP: File existence check result: [{}] for path [{}] at Func [{}:{}]", f.known, f.path,
                         routine, sourceLine);
                    break;
                case Line::ExistenceFailed:
                    logger->log(at, spdlog::level::err, "ERROR: Exception in fileExists() for [{}]: {} at Func [{}:{}]", f.path, f.failure, routine,
                          sourceLine);
                    break;
                case Line::NotInStore:
                    logger->log(at, spdlog::level::info, "DLP: File not in database, initiating async scan for [{}] at Func [{}:{}]", f.path, routine,
                         sourceLine);
                    break;
                case Line::ProcessRequesting:
                    logger->log(at, spdlog::level::info, "DLP: Process requesting access - Path: [{}] at Func [{}:{}]", f.programPath, routine,
                         sourceLine);
                    break;
                case Line::ExtractingMetadata:
                    logger->log(at, spdlog::level::info, "DLP: Extracting metadata for application [{}] at Func [{}:{}]", f.programPath, routine,
                         sourceLine);
                    break;
                case Line::RecordFailed:
                    logger->log(at, spdlog::level::err, "ERROR: Exception in getFileRecord() for [{}]: {} at Func [{}:{}]", f.path, f.failure,
                          routine, sourceLine);
                    break;
                case Line::RecordRetrieved:
                    logger->log(at, spdlog::level::info, "DLP: File record retrieved - Label: [{}] for path [{}] at Func [{}:{}]", f.label, f.path,
                         routine, sourceLine);
                    break;
                case Line::EvaluatingPolicy:
                    logger->log(at, spdlog::level::info, "DLP: Evaluating policy - App: [{}], File: [{}], Label: [{}] at Func [{}:{}]", f.signingId,
                         f.path, f.label, routine, sourceLine);
                    break;
                case Line::EvaluationComplete:
                    logger->log(at, spdlog::level::info, "DLP: Policy evaluation complete - Action: [{}], Message: [{}] at Func [{}:{}]", f.action,
                         f.policyMessage, routine, sourceLine);
                    break;
                case Line::Allowed:
                    logger->log(at, spdlog::level::info, "DLP: Access ALLOWED - App: [{}] -> File: [{}] at Func [{}:{}]", f.programPath, f.path,
                         routine, sourceLine);
                    break;
                case Line::Blocking:
                    logger->log(at, spdlog::level::info, "DLP: *** BLOCKING ACCESS *** - App: [{}] -> File: [{}] at Func [{}:{}]", f.programPath,
                         f.path, routine, sourceLine);
                    break;
                case Line::ReturningDeny:
                    logger->log(at, spdlog::level::info, "DLP: Returning DENY result at Func [{}:{}]", routine, sourceLine);
                    break;
            }
        }
    }
};

// Decisions written by several threads at once (callers that write their own) keep their lines
// together.
std::mutex& writeMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void DecisionLines::note(Line line, int sourceLine) noexcept {
    if (count_ < kMostLines) noted_[count_++] = Noted{line, sourceLine};
}

DecisionLines::~DecisionLines() {
    // Without the DLP logger (tools, benchmarks) there is nothing to write: no copy, no lock.
    if (count_ == 0 || !LOGGER_DLP) return;
    try {
        NotedDecision decision{sourceFile_, routine_, {}, std::move(facts)};
        decision.lines.reserve(count_);
        for (std::size_t i = 0; i < count_; ++i) decision.lines.emplace_back(noted_[i].line, noted_[i].sourceLine);
        logging::writeLinesOffThread([decision = std::move(decision)] {
            std::lock_guard lock(writeMutex());
            decision.write();
        });
    } catch (...) {
        // The lines are best effort; the decision stands.
    }
}

}  // namespace zeph
