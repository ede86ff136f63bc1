#pragma once
// The DLP log lines of one open's decision. The deciding thread notes each line as it passes its
// step (which line, its source line) and the decision's facts as plain values; the lines are
// formatted and written off that thread, in the order noted, once the decision is over (also when
// it ends by an exception).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zeph {

class DecisionLines {
public:
    enum class Line : std::uint8_t {
        Received,            // path, size
        FilteredOut,         // path, size
        PassedFilters,
        ExistenceChecked,    // known, path
        ExistenceFailed,     // path, failure (error level)
        NotInStore,          // path
        ProcessRequesting,   // program path
        ExtractingMetadata,  // program path
        RecordFailed,        // path, failure (error level)
        RecordRetrieved,     // label, path
        EvaluatingPolicy,    // signing id, path, label
        EvaluationComplete,  // action, policy message
        Allowed,             // program path, path
        Blocking,            // program path, path
        ReturningDeny,
    };

    // What the lines print.
    struct Facts {
        std::string path;
        std::string programPath;
        std::string signingId;
        std::int64_t size = 0;
        bool known = false;
        int label = 0;
        int action = 0;
        std::string policyMessage;
        std::string failure;
    };

    // `sourceFile` and `routine`: where the lines are noted, as the log pattern and the texts name it.
    DecisionLines(const char* sourceFile, const char* routine) : sourceFile_(sourceFile), routine_(routine) {}
    DecisionLines(const DecisionLines&) = delete;
    DecisionLines& operator=(const DecisionLines&) = delete;
    // Hands the noted lines over to be written; never throws.
    ~DecisionLines();

    void note(Line line, int sourceLine) noexcept;

    Facts facts;

private:
    struct Noted {
        Line line;
        int sourceLine;
    };
    static constexpr std::size_t kMostLines = 16;  // a decision passes fewer steps than this

    const char* sourceFile_;
    const char* routine_;
    std::array<Noted, kMostLines> noted_{};
    std::size_t count_ = 0;
};

}  // namespace zeph
