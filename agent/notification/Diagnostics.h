#pragma once
// The one channel through which the notification library reports problems. The daemon installs
// a sink at start-up; until then messages are dropped.

#include <functional>
#include <string>

namespace notification {

enum class DiagnosticLevel { Info = 0, Warning = 1, Error = 2 };

using DiagnosticSink = std::function<void(DiagnosticLevel level, const std::string& message)>;

class Diagnostics {
public:
    Diagnostics() = delete;

    // Replaces the process-wide sink; an empty callable removes it. A call already running
    // finishes with the sink it took.
    static void setSink(DiagnosticSink sink);

    // Passes one message to the sink, outside any lock; an exception from the sink is dropped.
    static void emit(DiagnosticLevel level, const std::string& message);

    static void info(const std::string& message) { emit(DiagnosticLevel::Info, message); }
    static void warn(const std::string& message) { emit(DiagnosticLevel::Warning, message); }
    static void error(const std::string& message) { emit(DiagnosticLevel::Error, message); }
};

}  // namespace notification
